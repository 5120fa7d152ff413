"""The Wine toolkit's parts that need no Wine: its one table of Windows configurations as Python and
tools/bin/wine (sh) read it, Windows paths through drive Z:, the configuration ./dev run prepares,
and a session's end, which leaves no X server behind, also when interrupted."""
import contextlib
import os
import pathlib
import subprocess

import pytest

from tools.winekit import windows as winekit
from tools.winekit.dev import run_config
from tools.winekit.session import Session

# Each configuration's prefix folder under the build tree, its kind, and the loader that runs it.
EXPECTED = {
    "units": ("wineprefix", "win64", "/usr/lib/wine/wine64"),
    "win32": ("wine-win32", "win32", "/usr/lib/wine/wine"),
    "wow64": ("wine-wow64", "win64", "/usr/lib/wine/wine64"),
}


def test_the_table_holds_the_three_configurations():
    table = winekit.read_configurations()
    assert {name: (c.folder, c.arch) for name, c in table.items()} == {
        name: (folder, arch) for name, (folder, arch, _) in EXPECTED.items()
    }


@pytest.mark.parametrize(
    "line",
    ["units\twineprefix", "units\twineprefix\twin16", "units wineprefix win64", "win32\twine-win32\twin32"],
    ids=["two fields", "unknown arch", "spaces", "name twice"],
)
def test_a_malformed_table_line_is_refused_with_its_number(tmp_path, line):
    table = tmp_path / "windows.tsv"
    table.write_text(f"# comment\nwin32\twine-win32\twin32\n{line}\n")
    with pytest.raises(ValueError, match="line 3"):
        winekit.read_configurations(table)


@pytest.fixture
def fake_setarch(tmp_path):
    """A setarch first on PATH that shows what the wrapper would run, and in which prefix."""
    folder = tmp_path / "bin"
    folder.mkdir()
    script = folder / "setarch"
    script.write_text('#!/bin/sh\nprintf "%s|%s|%s|%s" "$WINEPREFIX" "$WINEARCH" "$DISPLAY" "$*"\n')
    script.chmod(0o755)
    return folder


@pytest.mark.parametrize("config", EXPECTED)
def test_the_wrapper_runs_the_configurations_loader_without_randomization(fake_setarch, tmp_path, config):
    folder, arch, loader = EXPECTED[config]
    env = dict(
        os.environ,
        PATH=f"{fake_setarch}:{os.environ['PATH']}",
        CORVANA_WINDOWS=config,
        CORVANA_BUILD_DIR=str(tmp_path),
        DISPLAY=":1",
        CORVANA_DISPLAY_wow64=":7",
    )
    done = subprocess.run([winekit.WINE, "x.exe", "a b"], env=env, capture_output=True, text=True, check=True)
    prefix, winearch, display, command = done.stdout.split("|")
    assert (prefix, winearch) == (str(tmp_path / folder), arch)
    assert display == (":7" if config == "wow64" else ":1"), "only wow64 has a display of its own here"
    assert command.split(" ")[1:4] == ["--addr-no-randomize", loader, "x.exe"]


def test_the_wrapper_refuses_a_configuration_the_table_lacks(fake_setarch, tmp_path):
    env = dict(os.environ, PATH=f"{fake_setarch}:{os.environ['PATH']}", CORVANA_WINDOWS="win16")
    env["CORVANA_BUILD_DIR"] = str(tmp_path)
    done = subprocess.run([winekit.WINE, "x.exe"], env=env, capture_output=True, text=True)
    assert done.returncode != 0 and done.stdout == ""
    assert "unknown Windows configuration 'win16'" in done.stderr


def test_a_path_goes_through_drive_z_without_starting_wine(tmp_path, monkeypatch):
    windows = winekit.Windows("win32", tmp_path)
    (windows.prefix / "dosdevices").mkdir(parents=True)
    (windows.prefix / "dosdevices" / "z:").symlink_to("/")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(winekit.Windows, "run", lambda *_, **__: pytest.fail("started Wine for a Z: path"))
    expected = "Z:" + str(tmp_path).replace("/", "\\") + "\\Corvana Port Check\\Pellory.exe"
    assert windows.win_path(tmp_path / "x" / ".." / "Corvana Port Check" / "Pellory.exe") == expected
    assert windows.win_path("Corvana Port Check/Pellory.exe") == expected


@pytest.mark.parametrize(
    "args, config",
    [
        ([], "wow64"),
        (["--windows", "32"], "win32"),
        (["--windows=32"], "win32"),
        (["--win", "32"], "win32"),
        (["--machine", "dump.txt", "--windows", "64", "--report"], "wow64"),
        (["--machine", "--windows"], "wow64"),
    ],
)
def test_dev_run_prepares_the_configuration_the_scanners_runner_uses(args, config):
    assert run_config(args) == config


def x_server_alive(pid: int) -> bool:
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


@pytest.mark.parametrize("interrupted", [False, True], ids=["ends", "interrupted"])
def test_a_session_ends_its_x_servers_on_every_way_out(tmp_path, monkeypatch, interrupted):
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("CORVANA_PRIVATE_DISPLAY", raising=False)
    monkeypatch.delenv("CORVANA_DISPLAY_wow64", raising=False)
    servers = []
    with pytest.raises(KeyboardInterrupt) if interrupted else contextlib.nullcontext():
        with Session(tmp_path) as session:
            shared = session.display(private=True)
            own = session.display(private=True, config="wow64")
            servers = [server.pid for server in session.x_servers]
            assert shared != own and os.environ["DISPLAY"] == shared and os.environ["CORVANA_DISPLAY_wow64"] == own
            for display in (shared, own):
                subprocess.run(["xdpyinfo"], env=dict(os.environ, DISPLAY=display), capture_output=True, check=True)
            if interrupted:
                raise KeyboardInterrupt
    assert len(servers) == 2 and not [pid for pid in servers if x_server_alive(pid)]
