"""The NSIS setup of a release, made by makensis from Corvana.nsi and the release folder.

    nsis.build_installer(entries, folder, installer, version, check, signer, work)

Corvana.nsi takes the release's files from an include written here from the one list of shipped
files (payload_include), the product's names from identity.py's include, and the installers'
check (setupcheck/) as prepared for the release; with a signer, NSIS signs the installer and the
uninstaller it writes through signing.py's command.
"""
from __future__ import annotations

import os
import pathlib

from . import identity, msi, processes, shipped
from .command import Failure

HERE = pathlib.Path(__file__).resolve().parent


def nsis_string(text: str) -> str:
    if '"' in text:
        raise Failure(f"cannot name {text} in the installer")
    return '"' + text.replace("$", "$$") + '"'


def payload_include(entries: list[shipped.ShippedFile]) -> str:
    """The installer's file list: PayloadFiles runs ACTION with each file's subfolder ("" or
    "\\sub", as NSIS writes paths) and name, PayloadFolders with each subfolder, deepest first, so
    that removing them in that order can empty each before its parent, and PayloadShortcuts with
    the name of each Start menu shortcut and the file it opens ("\\Pellory.exe")."""
    lines = [
        "; The release's files, from packaging/shipped-files.tsv. Written by packaging/nsis.py.",
        "!macro PayloadFiles ACTION",
    ]
    folders = set()
    for entry in entries:
        sub = "\\" + entry.folder.replace("/", "\\") if entry.folder else ""
        lines.append(f"  !insertmacro ${{ACTION}} {nsis_string(sub)} {nsis_string(entry.basename)}")
        parts = entry.folder.split("/") if entry.folder else []
        folders.update("\\" + "\\".join(parts[:depth]) for depth in range(1, len(parts) + 1))
    lines += ["!macroend", "!macro PayloadFolders ACTION"]
    for sub in sorted(folders, key=lambda f: (-f.count("\\"), f)):
        lines.append(f"  !insertmacro ${{ACTION}} {nsis_string(sub)}")
    lines += ["!macroend", "!macro PayloadShortcuts ACTION"]
    for entry in entries:
        if entry.shortcut:
            target = "\\" + entry.name.replace("/", "\\")
            lines.append(f"  !insertmacro ${{ACTION}} {nsis_string(entry.shortcut)} {nsis_string(target)}")
    lines.append("!macroend")
    return "\n".join(lines) + "\n"


def build_installer(entries, folder, installer, version, check, signer, work) -> None:
    include = work / "payload-files.nsh"
    include.write_text(payload_include(entries))
    names = work / "identity.nsh"
    names.write_text(identity.nsis_text(identity.ENTRIES))
    defines = [
        f"-DPAYLOAD={folder.resolve()}",
        f"-DOUTFILE={installer.resolve()}",
        f"-DVERSION={version}",
        f"-DPAYLOAD_FILES={include.resolve()}",
        f"-DSETUP_CHECK={check.resolve()}",
        f"-DPACKAGE_UPGRADE_CODE={msi.guid(msi.UPGRADE_CODE)}",
        f"-DIDENTITY={names.resolve()}",
    ]
    environment = dict(os.environ)
    if signer:
        # NSIS signs the installer and the uninstaller it writes through this command.
        defines.append(f"-DSIGN_COMMAND={signer.command()}")
        environment.update(signer.environment())
    processes.shown(["makensis", "-V2", *defines, HERE / "Corvana.nsi"], env=environment)
