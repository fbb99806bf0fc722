#!/bin/sh
# bench/bench_watch.sh BUILD_DIR [SECONDS] [DEVICES]
#
# discover --watch at a 1 s interval over DEVICES simulated devices (default
# 10000) for SECONDS (default 600), in a private network namespace with
# loopback only. Prints the watcher's resident memory after the first round
# and at the end, and its CPU time per round (user + system).
set -eu
build=$1 seconds=${2:-600} devices=${3:-10000}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../tests/netns-run.sh" sh -eu -c '
build=$1 seconds=$2 devices=$3
tmp=$(mktemp -d)
trap "kill \$sim \$cli 2>/dev/null || true; rm -rf $tmp" EXIT
"$build/tools/devsim/quillon-devsim" --count "$devices" --quiet >"$tmp/sim" 2>&1 &
sim=$!
until grep -q listening "$tmp/sim" 2>/dev/null; do sleep 0.1; done
"$build/cli/quillon-cli" discover --watch --interval 1 >"$tmp/out" 2>"$tmp/err" &
cli=$!
rounds() { grep -c "\"event\":\"round\"" "$tmp/out" || true; }
sample() { # rss_kib cpu_ticks
    rss=$(awk "/^VmRSS/ { print \$2 }" /proc/$cli/status)
    cpu=$(awk "{ print \$14 + \$15 }" /proc/$cli/stat)
    echo "$rss $cpu"
}
until [ "$(rounds)" -ge 1 ]; do sleep 0.2; done
set -- $(sample); rss0=$1 cpu0=$2 r0=$(rounds)
sleep "$seconds"
set -- $(sample); rss1=$1 cpu1=$2 r1=$(rounds)
kill -INT $cli; wait $cli || true
hz=$(getconf CLK_TCK)
last=$(grep "\"event\":\"round\"" "$tmp/out" | tail -1)
echo "devices=$devices seconds=$seconds rounds=$((r1 - r0)) (after the first)"
echo "rss_start_kib=$rss0 rss_end_kib=$rss1"
echo "cpu_ms_per_round=$(( (cpu1 - cpu0) * 1000 / hz / ((r1 - r0) > 0 ? (r1 - r0) : 1) ))"
echo "last round: $last"
tail -2 "$tmp/err"
' bench_watch "$build" "$seconds" "$devices"
