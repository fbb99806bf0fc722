#!/bin/sh
# check-manpage.sh PROGRAM MANPAGE
#
# Fails when the man page and the program's options have drifted apart:
#  - every long option that "PROGRAM --help" mentions must appear in the
#    man page; when that help lists commands (indented lines under a line
#    "Commands:"), so must every long option of "PROGRAM COMMAND --help";
#  - every long option the man page describes as an entry of its own (a
#    heading under .TP) must be one that those helps mention;
#  - the page must format without a warning (groff -ww).
# MANPAGE is troff source, or the same gzipped (as installed).
set -eu
program=$1 page=$2
[ -f "$page" ] || { echo "no man page: $page" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

case $page in
    *.gz) gzip -dc "$page" >"$tmp/page" ;;
    *) cat "$page" >"$tmp/page" ;;
esac

if ! QT_QPA_PLATFORM=offscreen "$program" --help >"$tmp/help" 2>"$tmp/help.err"; then
    echo "$program --help failed:" >&2
    cat "$tmp/help.err" >&2
    exit 1
fi

commands=$(awk '/^Commands:/ { listed = 1; next } listed && /^[[:space:]]*$/ { exit }
                listed && /^[[:space:]]+[a-z]/ { print $1 }' "$tmp/help")
for command in $commands; do
    if ! QT_QPA_PLATFORM=offscreen "$program" "$command" --help >>"$tmp/help" 2>"$tmp/help.err"; then
        echo "$program $command --help failed:" >&2
        cat "$tmp/help.err" >&2
        exit 1
    fi
done

long_options() { grep -oE -- '--[A-Za-z0-9][A-Za-z0-9-]*' | sort -u; }

# The page as text: troff's \- is a hyphen; font changes (\fB, \fR, \fP,
# \f(CW ...) and the zero-width \& go.
sed -e 's/\\-/-/g' -e 's/\\f([A-Za-z][A-Za-z]//g' -e 's/\\f[A-Za-z]//g' -e 's/\\&//g' \
    "$tmp/page" >"$tmp/page.txt"
long_options <"$tmp/help" >"$tmp/help.options"
[ -s "$tmp/help.options" ] || { echo "$program --help lists no long option" >&2; exit 1; }
long_options <"$tmp/page.txt" >"$tmp/page.options"
# An entry's heading is the line after .TP.
awk 'after_tp { print; after_tp = 0 } /^\.TP/ { after_tp = 1 }' "$tmp/page.txt" | long_options \
    >"$tmp/page.entries"

status=0
missing=$(comm -23 "$tmp/help.options" "$tmp/page.options")
if [ -n "$missing" ]; then
    echo "$page does not mention these options of $program --help:" $missing >&2
    status=1
fi
stale=$(comm -13 "$tmp/help.options" "$tmp/page.entries")
if [ -n "$stale" ]; then
    echo "$page describes options that $program --help does not list:" $stale >&2
    status=1
fi
if ! groff -man -ww -z "$tmp/page" 2>"$tmp/groff"; then
    status=1
fi
if [ -s "$tmp/groff" ]; then
    echo "$page does not format cleanly:" >&2
    cat "$tmp/groff" >&2
    status=1
fi
if [ $status -eq 0 ]; then
    echo "$page: $(wc -l <"$tmp/help.options") options of $program --help documented${commands:+ (commands: $(echo $commands))}"
fi
exit $status
