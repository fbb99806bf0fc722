#!/usr/bin/env bash
# Shell completion for quillon-cli: the bash completion driven through
# COMP_WORDS/COMP_CWORD, the fish completion through "complete -C", and for
# every shell, each command's options against the command's --help.
#
#   tests/tools/completion.sh QUILLON_CLI COMPLETION_DIR
#
# Run in a private network namespace with loopback only (tests/netns-run.sh):
# the adapters offered for --adapter are then exactly lo's. Nothing is sent.
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 QUILLON_CLI COMPLETION_DIR" >&2
    exit 2
fi
cli=$(realpath "$1")
completions=$(realpath "$2")
work=$(mktemp -d /tmp/quillon-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The options a command's --help lists, one per line, sorted.
help_options() {
    "$cli" "$1" --help | sed -n 's/^ *\(-h, \)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | sort -u
}
commands=(adapters discover set provision plan)

# --- bash ------------------------------------------------------------------------
# bash_complete LINE: what the completion offers for LINE (the cursor at its
# end; a trailing blank starts a new, empty word), one per line, sorted. The
# program is named by its path, as a user who typed the path would.
bash_complete() {
    bash -c '
        [ -f /usr/share/bash-completion/bash_completion ] && . /usr/share/bash-completion/bash_completion
        . "$1/quillon-cli.bash"
        cd "$2"
        read -r -a COMP_WORDS <<<"$3"
        case $3 in *" ") COMP_WORDS+=("") ;; esac
        COMP_WORDS[0]=$4
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="$4 ${3#* }"
        COMP_POINT=${#COMP_LINE}
        COMPREPLY=()
        _quillon_cli quillon-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort -u | sed "/^$/d"
    ' bash-complete "$completions" "$work/files" "$1" "$cli"
}

# expect_bash LINE WORD...: the completion offers exactly these words
expect_bash() {
    local line=$1 expected actual
    shift
    expected=$(printf '%s\n' "$@" | sort -u | sed '/^$/d')
    actual=$(bash_complete "$line")
    [ "$actual" = "$expected" ] ||
        fail "bash: \"$line\" offered [$(echo $actual)], expected [$(echo $expected)]"
}

mkdir -p "$work/files/plans"
touch "$work/files/plan.csv" "$work/files/password.txt"

expect_bash "quillon-cli " adapters discover set provision plan --help --version
expect_bash "quillon-cli plan --order " listed mac ip password.txt plan.csv plans
expect_bash "quillon-cli plan --output pl" plan.csv plans
expect_bash "quillon-cli pro" provision
expect_bash "quillon-cli provision --b" --broadcast
expect_bash "quillon-cli provision --broadcast " auto always never
expect_bash "quillon-cli set 02-4B-7E-00-00-01 --broadcast a" auto always
expect_bash "quillon-cli adapters --format " table json
expect_bash "quillon-cli discover --format " table csv json ndjson
expect_bash "quillon-cli discover --format=n" ndjson
expect_bash "quillon-cli discover --adapter " all lo 127.0.0.1
expect_bash "quillon-cli provision --adapter 1" 127.0.0.1
expect_bash "quillon-cli provision pl" plan.csv plans
expect_bash "quillon-cli set 02-4B-7E-00-00-01 --password-file pa" password.txt
expect_bash "quillon-cli provision plan.csv --report pl" plan.csv plans
expect_bash "quillon-cli set 02-4B-7E-00-00-01 --wait " ""
expect_bash "quillon-cli set 02-4B-7E-00-00-01 --no-verify --dr" ""
# An option's value is not taken for a command: the command is the first
# word that is not an option.
expect_bash "quillon-cli provision --wait 500 --dry" --dry-run
for command in "${commands[@]}"; do
    expected=$(help_options "$command")
    actual=$(bash_complete "quillon-cli $command --")
    [ "$actual" = "$expected" ] ||
        fail "bash: the options of $command differ from its --help: $(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | tr '\n' ' ')"
done

# --- fish ------------------------------------------------------------------------
if command -v fish >/dev/null; then
    fish_complete() {
        PATH="$(dirname "$cli"):$PATH" fish --no-config -c "
            cd '$work/files'
            source '$completions/quillon-cli.fish'
            complete -C '$1'" | cut -f1 | sort -u | sed '/^$/d'
    }
    expect_fish() {
        local line=$1 expected actual
        shift
        expected=$(printf '%s\n' "$@" | sort -u | sed '/^$/d')
        actual=$(fish_complete "$line")
        [ "$actual" = "$expected" ] ||
            fail "fish: \"$line\" offered [$(echo $actual)], expected [$(echo $expected)]"
    }
    expect_fish "quillon-cli pro" provision
    expect_fish "quillon-cli provision --broadcast " auto always never
    expect_fish "quillon-cli adapters --format " table json
    expect_fish "quillon-cli discover --adapter " all lo 127.0.0.1
    expect_fish "quillon-cli provision pl" plan.csv plans/
    for command in "${commands[@]}"; do
        expected=$(help_options "$command")
        actual=$(fish_complete "quillon-cli $command --" | grep '^--')
        [ "$actual" = "$expected" ] ||
            fail "fish: the options of $command differ from its --help: $(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | tr '\n' ' ')"
    done
else
    fail "fish is missing (scripts/deps.sh installs it)"
fi

# --- zsh -------------------------------------------------------------------------
if command -v zsh >/dev/null; then
    zsh -n "$completions/_quillon-cli" || fail "zsh: _quillon-cli does not parse"
    # An interactive zsh on a pseudo-terminal (zpty) with the completion in
    # its fpath: each line is typed with a Tab, and the completed word must
    # show up (none of them is in what was typed). zpty waits for it without
    # an end, so a completion that never comes is ended by the timeout
    # (generous: a guard against hanging, not a measure of speed).
    cat >"$work/zsh-drive" <<'ZSH'
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='> '; fpath=('$COMPLETIONS' \$fpath); path=('$CLI_DIR' \$path); cd '$FILES'"
zpty -w z "autoload -Uz compinit; compinit -u -d '$DUMP'; echo READY"
zpty -r z out '*READY*'
try() {
    zpty -w -n z $'\C-u'"$1"$'\t'
    zpty -r z out "*$2*" && print -r -- "completed: $1 -> $2"
}
try 'quillon-cli prov' provision
try 'quillon-cli provision --broadcast ' never
try 'quillon-cli adapters --format j' json
try 'quillon-cli discover --ex' --expect
try 'quillon-cli discover --adapter 12' 127.0.0.1
try 'quillon-cli provision plan.' plan.csv
try 'quillon-cli plan --ou' --output
zpty -d z
ZSH
    COMPLETIONS=$completions CLI_DIR=$(dirname "$cli") FILES=$work/files DUMP=$work/zcompdump \
        timeout 120 zsh -f "$work/zsh-drive" </dev/null | tr -d '\r' | grep '^completed: ' >"$work/zsh.txt"
    [ "$(wc -l <"$work/zsh.txt")" = 7 ] || { fail "zsh: not every line was completed:"; cat "$work/zsh.txt" >&2; }
    for command in "${commands[@]}"; do
        for option in $(help_options "$command"); do
            grep -q -- "'$option[=[]" "$completions/_quillon-cli" || grep -q -- "'(- \*)'{-h,$option}" "$completions/_quillon-cli" ||
                fail "zsh: $command's option $option is not completed"
        done
    done
else
    fail "zsh is missing (scripts/deps.sh installs it)"
fi

if [ "$failures" -gt 0 ]; then
    echo "completion: $failures failed" >&2
    exit 1
fi
echo "completion: bash, fish and zsh as expected"
