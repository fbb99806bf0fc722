#!/usr/bin/env bash
# Builds a switched segment of private network namespaces, starts a
# simulated fleet and a host that is not a device on it, runs one command
# as a normal user (nobody) on the program's side, and tears it all down.
#
#   tests/inuse/segment.sh DEVSIM COMMAND [ARGUMENTS...]
#
# Needs root (ip netns). Every name carries this script's process id and a
# random part, so runs can overlap; only documentation addresses are used
# and nothing is created in the caller's namespace:
#
#     program   seg0 192.0.2.1/24   02:00:5e:00:53:01 --+
#               default route via 192.0.2.254           |
#     host      eth0 192.0.2.80/24  02:00:5e:00:53:99 --+-- bridge br0 (switch namespace)
#     devices   eth0 192.0.2.2/24   02:00:5e:00:53:a1 --+
#               quillon-devsim: 3 devices 02-4B-7E-0C-00-01 up at 192.0.2.10-12
#               (each address local, so each answers ARP as a device does)
#
# COMMAND runs in the program namespace as uid and gid 65534 (setpriv), with
# QUILLON_SEG_LOCAL=192.0.2.1, QUILLON_SEG_HOST=192.0.2.80,
# QUILLON_SEG_HOST_MAC=02:00:5E:00:53:99 and QUILLON_SEG_INTERFACE=seg0 set;
# the script exits with its status. Clean-up always runs (EXIT, INT, TERM,
# HUP): the simulator is ended by its id, then the namespaces are deleted,
# which removes the veth pairs and the bridge.
set -euo pipefail

if [ $# -lt 2 ]; then
    sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "segment.sh: needs root (ip netns)" >&2
    exit 2
fi
devsim=$1
shift

prefix=qinuse
id="$$-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
ns_program="$prefix-$id-p"
ns_switch="$prefix-$id-s"
ns_host="$prefix-$id-h"
ns_devices="$prefix-$id-d"
namespaces="$ns_program $ns_switch $ns_host $ns_devices"
work=$(mktemp -d)
devsim_pid=

cleanup() {
    local status=$? ns pid
    trap - EXIT INT TERM HUP
    if [ -n "$devsim_pid" ]; then
        kill -TERM "$devsim_pid" 2>/dev/null || true
        wait "$devsim_pid" 2>/dev/null || true
    fi
    for ns in $namespaces; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns delete "$ns" 2>/dev/null || true
    done
    rm -rf "$work"
    exit "$status"
}

# Leftovers of runs that were killed outright: their script's pid is gone.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$prefix-" || true); do
    owner=${ns#"$prefix-"}
    owner=${owner%%-*}
    if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
        ip netns delete "$ns" 2>/dev/null || true
    fi
done

trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for ns in $namespaces; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
ip -n "$ns_switch" link add br0 type bridge
ip -n "$ns_switch" link set br0 up

# port NAMESPACE INTERFACE MAC ADDRESS PORT: a veth from the namespace to the bridge.
port() {
    local ns=$1 name=$2 mac=$3 address=$4 switch_port=$5
    ip -n "$ns" link add "$name" address "$mac" type veth peer name "$switch_port" netns "$ns_switch"
    ip -n "$ns_switch" link set "$switch_port" master br0 up
    ip -n "$ns" addr add "$address/24" dev "$name"
    ip -n "$ns" link set "$name" up
}
port "$ns_program" seg0 02:00:5e:00:53:01 192.0.2.1 p-program
port "$ns_host" eth0 02:00:5e:00:53:99 192.0.2.80 p-host
port "$ns_devices" eth0 02:00:5e:00:53:a1 192.0.2.2 p-devices
ip -n "$ns_program" route add default via 192.0.2.254 dev seg0
for address in 192.0.2.10 192.0.2.11 192.0.2.12; do
    ip -n "$ns_devices" route add local "$address/32" dev lo
done

# Wait until every port is up (carrier), so the first send cannot race it.
for _ in $(seq 50); do
    if [ "$(ip -n "$ns_switch" -o link show up master br0 | grep -c LOWER_UP)" -eq 3 ]; then
        break
    fi
    sleep 0.1
done

ip netns exec "$ns_devices" "$devsim" --bind 192.0.2.2 --reply-to auto --quiet --count 3 \
    --first-mac 02-4B-7E-0C-00-01 --first-ip 192.0.2.10 --mask 255.255.255.0 --gateway 192.0.2.254 \
    --name "C-%1" >"$work/devsim.out" 2>"$work/devsim.err" &
devsim_pid=$!
for _ in $(seq 100); do
    grep -q "listening" "$work/devsim.out" && break
    if ! kill -0 "$devsim_pid" 2>/dev/null; then
        echo "segment.sh: the simulator ended early:" >&2
        cat "$work/devsim.err" >&2
        exit 1
    fi
    sleep 0.05
done

export QUILLON_SEG_LOCAL=192.0.2.1 QUILLON_SEG_HOST=192.0.2.80 QUILLON_SEG_HOST_MAC=02:00:5E:00:53:99
export QUILLON_SEG_INTERFACE=seg0
# Not exec: the trap must outlive the command.
ip netns exec "$ns_program" setpriv --reuid=65534 --regid=65534 --clear-groups "$@" <&0 &
child=$!
set +e
wait "$child"
status=$?
set -e
exit "$status"
