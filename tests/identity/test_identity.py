"""The identity table and its readers: texts built from earlier ones, the kinds, the refusals of a
table that would give wrong names, and the C/C++ header and NSIS include written from it."""
from __future__ import annotations

import os
import pathlib
import subprocess

import pytest

from harness.places import PACKAGING
from packaging import identity, shipped

HEADER = os.environ.get("CORVANA_IDENTITY_HEADER")


def table(tmp_path: pathlib.Path, *lines: str) -> pathlib.Path:
    path = tmp_path / "identity.tsv"
    path.write_text("# a comment\n\n" + "".join(line + "\n" for line in lines), encoding="utf-8")
    return path


def test_texts_refer_to_earlier_ones_and_each_kind_reads_as_its_type(tmp_path):
    entries = identity.load(
        table(
            tmp_path,
            "service\ttext\tVornak_9",
            "device\ttext\t" + r"\\.\{service}",
            "marker\tascii\tMark:v1",
            "slots\tnumber\t4",
            "fail\tlist\ta, b-c ,d",
        )
    )
    assert {e.name: e.value for e in entries} == {
        "service": "Vornak_9",
        "device": r"\\.\Vornak_9",
        "marker": "Mark:v1",
        "slots": 4,
        "fail": ("a", "b-c", "d"),
    }


# (table lines, the faulty one counted from 1, what the refusal says)
@pytest.mark.parametrize(
    "lines, faulty, fault",
    [
        (["service\ttext"], 1, "2 fields"),
        (["service\ttext\tA\textra"], 1, "4 fields"),
        (["Service\ttext\tA"], 1, "not a new lower-case name"),
        (["service\ttext\tA", "service\ttext\tB"], 2, "not a new lower-case name"),
        (["service\twide\tA"], 1, "kind 'wide'"),
        (["slots\tnumber\tfour"], 1, "not a number"),
        (["device\ttext\t" + r"\\.\{service}", "service\ttext\tA"], 1, "{service} names no earlier text"),
        (["slots\tnumber\t4", "path\ttext\t{slots}"], 2, "{slots} names no earlier text"),
        (['quoted\ttext\tsay "hi"'], 1, "cannot be written as a C string"),
        (["marker\tascii\tMärker"], 1, "cannot be written as a C string"),
    ],
)
def test_a_table_that_would_give_wrong_names_is_refused_with_its_line(tmp_path, lines, faulty, fault):
    with pytest.raises(identity.IdentityError) as raised:
        identity.load(table(tmp_path, *lines))
    # Two lines (a comment, an empty one) come before the given ones.
    assert str(raised.value).startswith(f"identity.tsv:{2 + faulty}: "), str(raised.value)
    assert fault in str(raised.value)


def test_header_writes_c_literals_with_their_backslashes_escaped(tmp_path):
    entries = identity.load(
        table(
            tmp_path, "device\ttext\t" + r"\\.\Vornak", "marker\tascii\tMark:v1", "slots\tnumber\t4", "fail\tlist\ta,b"
        )
    )
    lines = identity.header_text(entries).splitlines()
    assert r'#define CORVANA_DEVICE L"\\\\.\\Vornak"' in lines
    assert '#define CORVANA_MARKER "Mark:v1"' in lines
    assert "#define CORVANA_SLOTS 4" in lines
    assert not any("CORVANA_FAIL" in line for line in lines), "a list has no C form"


def test_nsis_include_keeps_backslashes_and_escapes_the_variable_sign(tmp_path):
    entries = identity.load(
        table(tmp_path, "key\ttext\t" + r"SOFTWARE\Run", "price\ttext\t$5", "code\tnumber\t32", "fail\tlist\ta,b")
    )
    assert identity.nsis_text(entries).splitlines()[1:] == [
        r'!define CORVANA_KEY "SOFTWARE\Run"',
        '!define CORVANA_PRICE "$$5"',
        "!define CORVANA_CODE 32",
        '!define CORVANA_FAIL "a,b"',
    ]


def test_cmake_variables_read_back_as_the_table_says(tmp_path):
    """CMake itself reads the written file: backslashes stay, a list becomes a CMake list."""
    entries = identity.load(
        table(tmp_path, "path\ttext\t" + r"\SystemRoot\drivers\V.sys", "code\tnumber\t32", "fail\tlist\ta,b")
    )
    (tmp_path / "names.cmake").write_text(identity.cmake_text(entries))
    script = tmp_path / "print.cmake"
    script.write_text(
        'include("${CMAKE_CURRENT_LIST_DIR}/names.cmake")\n'
        "list(LENGTH CORVANA_FAIL fails)\n"
        'message(STATUS "${CORVANA_PATH}|${CORVANA_CODE}|${fails}")\n'
    )
    done = subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == r"-- \SystemRoot\drivers\V.sys|32|2", done.stdout


