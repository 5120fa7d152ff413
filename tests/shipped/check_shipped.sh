#!/usr/bin/env bash
# The shipped 32-bit programs (two GUI programs, one console program) link statically (only
# Windows system DLLs are imported), and the drivers are native images for their architecture that import only the kernel and the HAL.
set -euo pipefail
ship=$1   # the i686 build tree
fail=0
complain() { echo "FAIL: $*"; fail=1; }

# check_program EXE SUBSYSTEM (00000002 GUI, 00000003 console)
check_program() {
  local exe=$1 subsystem=$2 dump
  [ -f "$exe" ] || { complain "$exe was not built"; return; }
  dump=$(i686-w64-mingw32-objdump -p "$exe")
  grep -q 'file format pei-i386' <<<"$dump" || complain "$exe is not a 32-bit image"
  grep -q "Subsystem.*$subsystem" <<<"$dump" || complain "$exe is not of subsystem $subsystem"
  while read -r dll; do
    case "${dll,,}" in
      kernel32.dll|user32.dll|gdi32.dll|comctl32.dll|shell32.dll|advapi32.dll|ole32.dll|oleaut32.dll|msvcrt.dll) ;;
      *) complain "$exe imports $dll, which is not part of Windows" ;;
    esac
  done < <(sed -n 's/.*DLL Name: //p' <<<"$dump")
  echo "ok: $exe imports $(sed -n 's/.*DLL Name: //p' <<<"$dump" | tr '\n' ' ')"
}

check_driver() {
  local sys=$1 format=$2 objdump=$3 dump
  [ -f "$sys" ] || { complain "$sys was not built"; return; }
  dump=$($objdump -p "$sys")
  grep -q "file format $format" <<<"$dump" || complain "$sys is not $format"
  grep -q 'Subsystem.*00000001' <<<"$dump" || complain "$sys is not a native image"
  while read -r dll; do
    case "${dll,,}" in
      ntoskrnl.exe|hal.dll) ;;
      *) complain "$sys imports $dll" ;;
    esac
  done < <(sed -n 's/.*DLL Name: //p' <<<"$dump")
  echo "ok: $sys"
}

check_program "$ship/launcher/Pellory.exe" 00000002
check_program "$ship/scanner/Corvana.exe" 00000002
check_program "$ship/cli/corvana-check.exe" 00000003
check_driver "$ship/driver/hw/Vornak.sys" pei-i386 i686-w64-mingw32-objdump
check_driver "$ship/driver/hw/Vornak_X64.sys" pei-x86-64 x86_64-w64-mingw32-objdump
exit $fail
