"""The helpers every packaging script shares: the process runner (what a failing tool's error
carries), dist.py's command line (options over the environment, refusals with exit 64) and the PE
reader's machine and kind questions, on small made-up images."""

from __future__ import annotations

import pathlib
import struct

import pytest

from harness.places import PACKAGING
from packaging import dist, pe_image, processes

SHELL = "/bin/sh"


# ---- the process runner --------------------------------------------------------------------------


def test_checked_gives_the_standard_output_only():
    assert processes.checked([SHELL, "-c", "echo out; echo err >&2"]) == "out\n"


def test_a_failing_tool_says_its_status_and_all_it_wrote():
    with pytest.raises(processes.ToolFailed) as failed:
        processes.checked([SHELL, "-c", "echo progress; echo broken >&2; exit 3"])
    assert (failed.value.status, failed.value.said) == (3, "progress\nbroken\n")
    assert failed.value.command[0] == SHELL and "failed (exit 3)" in str(failed.value)


def test_run_never_raises_for_the_status_and_takes_paths_and_input(tmp_path):
    finished = processes.run([SHELL, "-c", 'cat; echo "$0" >&2; exit 5', tmp_path / "named"], input="given\n")
    assert (finished.status, finished.out, finished.err) == (5, "given\n", f"{tmp_path / 'named'}\n")


def test_binary_output_stays_bytes():
    data = bytes(range(256))
    assert processes.checked(["cat"], input=data, binary=True) == data


def test_shown_tool_writes_to_our_output_and_fails_with_its_status(capfd):
    processes.shown([SHELL, "-c", "echo visible"])
    assert capfd.readouterr().out == "visible\n"
    with pytest.raises(processes.ToolFailed) as failed:
        processes.shown([SHELL, "-c", "exit 7"])
    assert failed.value.status == 7


# ---- dist.py's command line ----------------------------------------------------------------------

ENVIRONMENT = {"CORVANA_BUILD_DIR": "/b", "CORVANA_SIGN_CERT": "env.p12", "CORVANA_SIGN_TIMESTAMP": ""}

# case | arguments | the options it gives (those named; the rest as without arguments)
ACCEPTED = [
    ("defaults", [], {"tree": pathlib.Path("/b/win32"), "out": pathlib.Path("/b/dist"), "cert": "env.p12"}),
    ("command-line-over-environment", ["--cert", "given.p12", "--tree", "/t"],
     {"cert": "given.p12", "tree": pathlib.Path("/t")}),
    ("value-after-equals", ["--out=/o", "--signed-drivers=back"],
     {"out": pathlib.Path("/o"), "signed_drivers": "back"}),
    ("flags", ["--test-signing", "--driver-submission"], {"test_signing": True, "submission": True}),
    ("no-flags", [], {"test_signing": False, "submission": False, "signed_drivers": "", "linux_program": ""}),
]  # fmt: skip


@pytest.mark.parametrize("arguments, expected", [c[1:] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_options_of_the_command_line_and_the_environment(arguments, expected):
    options = dist.parse_arguments(arguments, ENVIRONMENT)
    assert {name: getattr(options, name) for name in expected} == expected


def test_empty_variables_count_as_unset():
    options = dist.parse_arguments([], {"CORVANA_ROOT": "/src", "CORVANA_BUILD_DIR": "", "CORVANA_SIGN_CERT": ""})
    assert (options.root, options.tree, options.out, options.cert) == (
        pathlib.Path("/src"),
        pathlib.Path("/src/build/win32"),
        pathlib.Path("/src/build/dist"),
        "",
    )


@pytest.mark.parametrize("arguments", [["-h"], ["--help"], ["--cert", "x", "--help"], ["--help", "--unknown"]])
def test_help_asked_for(arguments):
    assert dist.parse_arguments(arguments, ENVIRONMENT) is None


# case | arguments | what the refusal says
REFUSED = [
    ("unknown-option", ["--signing-key", "x"], "unknown option '--signing-key'"),
    ("stray-word", ["release"], "unknown option 'release'"),
    ("abbreviated-option", ["--cer", "x.p12"], "unknown option '--cer'"),
    ("missing-value", ["--tree"], "--tree: expected one argument"),
    ("empty-value", ["--out", ""], "--out: needs a value"),
]


@pytest.mark.parametrize("arguments, said", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused_command_lines(arguments, said):
    with pytest.raises(dist.UsageError, match=said):
        dist.parse_arguments(arguments, ENVIRONMENT)


def test_a_refused_command_line_ends_with_64_and_the_usage(capsys):
    assert dist.main(["--signing-key", "x"]) == 64
    err = capsys.readouterr().err
    assert err.startswith("dist: unknown option '--signing-key'\n") and "--driver-submission" in err, err


# ---- the PE reader's machine questions -----------------------------------------------------------


def image(machine: int, subsystem: int) -> bytes:
    """The headers of a PE32 image without sections: MZ, its pointer to PE, the file header and the
    optional header with the subsystem."""
    data = bytearray(0x40 + 4 + 20 + 224)
    data[:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x40)
    data[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH12xHH", data, 0x44, machine, 0, 224, 0x0102)
    struct.pack_into("<H", data, 0x58, pe_image.PE32_MAGIC)
    struct.pack_into("<H", data, 0x58 + 68, subsystem)
    return bytes(data)


@pytest.mark.parametrize(
    "data, kind, i386",
    [
        (image(0x014C, 2), "014c/0002", True),
        (image(0x8664, 1), "8664/0001", False),
        (b"MSCF" + bytes(300), "not-pe", False),
    ],
    ids=["i386-windows", "amd64-native", "cabinet"],
)
def test_kind_and_machine_of_an_image(data, kind, i386):
    assert (pe_image.kind(data), pe_image.is_i386(data), pe_image.is_image(data)) == (kind, i386, kind != "not-pe")


@pytest.mark.parametrize(
    "machine, subsystem, kind", [("i386", "windows", "014c/0002"), ("amd64", "native", "8664/0001"),
                                 ("i386", "console", "014c/0003")]
)  # fmt: skip
def test_named_kind_is_what_the_header_of_such_an_image_gives(machine, subsystem, kind):
    assert pe_image.named_kind(machine, subsystem) == kind
    built = image(pe_image.machine_code(machine), pe_image.subsystem_code(subsystem))
    assert pe_image.kind(built) == kind


# Every module of the release's package, each of which tools/packaging runs.
MODULES = sorted(path.stem for path in pathlib.Path(dist.__file__).parent.glob("*.py") if path.stem != "__init__")
# The scripts with a command line, and what their usage names.
SCRIPTS = ["accepted_drivers", "collection", "deb", "dist", "identity", "pe_image", "signing"]


@pytest.mark.parametrize("module", MODULES)
def test_the_modules_find_the_package_from_anywhere(module, tmp_path):
    """Started by a program in another folder (NSIS runs the signing command, ./dev and CMake run
    the scripts), each module imports the package's other modules."""
    done = processes.run([*PACKAGING, module, "--help"], cwd=tmp_path)
    assert done.status == 0, f"{module}:\n{done.said}"
    if module in SCRIPTS:  # the help of the script itself
        assert f"{module}.py" in done.out or f"tools/packaging {module}" in done.out, done.out


@pytest.mark.parametrize("script", SCRIPTS)
def test_every_script_ends_a_wrong_command_line_with_64_and_its_usage(script, tmp_path):
    done = processes.run([*PACKAGING, script, "--no-such-option"], cwd=tmp_path)
    assert (done.status, done.out) == (64, ""), done.said
    assert done.err.startswith((f"usage: {script}.py", f"{script}: unknown option")), done.err
