"""The fonts Wine sees, chosen per program start: a fontconfig file that takes the machine's own
configuration and either adds Debian's Liberation fonts or hides them, so that a test shows both
cases on any machine, whatever is installed on it.

    env = {"FONTCONFIG_FILE": str(fontconfig_file(build_dir, "with-liberation"))}
    forget_liberation_fonts(windows, agent)   # before and after: see there
"""
from __future__ import annotations

import pathlib
import re

# fonts-liberation unpacked under the build tree by tools/setup.sh
LIBERATION = pathlib.Path("test-fonts") / "liberation" / "usr" / "share" / "fonts"
SETUPS = ("without-liberation", "with-liberation")
SYSTEM_FONT_FOLDERS = (pathlib.Path("/usr/share/fonts"), pathlib.Path("/usr/local/share/fonts"))


def liberation_folder(build_dir: pathlib.Path) -> pathlib.Path:
    return pathlib.Path(build_dir) / LIBERATION


def font_folders_without_liberation() -> list[pathlib.Path]:
    """The machine's font folders that hold font files themselves, Liberation's left out. Wine
    reads every file of the folders fontconfig names, whatever fontconfig's own rules select, so
    hiding fonts means not naming their folder."""
    folders = []
    for top in SYSTEM_FONT_FOLDERS:
        for folder in sorted(top.rglob("*")) if top.is_dir() else []:
            if not folder.is_dir() or "liberation" in folder.as_posix().lower():
                continue
            if any(child.is_file() for child in folder.iterdir()):
                folders.append(folder)
    return folders


def fontconfig_file(build_dir: pathlib.Path, setup: str) -> pathlib.Path:
    """A fontconfig file for `setup` (one of SETUPS), written under the build tree."""
    if setup not in SETUPS:
        raise ValueError(f"no font setup {setup!r}")
    folder = pathlib.Path(build_dir) / "test-fonts" / setup
    folder.mkdir(parents=True, exist_ok=True)
    if setup == "with-liberation":
        fonts = liberation_folder(build_dir)
        if not any(fonts.rglob("LiberationSans-Regular.ttf")):
            raise FileNotFoundError(f"no Liberation fonts under {fonts}: tools/setup.sh unpacks them there")
        # The machine's configuration as it is, and the Liberation fonts besides.
        body = f'  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>\n  <dir>{fonts}</dir>\n'
    else:
        # The machine's rules (conf.d), but only the font folders without Liberation: a folder
        # is searched with its subfolders, so each is named on its own.
        body = '  <include ignore_missing="yes">/etc/fonts/conf.d</include>\n'
        body += "".join(f"  <dir>{path}</dir>\n" for path in font_folders_without_liberation())
    config = folder / "fonts.conf"
    config.write_text(
        '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
        f"{body}  <cachedir>{folder / 'cache'}</cachedir>\n</fontconfig>\n",
        encoding="utf-8",
    )
    return config


# Where Wine lists the font files it found through fontconfig: (view, key as `reg query` reads it
# from a 64-bit program, key as the agent names it in that view).
FONT_KEYS = tuple(
    (
        view,
        rf"HKLM\Software\{node}Microsoft\{windows}\CurrentVersion\Fonts",
        rf"HKLM\Software\Microsoft\{windows}\CurrentVersion\Fonts",
    )
    for windows in ("Windows NT", "Windows")
    for view, node in (("64", ""), ("32", "Wow6432Node\\"))
) + (("64", r"HKCU\Software\Wine\Fonts\External Fonts", r"HKCU\Software\Wine\Fonts\External Fonts"),)
QUERIED_VALUE = re.compile(r"^ {4}(.+?) {4}REG_\w+ {4}(.*)$")


def forget_liberation_fonts(windows, agent) -> list[str]:
    """Wine writes every font file it found through fontconfig into the prefix's registry and
    loads the files listed there in every later process, whatever fontconfig says then: once a
    program has seen Liberation fonts, the whole prefix would. This removes the values that name
    Liberation font files (the test's own and any the machine has; Wine lists the machine's again
    in the next process that sees them) and returns their names."""
    forgotten = []
    for view, queried, key in FONT_KEYS:
        listing = windows.run64("reg", "query", queried)
        if listing.code != 0:
            continue  # no such key (32-bit Windows has no 32-bit view of its own)
        for line in listing.out.splitlines():
            value = QUERIED_VALUE.match(line)
            if value and pathlib.PureWindowsPath(value.group(2)).name.lower().startswith("liberation"):
                answer = agent("reg-delete", view, key, value.group(1))
                assert answer.ok, f"cannot delete {value.group(1)!r} of {queried}"
                forgotten.append(value.group(1))
    return forgotten