def test_python_names_are_the_tables_in_upper_case():
    for entry in identity.ENTRIES:
        assert getattr(identity, entry.constant) == entry.value
    assert identity.DRIVER_IMAGE_PATH.endswith("\\" + identity.DRIVER_COPY_NAME)
    assert identity.USER_DEVICE_PATH == "\\\\.\\" + identity.SERVICE_NAME


def test_the_constants_written_out_are_the_tables_and_no_others():
    """identity.py's constants are written out for grep and flake8: rewriting them from the table
    changes nothing, so none is stale, missing or left over from a removed row."""
    module = pathlib.Path(identity.__file__).read_text(encoding="utf-8")
    assert identity.python_text(identity.ENTRIES, module) == module, "run: tools/packaging identity python"


def test_rewriting_the_constants_keeps_the_rest_of_the_module(tmp_path):
    entries = identity.load(
        table(tmp_path, "x\tascii\tv", "path\ttext\tC:\\{x}", "count\tnumber\t7", "one\tlist\ta", "two\tlist\ta, b")
    )
    module = "head\n# BEGIN NAMES\nSTALE = 1\n# END NAMES\ntail\n"
    assert identity.python_text(entries, module) == (
        "head\n# BEGIN NAMES\n"
        'X = "v"\nPATH = "C:\\\\v"\nCOUNT = 7\nONE = ("a",)\nTWO = ("a", "b")\n'
        "# END NAMES\ntail\n"
    )
    with pytest.raises(identity.IdentityError):
        identity.python_text(entries, "no markers\n")


def test_the_programs_named_are_top_level_programs_of_the_release():
    kinds = {entry.name: entry.subsystem for entry in shipped.load()}
    programs = {
        identity.SCANNER_PROGRAM: "windows",
        identity.LAUNCHER_PROGRAM: "windows",
        identity.CHECK_PROGRAM: "console",
    }
    assert {name: kinds.get(name) for name in programs} == programs, "each program is shipped at the top, as named"


def shipped_table(tmp_path: pathlib.Path, *lines: str) -> pathlib.Path:
    path = tmp_path / "shipped-files.tsv"
    path.write_text("# {not_a_name} in a comment\n" + "".join(line + "\n" for line in lines), encoding="utf-8")
    return path


def test_the_shipped_table_takes_the_programs_names_from_identity(tmp_path):
    (entry,) = shipped.load(
        shipped_table(
            tmp_path, "{check_program}\ttree\tcli/{check_program}\ti386\tconsole\tyes\t-\t{product_name} check"
        )
    )
    assert (entry.name, entry.path, entry.shortcut) == ("corvana-check.exe", "cli/corvana-check.exe", "Corvana check")


@pytest.mark.parametrize("reference", ["{no_such_name}", "{accepted_driver_slots}", "{fleet_fail_statuses}"])
def test_the_shipped_table_refuses_what_is_no_text_of_identity(tmp_path, reference):
    with pytest.raises(ValueError, match=r"shipped-files.tsv:2: .* is no text of identity.tsv"):
        shipped.load(shipped_table(tmp_path, f"{reference}\tsource\tx\t-\t-\tno\t-"))


def test_the_shipped_table_writes_no_program_or_driver_name_itself():
    names = [identity.SCANNER_PROGRAM, identity.LAUNCHER_PROGRAM, identity.CHECK_PROGRAM]
    names += [identity.DRIVER_FILE_X86, identity.DRIVER_FILE_X64]
    rows = [line for line in shipped.TABLE.read_text(encoding="utf-8").splitlines() if not line.startswith("#")]
    assert [name for name in names if any(name in row for row in rows)] == []


def test_cmake_reads_the_shipped_table_through_the_loader():
    done = subprocess.run([*PACKAGING, "shipped", "table"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [f"{e.name}\t{e.root}\t{e.path}" for e in shipped.load()]


def test_an_unchanged_file_is_left_as_it_is(tmp_path):
    out = tmp_path / "generated" / "CorvanaIdentity.h"
    command = [*PACKAGING, "identity", "header", str(out)]
    subprocess.run(command, check=True)
    os.utime(out, (1_000_000, 1_000_000))
    subprocess.run(command, check=True)
    assert out.stat().st_mtime == 1_000_000, "an unchanged header was written again (everything rebuilds)"
    assert out.read_text() == identity.header_text(identity.ENTRIES)


@pytest.mark.skipif(not HEADER, reason="CORVANA_IDENTITY_HEADER names the build tree's header (ctest sets it)")
def test_the_build_tree_was_built_with_the_tables_names():
    assert pathlib.Path(HEADER).read_text() == identity.header_text(identity.ENTRIES)


@pytest.mark.parametrize("args", [["json", "out"], ["header"], ["python", "out"]], ids=" ".join)
def test_usage_errors_end_with_64(args):
    done = subprocess.run([*PACKAGING, "identity", *args], capture_output=True, text=True)
    usage = "usage: identity.py header|nsis|cmake OUT | identity.py python"
    assert (done.returncode, done.stderr.splitlines()[0]) == (64, usage)
