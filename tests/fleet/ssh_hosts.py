"""Test hosts for the fleet playbook, reached over real SSH: each one a network namespace of this
machine running Debian's sshd on the namespace's own loopback address, with a user who becomes
root through sudo, and a mount namespace in which it sees its own machine:

  - /sys/bus/pci/devices holds the bus-0 functions of a machine dump, each a folder
    "0000:00:DD.F" with its "config" file, readable by root only (the kernel shows an ordinary
    user no more than the first 64 bytes);
  - /etc, /usr and /var are overlays whose changes live in memory, so a package installed there,
    the user and the sudo rule stay inside the host and end with it;
  - /run and /home are empty memory file systems, the host name is the host's own.

A host may also be down: its namespace exists, no sshd listens.

The control machine reaches a host through its namespace: ssh's ProxyCommand runs netcat inside
the namespace against 127.0.0.1:22 there (hosts.proxy(name)), so the connections stay on loopback
addresses and no network outside the namespaces is made.

    with SshHosts(folder, [HostSetup("pc-a", dump), HostSetup("pc-b", None, sshd=False)]) as hosts:
        hosts.proxy("pc-a"), hosts.key, USER

Needs root (ip netns, mount). The hosts end with the block: their sshd and every process in their
namespaces are ended by process id, and the namespaces deleted."""
from __future__ import annotations

import dataclasses
import os
import pathlib
import shutil
import signal
import subprocess
import time

from harness.dumps import leading_bytes, read_dump

USER = "fleet-admin"


def why_hosts_cannot_run() -> str | None:
    """Why this machine cannot make the test hosts, or None."""
    if os.geteuid() != 0:
        return "the SSH test hosts need root (network and mount namespaces)"
    for program in ("ip", "unshare", "/usr/sbin/sshd", "sudo", "ssh-keygen", "useradd", "nc"):
        if not shutil.which(program):
            return f"the SSH test hosts need {program} (tools/setup.sh installs openssh-server, sudo and netcat)"
    probe = f"corvana-probe-{os.getpid()}"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return f"this machine allows no network namespaces (ip netns add: {made.stderr.strip()})"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def config_spaces(dump: pathlib.Path) -> dict[str, bytes]:
    """The configuration bytes of the bus-0 functions of an `lspci -xxx` dump, by "DD.F", as far as
    the dump shows them without a gap."""
    return {f"{device:02x}.{function}": leading_bytes(space) for (device, function), space in read_dump(dump).items()}


def attributes(space: bytes) -> dict[str, str]:
    """The kernel's files beside "config" that lspci reads before the configuration bytes."""

    def word(offset: int) -> int:
        return int.from_bytes(space[offset : offset + 2], "little")

    return {
        "vendor": f"0x{word(0):04x}\n",
        "device": f"0x{word(2):04x}\n",
        "class": f"0x{int.from_bytes(space[9:12], 'little'):06x}\n",
        "revision": f"0x{space[8]:02x}\n",
        "subsystem_vendor": f"0x{word(0x2c):04x}\n",
        "subsystem_device": f"0x{word(0x2e):04x}\n",
        "irq": "0\n",
        "resource": "0x0000000000000000 0x0000000000000000 0x0000000000000000\n" * 17,
    }


@dataclasses.dataclass(frozen=True)
class HostSetup:
    name: str
    dump: pathlib.Path | None  # the machine the host sees; None: no PCI functions at all
    sshd: bool = True  # False: the host is up, its sshd is down


# What the host runs in its own namespaces before its sshd takes over the process.
HOST_SCRIPT = r"""
set -eu
home=$1 name=$2 user=$3
mount -t tmpfs -o mode=0755 corvana-host "$home/rw"
for tree in etc usr var; do
  mkdir -p "$home/rw/$tree/upper" "$home/rw/$tree/work"
  mount -t overlay overlay -o "lowerdir=/$tree,upperdir=$home/rw/$tree/upper,workdir=$home/rw/$tree/work" "/$tree"
done
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -m 0755 /run/sshd
mount -t tmpfs -o mode=0755 tmpfs /home
mount -t tmpfs -o mode=0755 tmpfs /sys/bus/pci/devices
cp -a "$home/pci/." /sys/bus/pci/devices/
hostname "$name"
printf '127.0.1.1 %s\n' "$name" >>/etc/hosts
useradd --create-home --shell /bin/bash --password '*' "$user"
install -d -m 0700 -o "$user" -g "$user" "/home/$user/.ssh"
install -m 0600 -o "$user" -g "$user" "$home/../client_key.pub" "/home/$user/.ssh/authorized_keys"
printf '%s ALL=(ALL) NOPASSWD: ALL\n' "$user" >"/etc/sudoers.d/$user"
chmod 0440 "/etc/sudoers.d/$user"
exec /usr/sbin/sshd -D -e -f "$home/sshd_config"
"""

