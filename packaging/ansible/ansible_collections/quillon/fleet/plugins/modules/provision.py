# The quillon.fleet.provision module: give the devices of a site new
# settings from a plan, through quillon-cli provision.

from __future__ import annotations

DOCUMENTATION = r"""
---
module: provision
short_description: Give the maker's IP devices on the site host's segment new settings from a plan
description:
  - Runs C(quillon-cli provision --format json) on the site host. The plan names each device by
    its MAC and gives any of its new IPv4 address, network mask, gateway, description and
    password; a value left out keeps the device's current one.
  - Every check C(quillon-cli) makes (a MAC that did not answer, an address used twice, a mask
    that is not contiguous, texts too long, ...) is made before anything is sent. Errors fail
    the task with all findings in I(messages) and nothing sent.
  - A device that already holds its row is C(unchanged) and nothing is sent to it, so a second
    run of the same plan reports C(ok).
  - The task reports C(changed) when any device took new settings. It fails when any device
    failed, with every device's outcome in I(outcomes).
  - In check mode the plan is checked against the devices that answer discovery and nothing is
    sent to them (C(quillon-cli provision --dry-run)); the devices that would be sent have the
    outcome C(planned) and the task reports C(changed). With C(--diff) the old and new values
    of every device that changes are shown.
  - Discovery is a UDP broadcast, so only the devices on the segment of the chosen local
    address are reached. Run the module on a host of each site's network.
version_added: "1.0.0"
author:
  - Quillon developers (@quillon)
requirements:
  - quillon-cli (the quillon package) on the site host
options:
  plan:
    description:
      - The plan, either the path of a CSV plan on the site host (as C(quillon-cli provision)
        reads it), or a list of dictionaries, one per device.
      - A dictionary has the key C(mac) and any of C(ip), C(mask), C(gateway), C(description),
        C(new_password) and C(password) (this device's current password, instead of
        I(password)). A missing, null or empty value keeps the device's current value.
      - Any other key is an error of the plan, so a misspelt key cannot pass unnoticed.
      - An inline plan is handed to C(quillon-cli) on its standard input; no file is written.
      - A plan with passwords holds secrets; use C(no_log) on the task, or Ansible Vault.
    type: raw
    required: true
  password:
    description:
      - The devices' current password (the same for every device of the plan; a row's
        C(password) overrides it).
      - Handed to C(quillon-cli) in its environment (C(QUILLON_PASSWORD)), never on its command
        line. Not needed in check mode.
    type: str
  adapter:
    description:
      - Where the requests leave from, as C(quillon-cli --adapter) takes it - a local IPv4
        address, an interface name or C(all). Without it, the first local address that is not
        loopback.
    type: str
  parallel:
    description:
      - Requests in flight at once (C(quillon-cli) default 8).
    type: int
  force:
    description:
      - Go on past the plan's warnings (a gateway outside the subnet, an address held by another
        device). Errors always stop the run.
    type: bool
    default: false
  broadcast:
    description:
      - Where requests go. C(auto) to the device's address when it lies in the sending address's
        subnet, by broadcast otherwise (a device still on its factory address); C(always) by
        broadcast; C(never) to the device's address.
      - Without it, C(quillon-cli)'s default, C(auto).
    type: str
    choices: [auto, always, never]
  wait:
    description:
      - How long to wait for discovery replies, before sending and when verifying, in
        milliseconds (C(quillon-cli) default 1500).
    type: int
  rounds:
    description:
      - Discovery requests per wait (C(quillon-cli) default 2).
    type: int
  timeout:
    description:
      - How long to wait for each device's answer before sending again, in milliseconds
        (C(quillon-cli) default 2000).
    type: int
  retries:
    description:
      - How many times to send again without an answer before the outcome C(no answer)
        (C(quillon-cli) default 2).
    type: int
  verify:
    description:
      - Discover again after the device's "Setting OK" and compare its values with those sent
        (outcome C(verified)). When false, the outcome is C(set).
    type: bool
    default: true
  executable:
    description:
      - The C(quillon-cli) program on the site host, a name looked up in C(PATH) or a path.
    type: str
    default: quillon-cli
notes:
  - Supports check mode and diff mode.
  - C(quillon-cli) binds UDP port 62631 for the replies; while another program holds it the
    module fails with that message.
  - Outcomes C(verified), C(set), C(unchanged) and C(planned) are successes; every other
    outcome, also one a newer C(quillon-cli) reports, fails the task.
seealso:
  - module: quillon.fleet.discover
"""

