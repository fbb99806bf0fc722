# The quillon.fleet.discover module: the devices that answer on a site's
# segment, as quillon-cli discover lists them.

from __future__ import annotations

DOCUMENTATION = r"""
---
module: discover
short_description: List the maker's IP devices that answer on the site host's segment
description:
  - Runs C(quillon-cli discover --format json) on the site host and returns the devices that
    answered, one dictionary per device, as C(quillon-cli) writes them.
  - Discovery is a UDP broadcast, so it only reaches devices on the segment of the chosen local
    address. Run the module on a host of each site's network, not across a router.
  - The module sends discovery requests only and never reports a change. It runs in check mode
    as in a normal run.
  - Fields that a newer C(quillon-cli) adds to its output are returned as they are.
version_added: "1.0.0"
author:
  - Quillon developers (@quillon)
requirements:
  - quillon-cli (the quillon package) on the site host
options:
  adapter:
    description:
      - Where the requests leave from, as C(quillon-cli --adapter) takes it - a local IPv4
        address, an interface name (every address of it) or C(all).
      - Without it, the first local address that is not loopback.
      - C(quillon-cli adapters) on the site host lists the choices.
    type: str
  wait:
    description:
      - How long to wait for replies, in milliseconds (C(quillon-cli) default 1500).
    type: int
  rounds:
    description:
      - Discovery requests sent, spread evenly over I(wait); replies are merged by MAC, so a
        reply lost in one round is made up by another (C(quillon-cli) default 2).
    type: int
  expect:
    description:
      - End the wait as soon as this many devices have answered; fail when fewer did.
    type: int
  executable:
    description:
      - The C(quillon-cli) program on the site host, a name looked up in C(PATH) or a path.
    type: str
    default: quillon-cli
notes:
  - C(quillon-cli) binds UDP port 62631 for the replies; while another program holds it
    (the Quillon window, another C(quillon-cli)) the module fails with that message.
  - Supports check mode; discovery changes nothing.
seealso:
  - module: quillon.fleet.provision
"""

EXAMPLES = r"""
- name: List the devices on the site's device segment
  quillon.fleet.discover:
    adapter: eth1
  register: found

- name: Show their MACs and addresses
  ansible.builtin.debug:
    msg: "{{ found.devices | map(attribute='mac') | zip(found.devices | map(attribute='ip')) | list }}"

- name: Wait for all twelve cameras of a site, at most five seconds
  quillon.fleet.discover:
    adapter: 192.0.2.1
    wait: 5000
    rounds: 3
    expect: 12
"""

RETURN = r"""
devices:
  description:
    - The devices that answered, in the order first heard, with the values of their latest
      reply. Every field C(quillon-cli discover --format json) writes is kept; those below are
      always there.
  returned: success
  type: list
  elements: dict
  contains:
    mac:
      description: The device's MAC address.
      type: str
      sample: 02-4B-7E-00-00-01
    name:
      description: The device's name.
      type: str
      sample: CAM-1
    version:
      description: The firmware version text.
      type: str
      sample: 1.0.3
    ip:
      description: The device's IPv4 address.
      type: str
      sample: 192.0.2.65
    mask:
      description: The device's network mask.
      type: str
      sample: 255.255.255.0
    gateway:
      description: The device's gateway.
      type: str
      sample: 192.0.2.1
    description:
      description: The device's description.
      type: str
      sample: Hall door
    heard_on:
      description: The local addresses that heard the device.
      type: list
      elements: str
      sample: [192.0.2.1]
    source:
      description: The source address of the device's latest reply.
      type: str
      sample: 192.0.2.65
messages:
  description: What C(quillon-cli) said on standard error (its summary), one line each.
  returned: always
  type: list
  elements: str
  sample: ["3 devices from 6 discovery replies in 1504 ms (asked from 192.0.2.1)"]
rc:
  description: The exit status of C(quillon-cli).
  returned: always
  type: int
  sample: 0
cmd:
  description: The command that ran.
  returned: always
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quillon.fleet.plugins.module_utils.quillon_cli import (
    EXIT_OK,
    discovery_arguments,
    messages,
    parse_json_array,
    run,
)


# The parameters; DOCUMENTATION above describes each one.
ARGUMENT_SPEC = dict(
    adapter=dict(type="str"),
    wait=dict(type="int"),
    rounds=dict(type="int"),
    expect=dict(type="int"),
    executable=dict(type="str", default="quillon-cli"),
)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        supports_check_mode=True,
    )
    arguments = ["discover", "--format", "json"] + discovery_arguments(module.params)
    if module.params.get("expect") is not None:
        arguments += ["--expect", str(module.params["expect"])]
    rc, stdout, stderr, command = run(module, arguments)
    devices = parse_json_array(stdout)
    said = messages(stderr)
    result = dict(changed=False, rc=rc, cmd=command, messages=said, devices=devices or [])
    if rc != EXIT_OK or devices is None:
        reason = "; ".join(said) or "no device list on its output"
        module.fail_json(msg="quillon-cli discover failed (exit status %d): %s" % (rc, reason), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
