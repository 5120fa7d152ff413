"""Every tracked Python file is in the house style: formatted by black and clean under flake8, with
the settings of pyproject.toml and .flake8 (`./dev format` applies black)."""

import os
import re
import subprocess

import pytest


@pytest.fixture(scope="module")
def python_files(root) -> list[str]:
    files = subprocess.run(
        ["git", "ls-files", "*.py"], cwd=root, capture_output=True, text=True, check=True
    ).stdout.split()
    assert files, f"no Python files found under {root}"
    return files


def test_python_follows_black(root, python_files):
    black = os.environ.get("CORVANA_BLACK", "black")
    checked = subprocess.run([black, "--check", *python_files], cwd=root, capture_output=True, text=True)
    unformatted = sorted(re.findall(r"^would reformat (.+)$", checked.stderr, re.M))
    assert (checked.returncode, unformatted) == (
        0,
        [],
    ), f"not formatted by black (./dev format fixes it):\n{checked.stderr}"


def test_python_passes_flake8(root, python_files):
    flake8 = os.environ.get("CORVANA_FLAKE8", "flake8")
    checked = subprocess.run([flake8, *python_files], cwd=root, capture_output=True, text=True)
    assert (checked.returncode, checked.stdout, checked.stderr) == (
        0,
        "",
        "",
    ), f"flake8 finds:\n{checked.stdout}{checked.stderr}"
