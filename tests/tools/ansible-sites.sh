#!/usr/bin/env bash
# The Ansible collection quillon.fleet against two sites over SSH.
#
#   tests/tools/ansible-sites.sh QUILLON_CLI QUILLON_DEVSIM COLLECTIONS_DIR
#
# Needs root (ip netns), ansible-core, openssh-server and openssh-client.
# Every run makes its own five network namespaces and a temporary folder,
# and always removes them; the addresses are documentation ranges only:
#
#   control                      site A                          fleet A
#   to-a 198.51.100.1/28  <-->  mgmt 198.51.100.2/28
#                               fleet 192.0.2.1/24       <-->  segment 192.0.2.2/24 (devices 192.0.2.64/26)
#   to-b 198.51.100.17/28 <-->  mgmt 198.51.100.18/28            fleet B
#                               fleet 203.0.113.1/24     <-->  segment 203.0.113.2/24 (devices 203.0.113.64/26)
#
# Each site runs an sshd of its own (its own configuration, host key and
# authorised key, all in the temporary folder) on its management address,
# and a simulated fleet on a segment of its own: the site's quillon-cli
# reaches its devices through its "fleet" interface only. ansible-playbook
# runs in the control namespace and logs in to both sites over SSH:
#   1. check mode with --diff: both sites report changes, the simulators log
#      no configuration request;
#   2. the run: both sites changed, every device verified;
#   3. the same run again: ok, nothing changed, nothing sent;
#   4. a new plan for site B with a wrong password: site B fails with every
#      device's outcome ("wrong password"), site A stays ok.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 QUILLON_CLI QUILLON_DEVSIM COLLECTIONS_DIR" >&2
    exit 2
fi
cli=$(realpath "$1")
devsim=$(realpath "$2")
collections=$(realpath "$3")
if [ "$(id -u)" -ne 0 ]; then
    echo "ansible-sites: needs root (ip netns)" >&2
    exit 2
