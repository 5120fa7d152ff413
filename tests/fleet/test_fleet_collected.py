"""The control machine's half of collecting (files/fleet_collected.py of the installed collection):
what hosts gave is kept under the collected folder, one emptied folder per host, and checked in
one run over all hosts; a host that was not reached, or whose bytes cannot be used, gets a failure
that says why, and nothing a host names is written outside its own folder. corvana-check is
stood in for by echo, so the arguments it would get are what the result shows."""
from __future__ import annotations

import base64
import json
import subprocess
import sys

import pytest

from harness.fleet_playbook import installed_collection

SCRIPT = installed_collection().path / "files" / "fleet_collected.py"
ECHO = "/bin/echo"
CONFIG = bytes(range(256))  # every byte value, as a root read of a function's config


def collect(tmp_path, *hosts: dict) -> dict:
    request = {"collected_dir": str(tmp_path / "collected"), "hosts": list(hosts)}
    done = subprocess.run(
        [sys.executable, str(SCRIPT)], input=json.dumps(request), capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def sysfs_host(name: str, functions: dict[str, bytes], **collected) -> dict:
    given = {"functions": {f: base64.b64encode(data).decode() for f, data in functions.items()}}
    given.update({"unreadable": [], "errors": [], **collected})
    return {"host": name, "source": "sysfs", "program": ECHO, "args": ["--extra"], "collected": given}


def test_bytes_are_kept_in_an_emptied_folder_and_checked(tmp_path):
    earlier = tmp_path / "collected" / "pc-a" / "0000:00:1f.5"
    earlier.mkdir(parents=True)
    (earlier / "config").write_bytes(b"an earlier run's function")
    results = collect(tmp_path, sysfs_host("pc-a", {"0000:00:1f.2": CONFIG, "0000:00:1f.3": CONFIG[:64]}))
    folder = tmp_path / "collected" / "pc-a"
    assert sorted(p.name for p in folder.iterdir()) == ["0000:00:1f.2", "0000:00:1f.3"]
    assert (folder / "0000:00:1f.2" / "config").read_bytes() == CONFIG
    assert (folder / "0000:00:1f.3" / "config").read_bytes() == CONFIG[:64]
    result = results["pc-a"]
    assert (result["rc"], result["stdout"], result["failed"]) == (0, f"--json --sysfs {folder} --extra", False)


def test_lspci_output_is_kept_as_a_dump(tmp_path):
    dump = "00:1f.2 SATA controller: Intel Corporation Device 1c02\n00: 86 80 02 1c"
    lspci = {"host": "pc-l", "source": "lspci", "program": ECHO, "collected": {"rc": 0, "stdout": dump, "stderr": ""}}
    results = collect(tmp_path, lspci)
    kept = tmp_path / "collected" / "pc-l" / "lspci-xxx.txt"
    assert kept.read_text() == dump + "\n"
    assert results["pc-l"]["stdout"] == f"--json --lspci {kept}"


# What a host gave | the failure its row shows
UNUSABLE = [
    pytest.param(
        sysfs_host("pc-b", {}, unreadable=["/sys/bus/pci/devices/0000:00:1f.0/config", "/sys/x/config"]),
        "the PCI configuration was not collected: only root may read /sys/bus/pci/devices/0000:00:1f.0/config, "
        "/sys/x/config (keep corvana_become true)",
        id="only-root-may-read",
    ),
    pytest.param(
        sysfs_host("pc-b", {"0000:00:1f.2": CONFIG}, errors=["/sys/bus/pci/devices/0000:00:1f.3/config: I/O error"]),
        "the PCI configuration was not collected: /sys/bus/pci/devices/0000:00:1f.3/config: I/O error",
        id="read-error",
    ),
    pytest.param(
        sysfs_host("pc-b", {"../../../outside": CONFIG}),
        "the PCI configuration was not collected: it could not be kept on the control machine: "
        "the host named a function '../../../outside', not one of bus 0",
        id="function-outside-bus-0",
    ),
    pytest.param(
        {
            "host": "pc-b",
            "source": "lspci",
            "program": ECHO,
            "collected": {
                "rc": 0,
                # lspci names the functions and says on its output that it shows no bytes.
                "stdout": "00:1f.2 SATA controller\n!!! Cannot show hex-dump of the config space",
                "stderr": "pcilib: Cannot open /x",
            },
        },
        "the PCI configuration was not collected: pcilib: Cannot open /x",
        id="lspci-cannot-read",
    ),
    pytest.param(
        {"host": "pc-b", "source": "lspci", "program": ECHO, "collected": {"rc": 2, "msg": "[Errno 2] No such file"}},
        "the PCI configuration was not collected: [Errno 2] No such file",
        id="no-lspci",
    ),
    pytest.param(
        {**sysfs_host("../pc-b", {"0000:00:1f.2": CONFIG})},
        "the PCI configuration was not collected: the host name '../pc-b' cannot name a folder",
        id="host-name-outside",
    ),
]


@pytest.mark.parametrize("host, failure", UNUSABLE)
def test_unusable_collections_fail_with_the_reason_and_write_nothing_outside(tmp_path, host, failure):
    results = collect(tmp_path, host)
    assert results[host["host"]] == {"failed": True, "msg": failure}
    written = sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file())
    assert written == [], written


def test_an_unreached_host_keeps_its_result_and_gets_an_empty_folder(tmp_path):
    unreached = {"unreachable": True, "changed": False, "msg": "Failed to connect to the host via ssh: refused"}
    reached = sysfs_host("pc-up", {"0000:00:1f.2": CONFIG})
    results = collect(
        tmp_path, {"host": "pc-down", "source": "sysfs", "program": ECHO, "collected": unreached}, reached
    )
    assert results["pc-down"] == unreached
    assert list((tmp_path / "collected" / "pc-down").iterdir()) == []
    assert results["pc-up"]["rc"] == 0
