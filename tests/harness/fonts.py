"""The fonts Wine sees, chosen per program start: a fontconfig file that takes the machine's own
configuration and either adds Debian's Liberation fonts or hides them, so that a test shows both
cases on any machine, whatever is installed on it.

    env = {"FONTCONFIG_FILE": str(fontconfig_file(build_dir, "with-liberation"))}
"""
from __future__ import annotations

import pathlib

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
        f"{body}  <cachedir>{folder / 'cache'}</cachedir>\n</fontconfig>\n", encoding="utf-8")
    return config
