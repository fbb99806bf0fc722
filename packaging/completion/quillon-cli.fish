# fish completion for quillon-cli
#
# To add a command or an option, add its line below: the command to
# __quillon_cli_commands and its "complete" line, an option to the commands
# that take it (-n condition), with -x -a VALUES for a fixed set of values,
# -r -F for a file.

set -l __quillon_cli_commands adapters discover set provision plan

function __quillon_cli_adapters --description 'local addresses and interfaces for --adapter'
    set -l program (commandline -opc)[1]
    echo all
    command $program adapters 2>/dev/null | awk 'NR > 1 { print $1; print $2 }' | sort -u
end

complete -c quillon-cli -f
complete -c quillon-cli -n "not __fish_seen_subcommand_from $__quillon_cli_commands" -s h -l help -d 'show the help'
complete -c quillon-cli -n "not __fish_seen_subcommand_from $__quillon_cli_commands" -l version -d 'show the version'
complete -c quillon-cli -n "not __fish_seen_subcommand_from $__quillon_cli_commands" -a adapters -d 'list the local addresses requests can leave from'
complete -c quillon-cli -n "not __fish_seen_subcommand_from $__quillon_cli_commands" -a discover -d 'list the devices that answer'
complete -c quillon-cli -n "not __fish_seen_subcommand_from $__quillon_cli_commands" -a set -d 'give one device new settings'
complete -c quillon-cli -n "not __fish_seen_subcommand_from $__quillon_cli_commands" -a provision -d 'give many devices new settings from a plan'
complete -c quillon-cli -n "not __fish_seen_subcommand_from $__quillon_cli_commands" -a plan -d 'write a plan that gives the devices addresses from a range'

# Every command.
complete -c quillon-cli -n "__fish_seen_subcommand_from $__quillon_cli_commands" -s h -l help -d 'show the command\'s help'
complete -c quillon-cli -n "__fish_seen_subcommand_from adapters" -l format -x -a 'table json' -d 'output format'
complete -c quillon-cli -n "__fish_seen_subcommand_from discover set provision" -l format -x -a 'table csv json ndjson' -d 'output format'

# Discovery: discover, set, provision.
complete -c quillon-cli -n "__fish_seen_subcommand_from discover set provision plan" -l adapter -x -a '(__quillon_cli_adapters)' -d 'local address, interface or all'
complete -c quillon-cli -n "__fish_seen_subcommand_from discover set provision plan" -l wait -x -d 'milliseconds to wait for replies'
complete -c quillon-cli -n "__fish_seen_subcommand_from discover set provision plan" -l rounds -x -d 'discovery requests per wait'
complete -c quillon-cli -n "__fish_seen_subcommand_from discover set provision plan" -l receive-buffer -x -d 'receive buffer per socket, bytes'
complete -c quillon-cli -n "__fish_seen_subcommand_from discover" -l expect -x -d 'stop once this many devices answered'
complete -c quillon-cli -n "__fish_seen_subcommand_from discover" -l watch -d 'ask again every interval and print events'
complete -c quillon-cli -n "__fish_seen_subcommand_from discover" -l interval -x -d 'seconds between requests with --watch'
complete -c quillon-cli -n "__fish_seen_subcommand_from discover" -l silent-after -x -d 'missed rounds before a device is silent'

# Sending: set, provision.
complete -c quillon-cli -n "__fish_seen_subcommand_from set provision" -l password-file -r -F -d 'file holding the current password'
complete -c quillon-cli -n "__fish_seen_subcommand_from set provision" -l broadcast -x -a 'auto always never' -d 'where requests go'
complete -c quillon-cli -n "__fish_seen_subcommand_from set provision" -l timeout -x -d 'milliseconds to wait for each reply'
complete -c quillon-cli -n "__fish_seen_subcommand_from set provision" -l retries -x -d 'sends again without a reply'
complete -c quillon-cli -n "__fish_seen_subcommand_from set provision" -l no-verify -d 'do not check the settings afterwards'
complete -c quillon-cli -n "__fish_seen_subcommand_from set provision" -l force -d 'go on past warnings'

# set MAC
complete -c quillon-cli -n "__fish_seen_subcommand_from set" -l ip -x -d 'new IPv4 address'
complete -c quillon-cli -n "__fish_seen_subcommand_from set" -l mask -x -d 'new network mask'
complete -c quillon-cli -n "__fish_seen_subcommand_from set" -l gateway -x -d 'new gateway'
complete -c quillon-cli -n "__fish_seen_subcommand_from set" -l description -x -d 'new description'
complete -c quillon-cli -n "__fish_seen_subcommand_from set" -l new-password-file -r -F -d 'file holding the new password'

# provision PLAN.csv
complete -c quillon-cli -n "__fish_seen_subcommand_from provision" -F -d 'plan'
complete -c quillon-cli -n "__fish_seen_subcommand_from provision" -l dry-run -d 'check and show, send nothing'
complete -c quillon-cli -n "__fish_seen_subcommand_from provision" -l parallel -x -d 'requests in flight at once'
complete -c quillon-cli -n "__fish_seen_subcommand_from provision" -l report -r -F -d 'write the outcomes to a file'

# plan
complete -c quillon-cli -n "__fish_seen_subcommand_from plan" -l from -x -d 'first address'
complete -c quillon-cli -n "__fish_seen_subcommand_from plan" -l to -x -d 'last address'
complete -c quillon-cli -n "__fish_seen_subcommand_from plan" -l mask -x -d 'network mask'
complete -c quillon-cli -n "__fish_seen_subcommand_from plan" -l gateway -x -d 'gateway'
complete -c quillon-cli -n "__fish_seen_subcommand_from plan" -l description -x -d 'description template'
complete -c quillon-cli -n "__fish_seen_subcommand_from plan" -l order -r -F -a 'listed mac ip' -d 'order: listed, mac, ip or a file of MACs'
complete -c quillon-cli -n "__fish_seen_subcommand_from plan" -l only -x -d 'only these MACs'
complete -c quillon-cli -n "__fish_seen_subcommand_from plan" -l output -r -F -d 'write the plan to a file'
