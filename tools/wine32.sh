#!/usr/bin/env bash
# Makes 32-bit Windows programs run under Wine on this machine. Called by setup.sh once the
# packages (wine32:i386 among them) are installed; idempotent and quiet when nothing is to do.
#
# Where the kernel runs 32-bit Linux programs, Wine's 32-bit loader simply works and nothing is
# done. Where it does not ("Exec format error"), the loader runs through QEMU's user-mode i386
# emulator, registered with the kernel's binfmt_misc:
#   1. binfmt_misc is mounted when it is not;
#   2. a static qemu-i386 of version 8 or newer is kept under the build tree (Debian 12's 7.2
#      takes about a minute to start each Wine process). It comes from the next Debian release's
#      qemu-user package, downloaded with a private apt configuration so that the system's
#      package sources stay as they are;
#   3. it is registered for i386 ELF files with the F flag (the kernel opens the emulator at
#      registration, so it serves every process, in every mount namespace, until reboot).
#
# CORVANA_WINE32 chooses how 32-bit programs run; the choice holds machine-wide until it is
# changed or the machine reboots, since the binfmt_misc entry is the kernel's:
#   auto      (the default) natively where the kernel can, else through the emulator
#   emulated  through the emulator even where the kernel runs them natively: binfmt_misc's
#             entries come before the kernel's own ELF loader, so a registered entry takes every
#             32-bit program. Reproduces a machine without IA32 emulation on any machine.
#   native    natively; a registered entry of ours is removed, and setup fails where the
#             kernel cannot run 32-bit programs
#
#   tools/wine32.sh QEMU_DIR
set -euo pipefail

qemu_dir=${1:?usage: wine32.sh QEMU_DIR}
mkdir -p "$qemu_dir"
qemu_dir=$(cd "$qemu_dir" && pwd)   # the kernel keeps the interpreter's path as given
loader32=/usr/lib/wine/wine
binfmt=/proc/sys/fs/binfmt_misc
entry=qemu-i386
log=$qemu_dir/setup.log

fail() {
  echo "setup: 32-bit Wine: $1 failed" >&2
  if [ -s "$log" ]; then
    echo "setup: last lines of $log:" >&2
    tail -n 15 "$log" | sed 's/^/  /' >&2
  fi
  exit 1
}

runs_32bit() { "$loader32" --version >/dev/null 2>&1; }
registered() { [ -e "$binfmt/$entry" ] && grep -qx enabled "$binfmt/$entry"; }

mode=${CORVANA_WINE32:-auto}
case "$mode" in
  auto | emulated | native) ;;
  *) echo "setup: CORVANA_WINE32 is '$mode'; it takes auto, emulated or native" >&2; exit 1 ;;
esac
[ -x "$loader32" ] || { echo "setup: $loader32 is missing (package wine32:i386)" >&2; exit 1; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ "$mode" = native ]; then
  if [ -e "$binfmt/$entry" ]; then
    echo "setup: removing the binfmt_misc entry $entry: 32-bit programs run natively" >&2
    echo -1 | $sudo tee "$binfmt/$entry" >/dev/null || { echo "setup: removing $entry failed" >&2; exit 1; }
  fi
  runs_32bit && exit 0
  echo "setup: CORVANA_WINE32=native, but this kernel does not run 32-bit programs" >&2
  exit 1
fi
if [ "$mode" = auto ]; then
  runs_32bit && exit 0
elif registered && grep -qx "interpreter $qemu_dir/qemu-i386" "$binfmt/$entry" && runs_32bit; then
  exit 0   # emulated already, through this tree's emulator
fi
mkdir -p "$qemu_dir"
: >"$log"

# ---- 1. binfmt_misc ------------------------------------------------------------------------
if [ ! -e "$binfmt/register" ]; then
  echo "setup: mounting binfmt_misc" >&2
  $sudo mount -t binfmt_misc binfmt_misc "$binfmt" >>"$log" 2>&1 || fail "mounting binfmt_misc on $binfmt"
fi

# ---- 2. the emulator -----------------------------------------------------------------------
qemu=$qemu_dir/qemu-i386
# The emulator's major version, 0 when it does not say.
qemu_major() {
  local major
  major=$("$1" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p')
  echo "${major:-0}"
}
if [ ! -x "$qemu" ] || [ "$(qemu_major "$qemu")" -lt 8 ]; then
  echo "setup: fetching QEMU's i386 user-mode emulator (qemu-user from Debian trixie)" >&2
  apt_dir=$qemu_dir/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/deb"
  # The system's own Debian archive and key, with the next release's suite.
  system_sources=/etc/apt/sources.list.d/debian.sources
  uri=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' "$system_sources" 2>/dev/null | head -1)
  key=$(sed -n 's/^Signed-By: *\([^ ]*\).*/\1/p' "$system_sources" 2>/dev/null | head -1)
  printf 'Types: deb\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' \
    "${uri:-http://deb.debian.org/debian}" "${key:-/usr/share/keyrings/debian-archive-keyring.gpg}" \
    >"$apt_dir/sources/trixie.sources"
  apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
    -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
    -o Dir::State::status=/var/lib/dpkg/status -o APT::Architectures::=amd64
    -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update >>"$log" 2>&1 || fail "reading the trixie package list"
  (cd "$apt_dir/deb" && apt-get "${apt_options[@]}" download qemu-user) >>"$log" 2>&1 ||
    fail "downloading qemu-user"
  dpkg-deb --fsys-tarfile "$apt_dir"/deb/qemu-user_*.deb | tar -x -C "$apt_dir/deb" ./usr/bin/qemu-i386 \
    >>"$log" 2>&1 || fail "unpacking qemu-i386 from qemu-user"
  mv "$apt_dir/deb/usr/bin/qemu-i386" "$qemu"
  rm -rf "$apt_dir"
  major=$(qemu_major "$qemu")
  [ "$major" -ge 8 ] || fail "checking qemu-i386's version (found $major, need 8 or newer)"
fi

# ---- 3. registration -----------------------------------------------------------------------
# An entry of an earlier build tree or another tool that does not make the loader run is
# replaced; machine-wide, so only when 32-bit programs do not run anyway.
if [ -e "$binfmt/$entry" ]; then
  echo -1 | $sudo tee "$binfmt/$entry" >/dev/null 2>>"$log" || fail "removing the old binfmt_misc entry $entry"
fi
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo "setup: registering $qemu for 32-bit programs (binfmt_misc)" >&2
printf '%s' ":$entry:M::$magic:$mask:$qemu:F" | $sudo tee "$binfmt/register" >/dev/null 2>>"$log" ||
  fail "registering qemu-i386 with binfmt_misc"

runs_32bit || fail "starting Wine's 32-bit loader through qemu-i386"