SSHD_CONFIG = """\
ListenAddress 127.0.0.1
Port 22
HostKey {folder}/host_key
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile .ssh/authorized_keys
AllowUsers {user}
Subsystem sftp internal-sftp
"""


class SshHosts:
    def __init__(self, folder: pathlib.Path, setups: list[HostSetup]):
        self.folder, self.setups = folder, setups
        tag = os.getpid()
        self.prefix = f"corvana-{tag}"
        self.key = folder / "client_key"
        self.namespaces: dict[str, str] = {}
        self.servers: dict[str, subprocess.Popen] = {}

    def __enter__(self) -> "SshHosts":
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_) -> None:
        self.stop()

    def proxy(self, name: str) -> str:
        """The ProxyCommand that reaches the host's sshd, inside its namespace."""
        return f"ip netns exec {self.namespaces[name]} nc 127.0.0.1 22"

    def log(self, name: str) -> str:
        path = self.folder / name / "sshd.log"
        return path.read_text(errors="replace") if path.exists() else "(no sshd log)"

    def start(self) -> None:
        self.folder.mkdir(parents=True, exist_ok=True)
        for key in (self.key, self.folder / "host_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(key)], check=True)
        for index, setup in enumerate(self.setups):
            self.start_host(index, setup)
        for setup in self.setups:
            if setup.sshd:
                self.wait_for_sshd(setup.name)

    def start_host(self, index: int, setup: HostSetup) -> None:
        namespace = f"{self.prefix}-{index}"
        run(["ip", "netns", "add", namespace])
        self.namespaces[setup.name] = namespace
        run(["ip", "-n", namespace, "link", "set", "lo", "up"])
        if not setup.sshd:
            return

        home = self.folder / setup.name
        (home / "rw").mkdir(parents=True)
        pci = home / "pci"
        pci.mkdir()
        for function, space in (config_spaces(setup.dump) if setup.dump else {}).items():
            device = pci / f"0000:00:{function}"
            device.mkdir()
            (device / "config").write_bytes(space)
            (device / "config").chmod(0o600)
            for attribute, text in attributes(space).items():
                (device / attribute).write_text(text)
        (home / "sshd_config").write_text(SSHD_CONFIG.format(folder=self.folder, user=USER))
        with (home / "sshd.log").open("wb") as log:
            self.servers[setup.name] = subprocess.Popen(
                [
                    "ip",
                    "netns",
                    "exec",
                    namespace,
                    "unshare",
                    "--mount",
                    "--uts",
                    "--propagation",
                    "private",
                    "sh",
                    "-c",
                    HOST_SCRIPT,
                    "host",
                    str(home),
                    setup.name,
                    USER,
                ],
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
            )

    def wait_for_sshd(self, name: str) -> None:
        server = self.servers[name]
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if server.poll() is not None:
                raise RuntimeError(f"the sshd of {name} ended with {server.returncode}:\n{self.log(name)}")
            # The server's greeting, read through the same way ssh takes.
            greeting = subprocess.run(
                ["ip", "netns", "exec", self.namespaces[name], "nc", "-w", "1", "127.0.0.1", "22"],
                stdin=subprocess.DEVNULL,
                capture_output=True,
                timeout=10,
            )
            if greeting.stdout.startswith(b"SSH-"):
                return
            time.sleep(0.1)
        raise RuntimeError(f"the sshd of {name} does not answer on 127.0.0.1:22 of its namespace:\n{self.log(name)}")

    def stop(self) -> None:
        for server in self.servers.values():
            if server.poll() is None:
                server.terminate()
        for server in self.servers.values():
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        # What the sessions left running in a namespace (sudo, the check) ends with it.
        for namespace in self.namespaces.values():
            pids = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for namespace in self.namespaces.values():
            subprocess.run(["ip", "netns", "del", namespace], capture_output=True)
        self.namespaces, self.servers = {}, {}


def run(command: list[str]) -> None:
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
