#!/usr/bin/env bash
# Builds a factory fleet on one switched segment, runs one command in it,
# tears it all down.
#
#   tests/topology/factory-fleet.sh [--devices N] COMMAND [ARGUMENTS...]
#
# Needs root (ip netns). A box of new devices that all share one factory
# address, each device a host of its own, as on site:
#
#     switch namespace: bridge br0, one veth port per host
#       |-- program   namespace  fab0 192.0.2.1/24    02:00:5e:00:53:10
#       |-- recorder  namespace  rec0 192.0.2.250/24  02:00:5e:00:53:11
#       |-- device 1  namespace  eth0 192.0.2.108/24  02:00:5e:00:54:01
#       |-- ...
#       `-- device N  namespace  eth0 192.0.2.108/24  02:00:5e:00:54:NN
#
# N is 5 unless --devices (or QUILLON_FACTORY_DEVICES) says otherwise, 1 to
# 90. Every device namespace holds the factory address 192.0.2.108 on its
# port, so every one of them answers ARP for it: a unicast to the factory
# address reaches whichever device the program's ARP cache names, and no
# other. Device i's namespace also holds a home address of its own,
# 192.0.2.(10+i) (on lo, answered by ARP on the port), so a test that moves
# device i there reaches it by unicast afterwards, as on a real segment.
#
# The recorder is a passive host: it runs nothing until a test starts
# tests/topology/broadcast_recorder there (BroadcastRecorder in
# FactoryFleet.h), which takes every datagram that reaches it on ports 62630
# and 62631, that is, every broadcast on the segment.
#
# Every run makes its own namespaces, named with this script's process id
# and a random part, so runs can overlap; nothing is created in the caller's
# namespace, and only documentation addresses are used. The program
# namespace has no default route.
#
# COMMAND runs in the program namespace (ip netns exec) with these set:
#
#     QUILLON_FACTORY_NS_PROGRAM    the program's namespace
#     QUILLON_FACTORY_NS_RECORDER   the passive host's namespace
#     QUILLON_FACTORY_NS_SWITCH     the namespace of the bridge
#     QUILLON_FACTORY_NS_DEVICES    the device namespaces, device 1 first,
#                                   separated by spaces
#     QUILLON_FACTORY_DEVICES       N
#     QUILLON_FACTORY_LOCAL         192.0.2.1, the program's address
#     QUILLON_FACTORY_ADDRESS       192.0.2.108, every device's factory address
#     QUILLON_FACTORY_MASK          255.255.255.0
#     QUILLON_FACTORY_HOME_BASE     192.0.2.10: device i's home address is
#                                   this plus i
#     QUILLON_FACTORY_RECORDER_ADDRESS  192.0.2.250
#
# and the script exits with its exit status. Each device namespace is meant
# for one simulated device, started with "quillon-devsim --count 1 --bind
# 192.0.2.108 --first-ip 192.0.2.108 ..." (FactoryFleet.h does it).
#
# Clean-up always runs (EXIT, INT, TERM, HUP): every process still inside
# the namespaces is ended by its id, then the namespaces are deleted, which
# removes the veth pairs and the bridge. A run that was killed outright
# cannot clean up; the next run removes the namespaces of runs whose script
# is no longer alive.
set -euo pipefail

devices=${QUILLON_FACTORY_DEVICES:-5}
if [ "${1:-}" = "--devices" ]; then
    devices=${2:-}
    shift 2 || true
fi
if [ $# -eq 0 ]; then
    sed -n '2,/^set -euo/p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//' >&2
    exit 2
fi
case $devices in
    '' | *[!0-9]*) echo "factory-fleet.sh: --devices takes a number from 1 to 90" >&2; exit 2 ;;
esac
if [ "$devices" -lt 1 ] || [ "$devices" -gt 90 ]; then
    echo "factory-fleet.sh: --devices takes a number from 1 to 90" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "factory-fleet.sh: needs root (ip netns)" >&2
    exit 2
fi

prefix=qfab
id="$$-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
ns_program="$prefix-$id-p"
ns_switch="$prefix-$id-s"
ns_recorder="$prefix-$id-r"
ns_devices=()
for i in $(seq "$devices"); do
    ns_devices+=("$prefix-$id-d$i")
done
created=()

remove_namespace() {
    local ns=$1 pid
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
        sleep 0.1
    done
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns delete "$ns" 2>/dev/null || true
}

cleanup() {
    local status=$? ns
    trap - EXIT INT TERM HUP
    for ns in "${created[@]}"; do
        remove_namespace "$ns"
    done
    exit "$status"
}

# Leftovers of runs that were killed outright: their script's pid is gone.
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$prefix-" || true); do
    owner=${ns#"$prefix-"}
    owner=${owner%%-*}
    if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
        remove_namespace "$ns"
    fi
done

trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

for ns in "$ns_switch" "$ns_program" "$ns_recorder" "${ns_devices[@]}"; do
    created+=("$ns")
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
ip -n "$ns_switch" link add br0 type bridge
ip -n "$ns_switch" link set br0 up

# port HOST_NS INTERFACE ADDRESS/PREFIX MAC PORT_NAME: a veth from the
# bridge to the host, created inside the namespaces, never in the caller's.
port() {
    local host_ns=$1 interface=$2 address=$3 mac=$4 name=$5
    ip -n "$ns_switch" link add "$name" type veth peer name "$interface" netns "$host_ns" address "$mac"
    ip -n "$ns_switch" link set "$name" master br0
    ip -n "$ns_switch" link set "$name" up
    ip -n "$host_ns" addr add "$address" dev "$interface"
    ip -n "$host_ns" link set "$interface" up
}
port "$ns_program" fab0 192.0.2.1/24 02:00:5e:00:53:10 p-program
port "$ns_recorder" rec0 192.0.2.250/24 02:00:5e:00:53:11 p-recorder
for i in $(seq "$devices"); do
    ns=${ns_devices[$((i - 1))]}
    port "$ns" eth0 192.0.2.108/24 "$(printf '02:00:5e:00:54:%02x' "$i")" "p-d$i"
    ip -n "$ns" addr add "192.0.2.$((10 + i))/32" dev lo
done

# Wait until every port carries (veth carrier), so the first send cannot race it.
for _ in $(seq 50); do
    down=$(ip -n "$ns_switch" -o link show | grep -c 'p-.*state DOWN' || true)
    [ "$down" -eq 0 ] && break
    sleep 0.1
done

export QUILLON_FACTORY_NS_PROGRAM="$ns_program" QUILLON_FACTORY_NS_RECORDER="$ns_recorder" QUILLON_FACTORY_NS_SWITCH="$ns_switch"
export QUILLON_FACTORY_NS_DEVICES="${ns_devices[*]}" QUILLON_FACTORY_DEVICES="$devices"
export QUILLON_FACTORY_LOCAL=192.0.2.1 QUILLON_FACTORY_ADDRESS=192.0.2.108 QUILLON_FACTORY_MASK=255.255.255.0
export QUILLON_FACTORY_HOME_BASE=192.0.2.10 QUILLON_FACTORY_RECORDER_ADDRESS=192.0.2.250

# Not exec: the trap must outlive the command. In the background, so that a
# signal to this script runs the clean-up at once (standard input is kept).
ip netns exec "$ns_program" "$@" <&0 &
child=$!
set +e
wait "$child"
status=$?
set -e
exit "$status"
