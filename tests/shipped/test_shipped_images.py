"""The shipped images of the 32-bit tree, as the table of shipped files names them, and setup's
check DLL, which both installers carry: the programs are images of their machine and subsystem
that link statically, and the drivers are native images for their architecture that import only
the kernel and the HAL.

The programs and the check DLL import only KnownDLLs. Windows looks for any other DLL in the
program's own folder first, which may be a folder a user can write (the zip unpacked in
Downloads), and the imports are loaded before a line of the program runs, so a DLL planted there
would run with the administrator rights the program was started with. Not even a DLL a manifest
redirects to the side-by-side store counts (the launcher's Common Controls 6): the DLLs it
imports in turn are looked for in the program's folder too (Wine loads a planted uxtheme.dll that
way). The programs load every other DLL on use, from System32 only; so they hold no delay-load
imports either (the run-time's delay loader looks DLLs up by name), and each sets the process's
default DLL folders itself (SetDefaultDllDirectories, looked up by name since Windows 7 has it only
with an update)."""
import xml.etree.ElementTree as ElementTree

import pytest

from packaging import identity
from packaging import pe_image
from packaging import shipped

# The KnownDLLs that every Windows from 7 to 11 lists under
# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs, on 32-bit Windows and for
# 32-bit programs on 64-bit Windows (DLLs a later Windows dropped from the list, such as Windows
# 7's urlmon, wininet, lpk and usp10, or added to it, such as combase and gdiplus, are left out),
# and ntdll, which Windows maps into every process before it reads any import.
KNOWN_DLLS = {
    "advapi32.dll",
    "clbcatq.dll",
    "comdlg32.dll",
    "gdi32.dll",
    "imagehlp.dll",
    "imm32.dll",
    "kernel32.dll",
    "msctf.dll",
    "msvcrt.dll",
    "normaliz.dll",
    "nsi.dll",
    "ole32.dll",
    "oleaut32.dll",
    "psapi.dll",
    "rpcrt4.dll",
    "sechost.dll",
    "setupapi.dll",
    "shell32.dll",
    "shlwapi.dll",
    "user32.dll",
    "wldap32.dll",
    "ws2_32.dll",
    "ntdll.dll",
}
KERNEL_DLLS = {"ntoskrnl.exe", "hal.dll"}
IMAGES = [entry for entry in shipped.load() if entry.is_image]
# What runs as an administrator's code on a user's machine: the programs and setup's check DLL.
SETUP_CHECK = "setupcheck/CorvanaSetupCheck.dll"
USER_MODE = [e.path for e in IMAGES if e.subsystem != "native"] + [SETUP_CHECK]
# The manifest each keeps: the scanner asks for administrator rights and keeps the look of the
# classic controls; the launcher gets Common Controls 6 through its manifest (now loaded on use).
# path, requested execution level (None: none asked), Common Controls 6
MANIFESTS = [
    (f"scanner/{identity.SCANNER_PROGRAM}", "requireAdministrator", False),
    (f"launcher/{identity.LAUNCHER_PROGRAM}", None, True),
    (f"cli/{identity.CHECK_PROGRAM}", "asInvoker", False),
]
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
# System libraries a program loads only once it needs them, so that a start that does not need
# them never pays for loading them: the scanner's picture loader comes with the warning animation,
# and the OLE libraries under it, which a machine that needs no check never shows; the shell with
# a link, which it never shows.
LOADED_ON_USE = [(identity.SCANNER_PROGRAM, library) for library in ("ole32.dll", "oleaut32.dll", "shell32.dll")]


@pytest.mark.parametrize("entry", IMAGES, ids=[e.name for e in IMAGES])
def test_image_kind_and_imports(entry, root, tree):
    path = entry.source(root, tree)
    assert path.is_file(), f"{path} was not built"
    data = path.read_bytes()
    found = pe_image.headers(data)
    assert (found.machine_name, found.subsystem_name) == (entry.machine, entry.subsystem)
    imported = pe_image.imports(data)
    print(f"{entry.name} imports {' '.join(imported)}")
    assert imported, "an image that imports nothing was not linked as ours"
    if entry.subsystem == "native":
        assert [dll for dll in imported if dll.lower() not in KERNEL_DLLS] == [], "imports outside the kernel"


@pytest.mark.parametrize("path", USER_MODE)
def test_imports_only_known_dlls(path, tree):
    image = tree / path
    assert image.is_file(), f"{image} was not built"
    data = image.read_bytes()
    imported = pe_image.imports(data)
    print(f"{path} imports {' '.join(imported)}")
    assert "kernel32.dll" in [dll.lower() for dll in imported], "the import table was read"
    assert [dll for dll in imported if dll.lower() not in KNOWN_DLLS] == [], "imports a DLL Windows looks for beside it"
    assert pe_image.delay_imports(data) == [], "loads DLLs by name through the delay loader"
    assert b"SetDefaultDllDirectories\0" in data, "never restricts where the process loads DLLs from"


def manifest_facts(data: bytes) -> tuple[str | None, bool]:
    """The requested execution level and whether Common Controls 6 is a dependency."""
    text = pe_image.manifest(data)
    assert text is not None, "no manifest"
    root = ElementTree.fromstring(text)
    level = root.find(f".//{ASM_V3}requestedExecutionLevel")
    common_controls = any(
        identity.get("name") == "Microsoft.Windows.Common-Controls" and identity.get("version", "").startswith("6.")
        for identity in root.iter(f"{ASM_V1}assemblyIdentity")
    )
    return (level.get("level") if level is not None else None), common_controls


@pytest.mark.parametrize("path, level, common_controls", MANIFESTS, ids=[m[0] for m in MANIFESTS])
def test_manifest(path, level, common_controls, tree):
    assert manifest_facts((tree / path).read_bytes()) == (level, common_controls)


@pytest.mark.parametrize("name, dll", LOADED_ON_USE, ids=[f"{n}-{d}" for n, d in LOADED_ON_USE])
def test_libraries_loaded_on_use_are_not_imported(name, dll, root, tree):
    entry = next(e for e in IMAGES if e.name == name)
    imported = [found.lower() for found in pe_image.imports(entry.source(root, tree).read_bytes())]
    assert "kernel32.dll" in imported, f"{name}: the import table was read"
    assert dll not in imported, f"{name} imports {dll}, which loads it at every start"