fi
for tool in ansible-playbook ssh ssh-keygen /usr/sbin/sshd python3; do
    command -v "$tool" >/dev/null || { echo "ansible-sites: $tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done

prefix=qans
id="$$-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
ns_control="$prefix-$id-c"
ns_a="$prefix-$id-a"
ns_b="$prefix-$id-b"
ns_fa="$prefix-$id-fa"
ns_fb="$prefix-$id-fb"
namespaces=("$ns_control" "$ns_a" "$ns_b" "$ns_fa" "$ns_fb")
work=$(mktemp -d /tmp/quillon-ansible.XXXXXX)

remove_namespace() {
    local ns=$1 pid
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for _ in $(seq 50); do
        [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
        sleep 0.1
    done
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
        kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns delete "$ns" 2>/dev/null || true
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    for ns in "${namespaces[@]}"; do
        remove_namespace "$ns"
    done
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do
            [ -f "$log" ] || continue
            echo "---- $(basename "$log")" >&2
            tail -n 60 "$log" >&2
        done
    fi
    # QUILLON_TEST_LOGS=DIR keeps the playbook runs' and the processes' logs.
    if [ -n "${QUILLON_TEST_LOGS:-}" ]; then
        mkdir -p "$QUILLON_TEST_LOGS" && cp "$work"/*.log "$QUILLON_TEST_LOGS"/ 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}

# Leftovers of runs killed outright (their script's pid is gone).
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

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for ns in "${namespaces[@]}"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done

# link NS_1 NAME_1 ADDRESS_1 NS_2 NAME_2 ADDRESS_2 (prefix lengths included)
link() {
    ip -n "$1" link add "$2" type veth peer name "$5" netns "$4"
    ip -n "$1" addr add "$3" dev "$2"
    ip -n "$4" addr add "$6" dev "$5"
    ip -n "$1" link set "$2" up
    ip -n "$4" link set "$5" up
}
link "$ns_control" to-a 198.51.100.1/28 "$ns_a" mgmt 198.51.100.2/28
link "$ns_control" to-b 198.51.100.17/28 "$ns_b" mgmt 198.51.100.18/28
link "$ns_a" fleet 192.0.2.1/24 "$ns_fa" segment 192.0.2.2/24
link "$ns_b" fleet 203.0.113.1/24 "$ns_fb" segment 203.0.113.2/24
# The devices' addresses are local in their fleet's namespace, so each
# simulated device answers ARP and sends from its own address.
ip -n "$ns_fa" route add local 192.0.2.64/26 dev lo
ip -n "$ns_fb" route add local 203.0.113.64/26 dev lo

# wait_for FILE TEXT: until FILE holds TEXT (the process announced itself).
wait_for() {
    for _ in $(seq 300); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "ansible-sites: $1 never said \"$2\"" >&2
    return 1
}

# --- the fleets --------------------------------------------------------------
ip netns exec "$ns_fa" "$devsim" --bind 192.0.2.2 --reply-to auto --count 3 \
    --first-mac 02-4B-7E-0A-00-01 --first-ip 192.0.2.65 --mask 255.255.255.0 --gateway 192.0.2.1 \
    --name A-%1 --password site-a-pw >"$work/devsim-a.log" 2>&1 &
ip netns exec "$ns_fb" "$devsim" --bind 203.0.113.2 --reply-to auto --count 2 \
    --first-mac 02-4B-7E-0B-00-01 --first-ip 203.0.113.65 --mask 255.255.255.0 --gateway 203.0.113.1 \
    --name B-%1 --password site-b-pw >"$work/devsim-b.log" 2>&1 &
wait_for "$work/devsim-a.log" "listening"
wait_for "$work/devsim-b.log" "listening"

# --- SSH: a client key, a host key per site, an sshd per site ----------------
# sshd needs its privilege separation folder (the service creates it at boot).
[ -d /run/sshd ] || install -d -m 0755 /run/sshd
ssh-keygen -q -t ed25519 -N '' -C quillon-test -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
: >"$work/known_hosts"
# sshd_for SITE ADDRESS NAMESPACE
sshd_for() {
    local site=$1 address=$2 ns=$3
    ssh-keygen -q -t ed25519 -N '' -C "site-$site" -f "$work/host_key_$site"
    echo "$address $(cut -d' ' -f1,2 "$work/host_key_$site.pub")" >>"$work/known_hosts"
    cat >"$work/sshd_$site.conf" <<CONF
ListenAddress $address
Port 22
HostKey $work/host_key_$site
PidFile none
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
# root's password is locked: PAM's account check lets a key in regardless.
UsePAM yes
PrintMotd no
StrictModes no
Subsystem sftp internal-sftp
CONF
    ip netns exec "$ns" /usr/sbin/sshd -D -e -f "$work/sshd_$site.conf" >"$work/sshd-$site.log" 2>&1 &
    wait_for "$work/sshd-$site.log" "Server listening on $address"
}
sshd_for a 198.51.100.2 "$ns_a"
sshd_for b 198.51.100.18 "$ns_b"

# --- Ansible: configuration, inventory, plans, playbook ----------------------
mkdir -p "$work/home" "$work/results" "$work/remote-tmp"
cat >"$work/ansible.cfg" <<CONF
[defaults]
collections_path = $collections
home = $work/home/.ansible
local_tmp = $work/home/.ansible/tmp
remote_tmp = $work/remote-tmp
retry_files_enabled = false
interpreter_python = /usr/bin/python3
nocolor = true
[ssh_connection]
pipelining = true
ssh_args = -F /dev/null -o ControlMaster=no -o UserKnownHostsFile=$work/known_hosts -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o BatchMode=yes -o IdentitiesOnly=yes
CONF
export ANSIBLE_CONFIG="$work/ansible.cfg" HOME="$work/home" ANSIBLE_COLLECTIONS_PATH="$collections"
export ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 PYTHONDONTWRITEBYTECODE=1

# Site B's plan lives on the site host, as a CSV file.
cat >"$work/plan-b.csv" <<'CSV'
mac,ip,description
02-4B-7E-0B-00-01,203.0.113.81,Gate
02-4B-7E-0B-00-02,,"Yard, east"
CSV
cat >"$work/plan-b-new.csv" <<'CSV'
mac,description
02-4B-7E-0B-00-01,Gate (north)
02-4B-7E-0B-00-02,Yard (east)
CSV

# inventory PASSWORD_B PLAN_B
inventory() {
    cat >"$work/inventory.yml" <<INV
all:
  vars:
    ansible_user: root
    ansible_ssh_private_key_file: $work/client_key
    quillon_cli: $cli
    results: $work/results
  children:
    sites:
      hosts:
        site-a:
          ansible_host: 198.51.100.2
          fleet_adapter: fleet
          fleet_password: site-a-pw
          fleet_plan:
            - mac: 02-4B-7E-0A-00-01
              ip: 192.0.2.71
              description: Hall door
            - mac: 02-4B-7E-0A-00-02
              description: 'Loading bay, "north"'
            - mac: 02-4B-7E-0A-00-03
              new_password: n3w-Secret
        site-b:
          ansible_host: 198.51.100.18
          fleet_adapter: 203.0.113.1
          fleet_password: $1
          fleet_plan: $2
INV
}

cat >"$work/site.yml" <<'PLAY'
- name: Provision every site's fleet
  hosts: sites
  gather_facts: false
  tasks:
    - name: Discover the site's devices
      quillon.fleet.discover:
        adapter: "{{ fleet_adapter }}"
        executable: "{{ quillon_cli }}"
        wait: 1000
      register: found

    - name: Provision
      block:
        - name: Apply the site's plan
          quillon.fleet.provision:
            plan: "{{ fleet_plan }}"
            password: "{{ fleet_password }}"
            adapter: "{{ fleet_adapter }}"
            executable: "{{ quillon_cli }}"
            wait: 1000
            timeout: 1000
          register: provisioned
      always:
        - name: Keep the results for the test
          ansible.builtin.copy:
            content: "{{ {'found': found, 'provisioned': provisioned} | to_nice_json }}"
            dest: "{{ results }}/{{ inventory_hostname }}.json"
            mode: "0600"
          delegate_to: localhost
          check_mode: false
          changed_when: false
PLAY

# play NAME [ansible-playbook options]: runs the playbook in the control
# namespace; the output goes to NAME.log, the status to $status.
play() {
    local name=$1
    shift
    rm -f "$work/results/"*.json
    set +e
    ip netns exec "$ns_control" ansible-playbook -i "$work/inventory.yml" "$work/site.yml" "$@" \
        >"$work/$name.log" 2>&1
    status=$?
    set -e
}

# recap NAME HOST FIELD: a number from the PLAY RECAP line of HOST
recap() {
    sed -n "s/^$2 *: .*\b$3=\([0-9]*\).*/\1/p" "$work/$1.log" | tail -n 1
}

# expect_recap NAME HOST changed=N failed=N ...
expect_recap() {
    local name=$1 host=$2 pair field value actual
    shift 2
    for pair in "$@"; do
        field=${pair%%=*}
        value=${pair#*=}
        actual=$(recap "$name" "$host" "$field")
        [ "$actual" = "$value" ] || fail "$name: $host $field=${actual:-?}, expected $value"
    done
}

# check_results HOST PYTHON_CONDITIONS...: each condition is evaluated with
# r = the saved results of HOST ({'found': ..., 'provisioned': ...}).
check_results() {
    local host=$1
    shift
    python3 - "$work/results/$host.json" "$@" <<'PY' || fail "results of $host"
import json, sys
r = json.load(open(sys.argv[1]))
o = {d["mac"]: d for d in r["provisioned"].get("outcomes", [])}
bad = 0
for condition in sys.argv[2:]:
    if not eval(condition):
        print("not true: " + condition, file=sys.stderr)
        bad += 1
if bad:
    print(json.dumps(r["provisioned"], indent=1)[:6000], file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}

config_requests() { grep -c 'config for' "$work/devsim-$1.log" || true; }

# 1. Check mode with diffs: changes reported, nothing sent.
inventory site-b-pw "$work/plan-b.csv"
play check --check --diff
[ "$status" -eq 0 ] || fail "check mode: ansible-playbook exit status $status"
expect_recap check site-a changed=1 failed=0
expect_recap check site-b changed=1 failed=0
check_results site-a \
    'len(r["found"]["devices"]) == 3' \
    'r["found"]["changed"] is False' \
    '[d["mac"] for d in r["found"]["devices"]] == ["02-4B-7E-0A-00-01", "02-4B-7E-0A-00-02", "02-4B-7E-0A-00-03"]' \
    'all(d["heard_on"] == ["192.0.2.1"] for d in r["found"]["devices"])' \
    'r["provisioned"]["summary"] == {"planned": 3}' \
    'o["02-4B-7E-0A-00-01"]["ip"] == "192.0.2.71" and o["02-4B-7E-0A-00-01"]["old_ip"] == "192.0.2.65"' \
    'o["02-4B-7E-0A-00-02"]["description"] == "Loading bay, \"north\""' \
    'o["02-4B-7E-0A-00-03"]["new_password"] is True' \
    '"--dry-run" in r["provisioned"]["cmd"]'
check_results site-b \
    'len(r["found"]["devices"]) == 2' \
    'r["provisioned"]["summary"] == {"planned": 2}' \
    'o["02-4B-7E-0B-00-02"]["description"] == "Yard, east"'
grep -q -- '-ip: 192.0.2.65' "$work/check.log" && grep -q -- '+ip: 192.0.2.71' "$work/check.log" ||
    fail "check mode: the diff does not show 192.0.2.65 -> 192.0.2.71"
grep -q -- '+description: Gate' "$work/check.log" || fail "check mode: the diff does not show site B's description"
[ "$(config_requests a)" = 0 ] && [ "$(config_requests b)" = 0 ] ||
    fail "check mode sent configuration requests: $(config_requests a) to site A, $(config_requests b) to site B"
grep -q 'discovery' "$work/devsim-a.log" || fail "check mode: site A's fleet heard no discovery"
if grep -q 'n3w-Secret\|site-a-pw\|site-b-pw' "$work/check.log"; then fail "check mode: a password shows in the output"; fi

# 2. The run: both sites change, every device is verified.
play run --diff
[ "$status" -eq 0 ] || fail "run: ansible-playbook exit status $status"
expect_recap run site-a changed=1 failed=0
expect_recap run site-b changed=1 failed=0
check_results site-a \
    'r["provisioned"]["summary"] == {"verified": 3}' \
    'r["provisioned"]["rc"] == 0' \
    'o["02-4B-7E-0A-00-01"]["message"] == "Setting OK"' \
    'r["provisioned"]["failed_devices"] == []'
check_results site-b \
    'r["provisioned"]["summary"] == {"verified": 2}' \
    'o["02-4B-7E-0B-00-01"]["ip"] == "203.0.113.81"'
grep -q 'config for 02-4B-7E-0A-00-02 -> Setting OK.*description "Loading bay, \\"north\\""' "$work/devsim-a.log" ||
    grep -q 'config for 02-4B-7E-0A-00-02 -> Setting OK.*Loading bay, ' "$work/devsim-a.log" ||
    fail "run: site A's fleet did not take the quoted description"
grep -q 'config for 02-4B-7E-0B-00-01 -> Setting OK (203.0.113.81' "$work/devsim-b.log" ||
    fail "run: site B's fleet did not take 203.0.113.81"
if grep -q 'n3w-Secret\|site-a-pw\|site-b-pw' "$work/run.log"; then fail "run: a password shows in the output"; fi

# 3. The same plan again: ok, nothing changed. Only the new password of
#    device A-3 is checked (it cannot be read back): sent with the old
#    password, then the new one.
sent_a=$(config_requests a)
sent_b=$(config_requests b)
play rerun
[ "$status" -eq 0 ] || fail "re-run: ansible-playbook exit status $status"
expect_recap rerun site-a changed=0 failed=0
expect_recap rerun site-b changed=0 failed=0
check_results site-a 'r["provisioned"]["summary"] == {"unchanged": 3}' 'r["provisioned"]["changed"] is False'
check_results site-b 'r["provisioned"]["summary"] == {"unchanged": 2}'
[ "$(config_requests b)" = "$sent_b" ] || fail "re-run: requests were sent to site B"
[ "$(config_requests a)" = "$((sent_a + 2))" ] ||
    fail "re-run: $(( $(config_requests a) - sent_a )) requests to site A, expected the 2 of the new-password check"

# 4. A new plan for site B with a wrong password: site B fails with every
#    device's outcome; site A is ok.
inventory wrong-pw "$work/plan-b-new.csv"
play wrong
[ "$status" -ne 0 ] || fail "wrong password: ansible-playbook succeeded"
expect_recap wrong site-a changed=0 failed=0
expect_recap wrong site-b changed=0 failed=1
check_results site-b \
    'r["provisioned"]["failed"] is True' \
    'r["provisioned"]["rc"] == 2' \
    'r["provisioned"]["summary"] == {"wrong password": 2}' \
    'o["02-4B-7E-0B-00-01"]["message"] == "Password Error"' \
    'sorted(r["provisioned"]["failed_devices"]) == ["02-4B-7E-0B-00-01", "02-4B-7E-0B-00-02"]' \
    '"2 of 2 devices failed" in r["provisioned"]["msg"]'
grep -q 'wrong password' "$work/wrong.log" || fail "wrong password: the output does not name the outcome"
if grep -q 'wrong-pw' "$work/wrong.log"; then fail "wrong password: the password shows in the output"; fi

if [ "$failures" -gt 0 ]; then
    echo "ansible-sites: $failures failed" >&2
    exit 1
fi
echo "ansible-sites: check mode, run, re-run and wrong password all as expected"
