"""corvana-check on this machine's own PCI tree, against what the kernel's files say about the
SMBus controller at 00:1f.3 (if there is one)."""
import os
import pathlib
import subprocess

SMBUS = pathlib.Path("/sys/bus/pci/devices/0000:00:1f.3")


def test_this_machines_pci_tree():
    run = subprocess.run([os.environ["CORVANA_CHECK"]], capture_output=True, text=True, timeout=60)
    lines = run.stdout.splitlines()
    print(run.stdout)
    assert "Source: /sys/bus/pci/devices" in lines, "the source line"
    bus0 = sorted(SMBUS.parent.glob("0000:00:*"))
    six_series = [
        f
        for f in bus0
        if (f / "vendor").read_text().strip() == "0x8086" and 0x1C00 <= int((f / "device").read_text(), 16) <= 0x1C5F
    ]
    if not bus0:
        assert run.returncode == 2, "exit code of a tree that shows no function"
        assert any(line.startswith("Could not check: the input shows no PCI device") for line in lines)
    elif not SMBUS.is_dir() and six_series:
        assert run.returncode == 2, f"exit code of a 6 Series function ({six_series[0].name}) without 00:1f.3"
    elif not SMBUS.is_dir():
        assert run.returncode == 0, "exit code without a device 00:1f.3"
        assert (
            f"Chipset: no device 00:1f.3 in /sys/bus/pci/devices; none of the {len(bus0)} functions shown on bus 0 "
            "is of an Intel 6 Series PCH (not an Intel 6 Series PCH)" in lines
        ), lines
    elif (SMBUS / "vendor").read_text().strip() + ":" + (SMBUS / "device").read_text().strip() != "0x8086:0x1c22":
        device = ":".join((SMBUS / f).read_text().strip().removeprefix("0x") for f in ("vendor", "device"))
        assert run.returncode == 0, f"exit code for SMBus controller {device}"
        assert f"Chipset: SMBus controller {device} (not an Intel 6 Series PCH)" in lines
    else:
        assert any(line.startswith("Chipset: SMBus controller 8086:1c22 (Intel 6 Series PCH)") for line in lines)
        assert run.returncode in (0, 1, 2)
    assert any(line.startswith(("Nothing to do", "Verdict: ", "Could not check: ")) for line in lines), "a conclusion"
