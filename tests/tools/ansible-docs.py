#!/usr/bin/python3
"""The documentation of quillon.fleet's modules matches their parameters.

    ansible-docs.py COLLECTIONS_DIR

For each module: ansible-doc shows it (with the collection found through
ANSIBLE_COLLECTIONS_PATH), and its DOCUMENTATION lists exactly the
parameters of ARGUMENT_SPEC with the same type, default, choices, required
and no_log (a secret must say so); EXAMPLES and RETURN are valid YAML and the
examples use only documented parameters.
"""
import importlib
import json
import os
import subprocess
import sys

import tempfile

import yaml

collections = os.path.realpath(sys.argv[1])
sys.path.insert(0, collections)
failures = []
MODULES = ("discover", "provision")

environment = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=collections, PYTHONDONTWRITEBYTECODE="1",
                   ANSIBLE_NOCOLOR="1")
environment.pop("ANSIBLE_CONFIG", None)
home = tempfile.TemporaryDirectory(prefix="quillon-ansible-docs.")
environment["HOME"] = home.name
sys.dont_write_bytecode = True

for name in MODULES:
    fqcn = "quillon.fleet." + name
    shown = subprocess.run(["ansible-doc", "--json", fqcn], capture_output=True, text=True, env=environment)
    if shown.returncode != 0:
        failures.append("ansible-doc %s failed: %s" % (fqcn, shown.stderr.strip()))
        continue
    documented = json.loads(shown.stdout)[fqcn]["doc"]
    module = importlib.import_module("ansible_collections.quillon.fleet.plugins.modules." + name)
    parameters = module.ARGUMENT_SPEC
    options = documented.get("options", {})
    if set(options) != set(parameters):
        failures.append("%s: documented %s, accepted %s" % (name, sorted(options), sorted(parameters)))
    for option, accepted in parameters.items():
        doc = options.get(option)
        if doc is None:
            continue
        if not doc.get("description"):
            failures.append("%s.%s has no description" % (name, option))
        for key, fallback in (("type", "str"), ("default", None), ("choices", None), ("required", False)):
            if doc.get(key, fallback) != accepted.get(key, fallback):
                failures.append("%s.%s: %s documented as %r, accepted as %r"
                                % (name, option, key, doc.get(key, fallback), accepted.get(key, fallback)))
        if accepted.get("no_log") and "password" not in option:
            failures.append("%s.%s is no_log but not named as a secret" % (name, option))
        if "password" in option and not accepted.get("no_log"):
            failures.append("%s.%s is a password without no_log" % (name, option))
    for task in yaml.safe_load(module.EXAMPLES):
        arguments = task.get(fqcn)
        if arguments is None:
            continue
        unknown = set(arguments) - set(parameters)
        if unknown:
            failures.append("%s: an example uses %s" % (name, sorted(unknown)))
    returned = yaml.safe_load(module.RETURN)
    if not isinstance(returned, dict) or "rc" not in returned:
        failures.append("%s: RETURN does not describe rc" % name)

for failure in failures:
    print("FAIL: " + failure, file=sys.stderr)
if failures:
    sys.exit(1)
print("ansible-docs: %s documented as accepted" % ", ".join(MODULES))
