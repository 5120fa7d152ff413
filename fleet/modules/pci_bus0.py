#!/usr/bin/python
"""Ansible module corvana.fleet.pci_bus0: the configuration bytes of every function of PCI bus 0
as the host's sysfs shows them to the user the module runs as, read in one go so that collecting a
host costs one module run whatever its number of functions."""
from __future__ import annotations

DOCUMENTATION = r"""
module: pci_bus0
short_description: Reads the PCI configuration of every function of bus 0 from sysfs
description:
  - Reads C(/sys/bus/pci/devices/0000:00:*/config) and returns each file's bytes, base64-encoded,
    by the function's folder name.
  - A file the user may not read is named in C(unreadable) (the kernel gives root the whole
    configuration); any other read error is named in C(errors). A function without a config file
    is left out, as the host's own tree leaves it out.
options: {}
author: Corvana
"""

RETURN = r"""
functions:
  description: the configuration bytes by function folder name (0000:00:DD.F), base64-encoded
  type: dict
unreadable:
  description: the config files the user may not read, sorted
  type: list
errors:
  description: "PATH: REASON" of the files that could not be read for another reason
  type: list
"""

import base64  # noqa: E402  (Ansible modules document themselves before their imports)
import glob  # noqa: E402
import os  # noqa: E402

from ansible.module_utils.basic import AnsibleModule  # noqa: E402

DEVICES = "/sys/bus/pci/devices"


def read_bus0(devices: str = DEVICES) -> dict:
    functions, unreadable, errors = {}, [], []
    for folder in sorted(glob.glob(os.path.join(devices, "0000:00:*"))):
        path = os.path.join(folder, "config")
        if not os.path.exists(path):
            continue
        # access() tells a file only root may read before open() does: both say so.
        if not os.access(path, os.R_OK):
            unreadable.append(path)
            continue
        try:
            with open(path, "rb") as config:
                data = config.read()
        except PermissionError:
            unreadable.append(path)
            continue
        except OSError as error:
            errors.append(f"{path}: {error.strerror or error}")
            continue
        functions[os.path.basename(folder)] = base64.b64encode(data).decode("ascii")
    return {"functions": functions, "unreadable": unreadable, "errors": errors}


def main() -> None:
    module = AnsibleModule(argument_spec={}, supports_check_mode=True)
    module.exit_json(changed=False, **read_bus0())


if __name__ == "__main__":
    main()
