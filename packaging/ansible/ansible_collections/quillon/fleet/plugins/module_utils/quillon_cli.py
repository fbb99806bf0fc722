# Shared by the modules of quillon.fleet: running quillon-cli on the site
# host and reading its JSON output, its messages and its exit status.
#
# The modules use quillon-cli and nothing else. Fields and outcomes this
# code does not know are passed on as quillon-cli wrote them.

from __future__ import annotations

import json

# quillon-cli's exit statuses.
EXIT_OK = 0
EXIT_DEVICES_FAILED = 2
EXIT_ENVIRONMENT = 3
EXIT_USAGE = 64

# Outcomes that count as success; every other outcome, also one a newer
# quillon-cli introduces, is a failed device.
SUCCEEDED = frozenset(("verified", "set", "unchanged", "planned"))
# Outcomes of devices that answered "Setting OK": they took new settings,
# whether or not the check afterwards showed them.
TOOK_SETTINGS = frozenset(("verified", "set", "mismatch", "not seen"))

MESSAGE_PREFIX = "quillon-cli: "

# The fields a device holds, in the order they are shown.
SETTINGS = ("ip", "mask", "gateway", "description")


def discovery_arguments(params):
    """--adapter, --wait and --rounds from the module's parameters."""
    arguments = []
    if params.get("adapter"):
        arguments += ["--adapter", params["adapter"]]
    for name in ("wait", "rounds"):
        if params.get(name) is not None:
            arguments += ["--" + name, str(params[name])]
    return arguments


def messages(stderr):
    """quillon-cli's lines on standard error, without the program's name."""
    lines = []
    for line in (stderr or "").splitlines():
        line = line.rstrip("\r")
        if line.startswith(MESSAGE_PREFIX):
            line = line[len(MESSAGE_PREFIX):]
        if line.strip():
            lines.append(line)
    return lines


def parse_json_array(stdout):
    """The JSON array quillon-cli wrote, or None when there is none."""
    text = (stdout or "").strip()
    if not text:
        return None
    try:
        value = json.loads(text)
    except ValueError:
        return None
    if not isinstance(value, list):
        return None
    return [item for item in value if isinstance(item, dict)]


def run(module, arguments, data=None, environ_update=None):
    """Runs quillon-cli; returns (rc, stdout, stderr, command)."""
    executable = module.params.get("executable") or "quillon-cli"
    path = module.get_bin_path(executable, required=False) if "/" not in executable else executable
    if not path:
        module.fail_json(msg="quillon-cli was not found on the site host (%s); install the quillon package "
                             "or give its path in 'executable'" % executable)
    command = [path] + arguments
    rc, stdout, stderr = module.run_command(command, data=data, binary_data=data is not None,
                                            environ_update=environ_update or {}, encoding="utf-8",
                                            errors="surrogate_or_replace")
    return rc, stdout, stderr, command