EXAMPLES = r"""
- name: New addresses and descriptions for a site's cameras
  quillon.fleet.provision:
    adapter: eth1
    password: "{{ vault_fleet_password }}"
    plan:
      - mac: 02-4B-7E-00-00-01
        ip: 192.0.2.71
        description: Hall door
      - mac: 02-4B-7E-00-00-02
        description: Loading bay
      - mac: 02-4B-7E-00-00-05
        ip: 192.0.2.75
        mask: 255.255.255.0
        gateway: 192.0.2.1
        new_password: "{{ vault_new_password }}"
  register: provisioned

- name: A plan kept on the site host, as quillon-cli provision reads it
  quillon.fleet.provision:
    plan: /srv/quillon/plan.csv
    adapter: 192.0.2.1
    password: "{{ vault_fleet_password }}"
    broadcast: always
    parallel: 16

- name: Every device's outcome
  ansible.builtin.debug:
    msg: "{{ provisioned.outcomes | items2dict(key_name='mac', value_name='outcome') }}"
"""

RETURN = r"""
outcomes:
  description:
    - One dictionary per device of the plan, in plan order, as C(quillon-cli provision
      --format json) writes it. Every field it writes is kept; the most used are below.
  returned: when quillon-cli got as far as reading the plan
  type: list
  elements: dict
  contains:
    mac:
      description: The device's MAC address.
      type: str
      sample: 02-4B-7E-00-00-01
    outcome:
      description:
        - C(verified), C(set), C(unchanged) or C(planned) (check mode) for success;
          C(wrong password), C(rejected), C(no answer), C(mismatch), C(not seen),
          C(send failed) and others for failure.
      type: str
      sample: verified
    message:
      description: The device's answer ("Setting OK", "Password Error", ...) or what went wrong.
      type: str
      sample: Setting OK
    attempts:
      description: Requests sent to the device.
      type: int
      sample: 1
    ip:
      description: The address the device is to hold (also C(mask), C(gateway), C(description)).
      type: str
      sample: 192.0.2.71
    old_ip:
      description: The address it held when discovered (also C(old_mask), C(old_gateway), C(old_description)).
      type: str
      sample: 192.0.2.65
    new_password:
      description: Whether the row sets a new password (never the password itself).
      type: bool
      sample: false
summary:
  description: How many devices ended with each outcome.
  returned: when quillon-cli got as far as reading the plan
  type: dict
  sample: {"verified": 2, "unchanged": 1}
failed_devices:
  description: The MACs of the devices whose outcome is not a success.
  returned: when quillon-cli got as far as reading the plan
  type: list
  elements: str
  sample: ["02-4B-7E-00-00-02"]
messages:
  description: What C(quillon-cli) said on standard error (the plan's findings, its summary), one line each.
  returned: always
  type: list
  elements: str
  sample: ["line 3: error: MAC 02-4B-7E-00-00-09 did not answer discovery"]
rc:
  description: The exit status of C(quillon-cli) (0 success, 2 a device failed, 3 the environment failed, 64 a bad plan).
  returned: always
  type: int
  sample: 0
cmd:
  description: The command that ran (without the plan's contents and the password).
  returned: always
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_text
from ansible_collections.quillon.fleet.plugins.module_utils.quillon_cli import (
    EXIT_USAGE,
    SETTINGS,
    SUCCEEDED,
    TOOK_SETTINGS,
    discovery_arguments,
    messages,
    parse_json_array,
    run,
)

# The plan's columns, in the order they are written; quillon-cli knows them.
PLAN_COLUMNS = ("mac", "ip", "mask", "gateway", "description", "new_password", "password")
# Columns whose values are secrets.
SECRET_COLUMNS = ("new_password", "password")


def csv_cell(value):
    """One cell: empty for a missing value, else quoted (RFC 4180)."""
    if value is None:
        return ""
    if isinstance(value, bool):
        raise ValueError("a yes/no value is not a plan value")
    text = to_text(value, errors="surrogate_or_strict")
    if text == "":
        return ""
    return '"' + text.replace('"', '""') + '"'


def inline_plan_csv(module, rows):
    """The CSV text of a plan given as a list of dictionaries."""
    columns = []
    for index, row in enumerate(rows, start=1):
        if not isinstance(row, dict):
            module.fail_json(msg="plan: device %d is not a dictionary" % index)
        if not row.get("mac"):
            module.fail_json(msg="plan: device %d has no mac" % index)
        for key in row:
            if key not in columns:
                columns.append(key)
    # Known columns first, in their usual order; unknown ones after them, so
    # that quillon-cli names them.
    ordered = [c for c in PLAN_COLUMNS if c in columns] + [c for c in columns if c not in PLAN_COLUMNS]
    lines = [",".join(csv_cell(c) for c in ordered)]
    for index, row in enumerate(rows, start=1):
        try:
            lines.append(",".join(csv_cell(row.get(c)) for c in ordered))
        except (ValueError, UnicodeError) as error:
            module.fail_json(msg="plan: device %d: %s" % (index, error))
    for column in SECRET_COLUMNS:
        for row in rows:
            if row.get(column):
                module.no_log_values.add(to_text(row[column]))
    return "\n".join(lines) + "\n"


def settings_text(outcome, prefix):
    lines = []
    for field in SETTINGS:
        value = outcome.get(prefix + field)
        if value is None and prefix:
            value = outcome.get(field)
        if value is not None:
            lines.append("%s: %s" % (field, value))
    if outcome.get("new_password"):
        lines.append("password: %s" % ("(new)" if not prefix else "(current)"))
    return "\n".join(lines) + "\n"


def device_diffs(outcomes, changing):
    diffs = []
    for outcome in outcomes:
        if outcome.get("outcome") not in changing:
            continue
        label = "%s %s" % (outcome.get("mac", "?"), outcome.get("name") or "")
        diffs.append(dict(before_header=label.strip(), after_header=label.strip(),
                          before=settings_text(outcome, "old_"), after=settings_text(outcome, "")))
    return diffs


# The parameters; DOCUMENTATION above describes each one.
ARGUMENT_SPEC = dict(
    plan=dict(type="raw", required=True),
    password=dict(type="str", no_log=True),
    adapter=dict(type="str"),
    parallel=dict(type="int"),
    force=dict(type="bool", default=False),
    broadcast=dict(type="str", choices=["auto", "always", "never"]),
    wait=dict(type="int"),
    rounds=dict(type="int"),
    timeout=dict(type="int"),
    retries=dict(type="int"),
    verify=dict(type="bool", default=True),
    executable=dict(type="str", default="quillon-cli"),
)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        supports_check_mode=True,
    )
    params = module.params
    plan = params["plan"]
    data = None
    if isinstance(plan, str) and plan.strip():
        plan_argument = plan
    elif isinstance(plan, list) and plan:
        plan_argument = "-"
        data = inline_plan_csv(module, plan)
    else:
        module.fail_json(msg="plan: expected the path of a plan on the site host or a non-empty list of devices")

    arguments = ["provision", plan_argument, "--format", "json"] + discovery_arguments(params)
    for name in ("parallel", "timeout", "retries"):
        if params.get(name) is not None:
            arguments += ["--" + name, str(params[name])]
    if params.get("broadcast"):
        arguments += ["--broadcast", params["broadcast"]]
    if params["force"]:
        arguments.append("--force")
    if not params["verify"]:
        arguments.append("--no-verify")
    environment = {}
    if module.check_mode:
        arguments.append("--dry-run")
    elif params.get("password") is not None:
        environment["QUILLON_PASSWORD"] = params["password"]

    rc, stdout, stderr, command = run(module, arguments, data=data, environ_update=environment)
    said = messages(stderr)
    result = dict(changed=False, rc=rc, cmd=command, messages=said)
    outcomes = parse_json_array(stdout)
    if outcomes is None:
        reason = "; ".join(said) or "no outcomes on its output"
        module.fail_json(msg="quillon-cli provision failed (exit status %d): %s" % (rc, reason), **result)

    summary = {}
    for outcome in outcomes:
        name = to_text(outcome.get("outcome"))
        summary[name] = summary.get(name, 0) + 1
    failed = [o for o in outcomes if o.get("outcome") not in SUCCEEDED]
    changing = ("planned",) if module.check_mode else TOOK_SETTINGS
    result.update(outcomes=outcomes, summary=summary,
                  failed_devices=[to_text(o.get("mac")) for o in failed],
                  changed=any(o.get("outcome") in changing for o in outcomes))
    if module._diff:
        result["diff"] = device_diffs(outcomes, changing)

    if rc == EXIT_USAGE:
        findings = [line for line in said if "error" in line or "warning" in line] or said
        module.fail_json(msg="the plan was refused, nothing was sent: %s" % "; ".join(findings), **result)
    if failed or rc != 0:
        details = ", ".join("%s: %s" % (o.get("mac"), o.get("outcome")) for o in failed)
        module.fail_json(msg="%d of %d devices failed%s (quillon-cli exit status %d)"
                             % (len(failed), len(outcomes), ": " + details if details else "", rc), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
