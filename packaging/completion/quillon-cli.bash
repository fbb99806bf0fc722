# bash completion for quillon-cli                          -*- shell-script -*-
#
# Completes the commands, each command's options, the values of --format and
# --broadcast, the local addresses and interfaces for --adapter (from
# "quillon-cli adapters"), and file names where a file is expected.
#
# To add a command or an option, add it to the lists below: options that
# take a value go in _quillon_cli_options and _quillon_cli_takes_value, and
# an option with a fixed set of values in _quillon_cli_values.

_quillon_cli_commands="adapters discover set provision plan"

# The options of each command.
_quillon_cli_options()
{
    local discovery="--adapter --wait --rounds --receive-buffer"
    local run="--password-file --broadcast --timeout --retries --no-verify --force"
    case $1 in
        adapters) echo "--help --format" ;;
        discover) echo "--help $discovery --format --expect --watch --interval --silent-after" ;;
        set) echo "--help --ip --mask --gateway --description --new-password-file $discovery $run --format" ;;
        provision) echo "--help $discovery $run --dry-run --parallel --report --format" ;;
        plan) echo "--help --from --to --mask --gateway --description --order --only --output $discovery" ;;
    esac
}

# What follows an option: "file", "adapter", "order" (a few words or a
# file), "word" (no completion), or a list of its values; nothing for an
# option that takes no value.
_quillon_cli_takes_value()
{
    local command=$1 option=$2
    case $option in
        --password-file | --new-password-file | --report | --output) echo file ;;
        --order) echo order ;;
        --adapter) echo adapter ;;
        --format)
            case $command in
                adapters) echo "table json" ;;
                *) echo "table csv json ndjson" ;;
            esac
            ;;
        --broadcast) echo "auto always never" ;;
        --ip | --mask | --gateway | --description | --wait | --rounds | --receive-buffer | --expect | --interval | --silent-after | \
            --timeout | --retries | --parallel | --from | --to | --only) echo word ;;
    esac
}

# What a command's positional argument is: "file" or "word".
_quillon_cli_positional()
{
    case $1 in
        provision) echo file ;;
        *) echo word ;;
    esac
}

# The choices for --adapter: every local address and interface, and "all".
_quillon_cli_adapters()
{
    local program=$1
    echo all
    "$program" adapters 2>/dev/null | awk 'NR > 1 { print $1; print $2 }' | sort -u
}

_quillon_cli_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_quillon_cli()
{
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        if [[ $cur == --*=* ]]; then
            prev=${cur%%=*}
            cur=${cur#*=}
            split=true
        fi
    fi

    # The command: the first word after the program that is not an option.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$_quillon_cli_commands --help --version" -- "$cur"))
        return
    fi

    # The value of an option.
    if [[ $prev == --* ]] && { [[ $split == true ]] || [[ $cword -gt 1 && ${words[cword - 1]} == "$prev" ]]; }; then
        local takes
        takes=$(_quillon_cli_takes_value "$command" "$prev")
        if [[ -n $takes ]] && [[ " $(_quillon_cli_options "$command") " == *" $prev "* ]]; then
            case $takes in
                file) _quillon_cli_files ;;
                adapter) COMPREPLY=($(compgen -W "$(_quillon_cli_adapters "${words[0]}")" -- "$cur")) ;;
                word) COMPREPLY=() ;;
                order)  # listed, mac, ip, or a file of MACs
                    _quillon_cli_files
                    COMPREPLY+=($(compgen -W "listed mac ip" -- "$cur"))
                    ;;
                *) COMPREPLY=($(compgen -W "$takes" -- "$cur")) ;;
            esac
            return
        fi
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_quillon_cli_options "$command")" -- "$cur"))
        return
    fi
    if [[ $(_quillon_cli_positional "$command") == file ]]; then
        _quillon_cli_files
    fi
}
complete -F _quillon_cli quillon-cli
