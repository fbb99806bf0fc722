#!/usr/bin/env bash
# The Wireshark dissector packaging/wireshark/quillon.lua, read by tshark.
#
#   tests/tools/wireshark-dissector.sh QUILLON_CLI QUILLON_DEVSIM DISSECTOR
#
# Run inside a private network namespace with loopback only
# (tests/netns-run.sh): it captures on lo with dumpcap while quillon-cli sets
# one simulated device (discovery request and reply, configuration request
# and reply), then checks every field tshark prints with the dissector.
# Then a capture of hostile datagrams (tests/tools/hostile-capture.py:
# crafted short and malformed ones, and 3000 of random bytes) must give each
# its expert info and never a Lua error.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 QUILLON_CLI QUILLON_DEVSIM DISSECTOR" >&2
    exit 2
fi
cli=$(realpath "$1")
devsim=$(realpath "$2")
dissector=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
for tool in dumpcap tshark python3; do
    command -v "$tool" >/dev/null || { echo "wireshark-dissector: $tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done
if ip -o link show up | grep -v ': lo:' | grep -q .; then
    echo "wireshark-dissector: run it in a network namespace with loopback only (tests/netns-run.sh)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/quillon-wireshark.XXXXXX)
pids=()
cleanup() {
    local status=$? pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do
            [ -f "$log" ] && { echo "---- $(basename "$log")" >&2; cat "$log" >&2; }
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

wait_for() {
    for _ in $(seq 300); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "wireshark-dissector: $1 never said \"$2\"" >&2
    return 1
}

# tshark with the dissector; its own notice about running as root is dropped.
dissect() {
    tshark -n -X "lua_script:$dissector" "$@" 2>"$work/tshark-stderr.log"
    if grep -v 'Running as user "root"' "$work/tshark-stderr.log" | grep -q .; then
        fail "tshark wrote to standard error:"
        cat "$work/tshark-stderr.log" >&2
    fi
}

# --- 1. simulator traffic ------------------------------------------------------
# Four datagrams: quillon-cli set with one discovery round and no
# verification sends one discovery request and one configuration request,
# and the simulator answers each once.
dumpcap -i lo -f 'udp port 62630 or udp port 62631' -c 4 -w "$work/fleet.pcapng" >"$work/dumpcap.log" 2>&1 &
capture=$!
pids+=("$capture")
wait_for "$work/dumpcap.log" "Capturing on"
"$devsim" --count 1 --first-mac 02-4B-7E-00-00-01 --first-ip 192.0.2.65 --mask 255.255.255.0 \
    --gateway 192.0.2.1 --name CAM-%1 --version 1.0.3 --description "Simulated device" \
    --password admin >"$work/devsim.log" 2>&1 &
pids+=("$!")
wait_for "$work/devsim.log" "listening"
printf 'n3w-Secret-17char\n' >"$work/new-password"
QUILLON_PASSWORD=admin "$cli" set 02-4B-7E-00-00-01 --ip 192.0.2.71 --mask 255.255.255.0 --gateway 192.0.2.1 \
    --description "Café door" --new-password-file "$work/new-password" --adapter 127.0.0.1 \
    --rounds 1 --wait 300 --no-verify --retries 0 --format json >"$work/cli.log" 2>&1 ||
    fail "quillon-cli set failed"
wait "$capture" || fail "dumpcap failed"

fields=(frame.number quillon.opcode quillon.mac quillon.ip quillon.mask quillon.gateway quillon.name
    quillon.version quillon.description quillon.password quillon.new_password quillon.message _ws.col.Info)
field_options=()
for f in "${fields[@]}"; do field_options+=(-e "$f"); done
dissect -r "$work/fleet.pcapng" -T fields -E separator='|' "${field_options[@]}" >"$work/fleet.txt"
cat >"$work/fleet-expected.txt" <<'TXT'
1|0x0016|FF-FF-FF-FF-FF-FF||||||||||Discovery request
2|0x0070|02-4B-7E-00-00-01|192.0.2.65|255.255.255.0|192.0.2.1|CAM-1|1.0.3|Simulated device||||Discovery reply 02-4B-7E-00-00-01 192.0.2.65 CAM-1
3|0x0090|02-4B-7E-00-00-01|192.0.2.71|255.255.255.0|192.0.2.1|||Café door|admin|n3w-Secret-17char||Configuration request 02-4B-7E-00-00-01 192.0.2.71 Café door
4|0x0030|02-4B-7E-00-00-01|||||||||Setting OK|Configuration reply 02-4B-7E-00-00-01 Setting OK
TXT
diff -u "$work/fleet-expected.txt" "$work/fleet.txt" >&2 || fail "the simulator's traffic is not dissected as expected"
# The filters work on the fields.
[ "$(dissect -r "$work/fleet.pcapng" -Y 'quillon.name == "CAM-1" && quillon.ip == 192.0.2.65' | wc -l)" = 1 ] ||
    fail "the display filter on quillon.name and quillon.ip does not find the discovery reply"

# --- 2. hostile datagrams -------------------------------------------------------
python3 "$here/hostile-capture.py" "$work/hostile.pcap"
dissect -r "$work/hostile.pcap" -c 12 -T fields -E separator='|' \
    -e frame.number -e quillon.password -e _ws.expert.message -e _ws.col.Info >"$work/crafted.txt"
cat >"$work/crafted-expected.txt" <<'TXT'
1|adm?n|Password byte from 0x80 up: its low half is lost by the transform (shown as ?)|Configuration request 02-4B-7E-00-00-07 192.0.2.90 Door
2|||Discovery reply 02-4B-7E-00-00-07 192.0.2.67 \x1b[2JNNNNNNNNNNNNNNNNNNNNNNNNNNNN
3|||62630 → 62631 Len=0
4||Datagram of 1 byte, shorter than the 16-byte header|Short datagram (1 byte)
5||Datagram of 15 bytes, shorter than the 16-byte header|Short datagram (15 bytes)
6||Not a Quillon message: the magic is not TOLVEXut|Not a Quillon message (112 bytes)
7||Byte 8 is not zero: the message is not recognised|Unrecognised message, opcode 0x0170 (112 bytes)
8||Unknown opcode 0x0055|Unknown opcode 0x0055 02-4B-7E-00-00-07 (48 bytes)
9||Discovery reply of 111 bytes; it has 112|Discovery reply 02-4B-7E-00-00-07, truncated (111 of 112 bytes)
10||Configuration reply of 47 bytes; it has 48|Configuration reply 02-4B-7E-00-00-07, truncated (47 of 48 bytes)
11||Configuration request of 97 bytes; it has 98|Configuration request 02-4B-7E-00-00-07, truncated (97 of 98 bytes)
12||88 bytes after the 112 of the message|Discovery reply 02-4B-7E-00-00-07 192.0.2.67 LONG
TXT
diff -u "$work/crafted-expected.txt" "$work/crafted.txt" >&2 || fail "the crafted datagrams are not dissected as expected"
# The 32-byte name without a zero is read whole (and only those 32 bytes).
[ "$(dissect -r "$work/hostile.pcap" -c 2 -Y 'frame.number == 2' -T fields -e quillon.name | tr -d '\033')" = \
    "[2J$(printf 'N%.0s' $(seq 28))" ] || fail "frame 2: the 32-byte name is not read whole"

# Every datagram with a payload, random ones included, is dissected, none
# with a Lua error.
dissect -r "$work/hostile.pcap" -V >"$work/hostile-verbose.txt"
if grep -q -i 'lua error' "$work/hostile-verbose.txt"; then
    fail "Lua errors: $(grep -c -i 'lua error' "$work/hostile-verbose.txt")"
    grep -i -m 5 'lua error' "$work/hostile-verbose.txt" >&2
fi
total=$(dissect -r "$work/hostile.pcap" -Y 'udp.length > 8' | wc -l)
dissected=$(dissect -r "$work/hostile.pcap" -Y 'udp.length > 8 && quillon' | wc -l)
[ "$total" -gt 2500 ] && [ "$dissected" = "$total" ] ||
    fail "$dissected of $total datagrams with a payload were dissected"
short=$(dissect -r "$work/hostile.pcap" -Y 'udp.length > 8 && udp.length < 24' | wc -l)
[ "$short" -gt 0 ] && [ "$(dissect -r "$work/hostile.pcap" -Y 'quillon.short' | wc -l)" = "$short" ] ||
    fail "not every datagram shorter than a header has the expert info quillon.short"

if [ "$failures" -gt 0 ]; then
    echo "wireshark-dissector: $failures failed" >&2
    exit 1
fi
echo "wireshark-dissector: simulator traffic and $total hostile datagrams dissected as expected"
