"""./dev's own command line: asking for help is no error, a command it does not know is one. Neither
sets anything up, builds or takes the build tree's lock."""
import os
import subprocess

import pytest
from harness.places import ROOT

COMMANDS = ("./dev test", "./dev run", "./dev build", "./dev dist", "./dev bench", "./dev wine", "./dev format")


def dev(*args: str) -> subprocess.CompletedProcess:
    # A build tree that does not exist: nothing may be made in it.
    env = dict(os.environ, CORVANA_BUILD_DIR=str(ROOT / "build" / "dev-command-test-unused"))
    return subprocess.run([str(ROOT / "dev"), *args], capture_output=True, text=True, timeout=30, env=env, check=False)


@pytest.mark.parametrize("args", [(), ("help",), ("--help",), ("-h",)], ids=["nothing", "help", "--help", "-h"])
def test_help_lists_the_commands_and_succeeds(args):
    done = dev(*args)
    assert done.returncode == 0, f"./dev {' '.join(args)} exits with {done.returncode}: {done.stderr}"
    for command in COMMANDS:
        assert command in done.stdout, f"the help does not list {command}"
    assert not (ROOT / "build" / "dev-command-test-unused").exists(), "asking for help made a build tree"


def test_unknown_command_fails_and_shows_the_help_on_standard_error():
    done = dev("tset")
    assert done.returncode != 0
    assert "unknown command 'tset'" in done.stderr
    assert "./dev test" in done.stderr and done.stdout == ""
