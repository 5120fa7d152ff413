#!/usr/bin/env bash
# Builds the release of the shipped 32-bit programs: a folder laid out as the installed program,
# a zip of that folder and the installer made from it by Corvana.nsi.
#
#   packaging/dist.sh [--tree DIR] [--out DIR]
#     --tree DIR  the shipped build tree (default: $CORVANA_BUILD_DIR/win32)
#     --out DIR   where the release goes (default: $CORVANA_BUILD_DIR/dist)
#
# `./dev dist` builds the trees and then runs this script.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=${CORVANA_ROOT:-$(dirname "$here")}
build=${CORVANA_BUILD_DIR:-$root/build}
tree=$build/win32
out=$build/dist

usage() { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; }
fail() { printf 'dist: %s\n' "$*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case $1 in
    --tree) [ $# -ge 2 ] || { usage; exit 2; }; tree=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || { usage; exit 2; }; out=$2; shift 2 ;;
    *) usage; exit 2 ;;
  esac
done

# The release version is the project's (CMakeLists.txt), written into every build tree.
version=$(cat "$tree/release-version.txt" 2>/dev/null) || fail "no release version in $tree (is the tree $tree configured?)"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "malformed release version '$version' in $tree/release-version.txt"
name=Corvana-$version
folder=$out/$name
zipfile=$out/$name.zip
installer=$out/$name-setup.exe

# What ships, by its place in the build tree or the sources; every name here is also in the
# file list of Corvana.nsi.
launcher=$tree/launcher/Pellory.exe
scanner=$tree/scanner/Corvana.exe
check_tool=$tree/cli/corvana-check.exe
driver_x86=$tree/driver/hw/Vornak.sys
driver_x64=$tree/driver/hw/Vornak_X64.sys
images=(Main.bmp CloseButton_default.bmp CloseButton_down.bmp CloseButton_over.bmp)

# ---- checks on the inputs, before anything is written ---------------------------------------
for f in "$launcher" "$scanner" "$check_tool" "$driver_x86" "$driver_x64"; do
  [ -f "$f" ] || fail "missing $f (is the tree $tree built?)"
done
for image in "${images[@]}"; do
  [ -f "$root/scanner/image/$image" ] || fail "missing skin image $root/scanner/image/$image"
done

# Machine and subsystem fields of a PE image's headers, as "MACHINE/SUBSYSTEM" in hex.
pe_kind() {
  local pe machine subsystem
  [ "$(head -c 2 "$1")" = "MZ" ] || { echo "not-pe"; return; }
  pe=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  [ "$(od -An -c -j "$pe" -N 4 "$1" | tr -d ' ')" = 'PE\0\0' ] || { echo "not-pe"; return; }
  machine=$(od -An -t x2 -j $((pe + 4)) -N 2 "$1" | tr -d ' ')
  subsystem=$(od -An -t x2 -j $((pe + 24 + 68)) -N 2 "$1" | tr -d ' ')
  echo "$machine/$subsystem"
}
readonly i386_gui=014c/0002 i386_console=014c/0003 i386_native=014c/0001 amd64_native=8664/0001
expect_kind() {
  local kind; kind=$(pe_kind "$1")
  [ "$kind" = "$2" ] || fail "$1 is a $kind image where $2 (machine/subsystem) ships"
}
expect_kind "$launcher" $i386_gui
expect_kind "$scanner" $i386_gui
expect_kind "$check_tool" $i386_console
expect_kind "$driver_x86" $i386_native
expect_kind "$driver_x64" $amd64_native

# The simulated driver is a test fixture: it names the registry key it serves machines from.
simulated_marker=$(printf 'VornakSim' | sed 's/./&\\x00/g')
for driver in "$driver_x86" "$driver_x64"; do
  if LC_ALL=C grep -qaP "$simulated_marker" "$driver"; then
    fail "$driver is the simulated driver, which never ships"
  fi
done

# ---- the release folder ---------------------------------------------------------------------
rm -rf "$folder" "$zipfile" "$installer"
mkdir -p "$folder/image"
# Symbols and debug sections are of no use to a user.
i686-w64-mingw32-strip -o "$folder/Pellory.exe" "$launcher"
i686-w64-mingw32-strip -o "$folder/Corvana.exe" "$scanner"
i686-w64-mingw32-strip -o "$folder/corvana-check.exe" "$check_tool"
# The drivers ship as the driver build makes them.
cp "$driver_x86" "$driver_x64" "$folder/"
for image in "${images[@]}"; do cp "$root/scanner/image/$image" "$folder/image/"; done

# ---- the zip and the installer --------------------------------------------------------------
# The zip holds the folder itself, so that unpacking it yields one folder; no directory entries.
(cd "$out" && find "$name" -type f | LC_ALL=C sort | zip -q -X -D "$name.zip" -@)
makensis -V2 -DPAYLOAD="$folder" -DOUTFILE="$installer" -DVERSION="$version" "$here/Corvana.nsi"

size() { stat -c %s "$1"; }
printf 'dist: release %s\n' "$folder"
printf '  %-28s %10s bytes\n' \
  Pellory.exe "$(size "$folder/Pellory.exe")" \
  Corvana.exe "$(size "$folder/Corvana.exe")" \
  corvana-check.exe "$(size "$folder/corvana-check.exe")" \
  Vornak.sys "$(size "$folder/Vornak.sys")" \
  Vornak_X64.sys "$(size "$folder/Vornak_X64.sys")" \
  "$(basename "$zipfile")" "$(size "$zipfile")" \
  "$(basename "$installer")" "$(size "$installer")"
