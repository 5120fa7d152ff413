"""The shipped images of the 32-bit tree, as the table of shipped files names them: the programs
are images of their machine and subsystem that link statically (only Windows system DLLs are
imported), and the drivers are native images for their architecture that import only the kernel
and the HAL."""
import pytest

import pe_image
import shipped

SYSTEM_DLLS = {
    "kernel32.dll",
    "user32.dll",
    "gdi32.dll",
    "comctl32.dll",
    "shell32.dll",
    "advapi32.dll",
    "ole32.dll",
    "oleaut32.dll",
    "msvcrt.dll",
}
KERNEL_DLLS = {"ntoskrnl.exe", "hal.dll"}
IMAGES = [entry for entry in shipped.load() if entry.is_image]
# System libraries a program loads only once it needs them, so that a start that does not need
# them never pays for loading them: the scanner's picture loader comes with the warning animation,
# and the OLE libraries under it, which a machine that needs no check never shows; the shell with
# a link, which it never shows.
LOADED_ON_USE = [("Corvana.exe", "ole32.dll"), ("Corvana.exe", "oleaut32.dll"), ("Corvana.exe", "shell32.dll")]


@pytest.mark.parametrize("entry", IMAGES, ids=[e.name for e in IMAGES])
def test_image_kind_and_imports(entry, root, tree):
    path = entry.source(root, tree)
    assert path.is_file(), f"{path} was not built"
    data = path.read_bytes()
    found = pe_image.headers(data)
    assert (found.machine_name, found.subsystem_name) == (entry.machine, entry.subsystem)
    allowed = KERNEL_DLLS if entry.subsystem == "native" else SYSTEM_DLLS
    imported = pe_image.imports(data)
    print(f"{entry.name} imports {' '.join(imported)}")
    assert imported, "an image that imports nothing was not linked as ours"
    assert [dll for dll in imported if dll.lower() not in allowed] == [], "imports outside the system"


@pytest.mark.parametrize("name, dll", LOADED_ON_USE, ids=[f"{n}-{d}" for n, d in LOADED_ON_USE])
def test_libraries_loaded_on_use_are_not_imported(name, dll, root, tree):
    entry = next(e for e in IMAGES if e.name == name)
    imported = [found.lower() for found in pe_image.imports(entry.source(root, tree).read_bytes())]
    assert "kernel32.dll" in imported, f"{name}: the import table was read"
    assert dll not in imported, f"{name} imports {dll}, which loads it at every start"
