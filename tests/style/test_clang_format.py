"""Every tracked C and C++ source is in the house style of .clang-format (`./dev format` applies it)."""
import os
import re
import subprocess


def test_sources_follow_clang_format(root):
    files = subprocess.run(
        ["git", "ls-files", "*.c", "*.cpp", "*.h"], cwd=root, capture_output=True, text=True, check=True
    ).stdout.split()
    assert files, f"no sources found under {root}"
    clang_format = os.environ.get("CORVANA_CLANG_FORMAT", "clang-format")
    # One run for all files: each place that is not in the style is an error naming its file.
    checked = subprocess.run([clang_format, "--dry-run", "-Werror", *files], cwd=root, capture_output=True, text=True)
    unformatted = sorted({m.group(1) for m in re.finditer(r"^(.+?):\d+:\d+: error:", checked.stderr, re.M)})
    assert (checked.returncode, unformatted) == (0, []), "not in the house style (./dev format fixes it)"
