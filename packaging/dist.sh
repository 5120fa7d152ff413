#!/usr/bin/env bash
# Builds the release of the shipped 32-bit programs: a folder laid out as the installed program,
# a zip of that folder and the installer made from it by Corvana.nsi, every PE file of them
# signed when a signing certificate is given. Or, with --driver-submission, the cabinet a
# publisher submits to have the drivers signed by Microsoft.
#
#   packaging/dist.sh [options]
#     --tree DIR               the shipped build tree (default: $CORVANA_BUILD_DIR/win32)
#     --out DIR                where the release goes (default: $CORVANA_BUILD_DIR/dist)
#     --cert FILE              sign with this PKCS#12 certificate ($CORVANA_SIGN_CERT)
#     --password-file FILE     the file holding its password ($CORVANA_SIGN_PASSWORD_FILE)
#     --timestamp URL          RFC 3161 timestamp server for the signatures ($CORVANA_SIGN_TIMESTAMP)
#     --test-signing           sign with a throwaway test certificate, for lab machines only
#     --driver-submission      build only the drivers' signing submission cabinet
#     --signed-drivers DIR     ship the drivers that came back signed in DIR, after checking them
#     --drivers-ca FILE        roots their signatures must verify against ($CORVANA_DRIVERS_CA)
#
# Names: Corvana-VERSION (signed), Corvana-VERSION-testsigned, Corvana-VERSION-unsigned.
# `./dev dist` builds the trees and then runs this script; README "Releasing" tells the steps.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=${CORVANA_ROOT:-$(dirname "$here")}
build=${CORVANA_BUILD_DIR:-$root/build}
tree=$build/win32
out=$build/dist
cert=${CORVANA_SIGN_CERT:-}
password_file=${CORVANA_SIGN_PASSWORD_FILE:-}
timestamp=${CORVANA_SIGN_TIMESTAMP:-}
drivers_ca=${CORVANA_DRIVERS_CA:-}
test_signing=no
submission=no
signed_drivers=""

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; }
fail() { printf 'dist: %s\n' "$*" >&2; exit 1; }
usage_error() { printf 'dist: %s\n' "$*" >&2; usage >&2; exit 2; }
value_of() { [ $# -ge 2 ] && [ -n "$2" ] || usage_error "$1 needs a value"; }

while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --tree) value_of "$@"; tree=$2; shift 2 ;;
    --out) value_of "$@"; out=$2; shift 2 ;;
    --cert) value_of "$@"; cert=$2; shift 2 ;;
    --password-file) value_of "$@"; password_file=$2; shift 2 ;;
    --timestamp) value_of "$@"; timestamp=$2; shift 2 ;;
    --test-signing) test_signing=yes; shift ;;
    --driver-submission) submission=yes; shift ;;
    --signed-drivers) value_of "$@"; signed_drivers=$2; shift 2 ;;
    --drivers-ca) value_of "$@"; drivers_ca=$2; shift 2 ;;
    *) usage_error "unknown option '$1'" ;;
  esac
done

# ---- the signing identity -------------------------------------------------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$test_signing" = yes ]; then
  [ -z "$cert" ] || usage_error "--test-signing signs with a throwaway certificate; it takes no --cert"
  [ "$submission" = no ] || usage_error "--test-signing makes a release for lab machines, not a submission"
  "$here/test-certificate.sh" "$work/test-identity" Corvana
  cert=$work/test-identity/signing.p12
  password_file=$work/test-identity/signing.password
fi
if [ -n "$cert" ]; then
  [ -f "$cert" ] || fail "no certificate file $cert"
  [ -n "$password_file" ] || usage_error "--cert needs --password-file (or CORVANA_SIGN_PASSWORD_FILE)"
  [ -f "$password_file" ] || fail "no password file $password_file"
  command -v osslsigncode >/dev/null || fail "signing needs osslsigncode (tools/setup.sh installs it)"
  # The signatures must verify against the public roots or the roots the certificate file brings.
  ca_bundle=$work/roots.pem
  if ! openssl pkcs12 -in "$cert" -passin "file:$password_file" -nokeys -out "$ca_bundle" 2>/dev/null &&
     ! openssl pkcs12 -legacy -in "$cert" -passin "file:$password_file" -nokeys -out "$ca_bundle" 2>/dev/null; then
    fail "cannot open $cert with the password in $password_file"
  fi
  [ ! -f /etc/ssl/certs/ca-certificates.crt ] || cat /etc/ssl/certs/ca-certificates.crt >>"$ca_bundle"
  export CORVANA_SIGN_CERT=$cert CORVANA_SIGN_PASSWORD_FILE=$password_file CORVANA_SIGN_CA=$ca_bundle
  export CORVANA_SIGN_TIMESTAMP=$timestamp
fi
sign() { [ -z "$cert" ] || "$here/sign-file.sh" "$1"; }

# The release version is the project's (CMakeLists.txt), written into every build tree.
version=$(cat "$tree/release-version.txt" 2>/dev/null) || fail "no release version in $tree (is the tree $tree configured?)"
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "malformed release version '$version' in $tree/release-version.txt"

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

mkdir -p "$out"
size() { stat -c %s "$1"; }

# ---- the drivers' signing submission --------------------------------------------------------
# A folder per architecture with the driver and the INF that installs it as our service; the
# publisher signs the cabinet and uploads it, and gets the drivers back signed by Microsoft.
if [ "$submission" = yes ]; then
  command -v gcab >/dev/null || fail "the submission cabinet needs gcab (tools/setup.sh installs it)"
  cabinet=$out/Corvana-$version-driver-submission.cab
  rm -f "$cabinet"
  stage=$work/submission
  mkdir -p "$stage/x86" "$stage/amd64"
  cp "$driver_x86" "$stage/x86/Vornak.sys"
  cp "$driver_x64" "$stage/amd64/Vornak_X64.sys"
  # The driver's date: that of the sources it was built from.
  driver_date=$(git -C "$root" log -1 --format=%cs 2>/dev/null || date -u +%F)
  "$here/driver-inf.sh" x86 "$version" "$driver_date" >"$stage/x86/Vornak.inf"
  "$here/driver-inf.sh" amd64 "$version" "$driver_date" >"$stage/amd64/Vornak.inf"
  (cd "$stage" && gcab -c -z "$cabinet.tmp" x86/Vornak.inf x86/Vornak.sys amd64/Vornak.inf amd64/Vornak_X64.sys)
  mv "$cabinet.tmp" "$cabinet"
  sign "$cabinet"
  printf 'dist: driver submission %s (%s bytes, %s)\n' "$cabinet" "$(size "$cabinet")" \
    "$([ -n "$cert" ] && echo signed || echo unsigned)"
  gcab -t "$cabinet" | tr '\\' / | sed 's/^/  /'
  if [ -z "$cert" ]; then
    printf 'dist: WARNING: the cabinet is not signed; the signing portal takes only cabinets signed with\n' >&2
    printf '  the publisher'"'"'s certificate: --cert FILE --password-file FILE (./dev dist --help).\n' >&2
  fi
  exit 0
fi

# ---- drivers that came back signed ------------------------------------------------------------
# Each must carry a signature that verifies and be, apart from its signature, the driver we
# built: the same digest of code and headers. The x64 driver is needed (64-bit Windows loads
# only signed drivers); a signed 32-bit driver is taken when it is there.
ship_x86=$driver_x86 ship_x64=$driver_x64
presigned_x86=no presigned_x64=no
# signed_driver NAME BUILT: prints the signed copy of NAME in the signed-drivers folder, if any.
signed_driver() {
  local name=$1 built=$2 found count
  found=$(find "$signed_drivers" -type f -iname "$name")
  count=$(grep -c . <<<"$found" || true)
  [ "$count" -le 1 ] || fail "$signed_drivers holds $count files named $name:"$'\n'"$found"
  [ "$count" -eq 1 ] || return 0
  local log=$work/verify-$name.log
  if ! osslsigncode verify -CAfile "$drivers_ca" -in "$found" >"$log" 2>&1; then
    sed 's/^/  /' "$log" >&2
    fail "the signature of $found does not verify against $drivers_ca"
  fi
  local theirs ours
  theirs=$(python3 "$here/pe_image.py" digest "$found") || fail "$found is not a PE image"
  ours=$(python3 "$here/pe_image.py" digest "$built")
  [ "$theirs" = "$ours" ] || fail "$found is not the driver built in $tree (code digest $theirs, ours $ours)"
  echo "$found"
}
if [ -n "$signed_drivers" ]; then
  [ -d "$signed_drivers" ] || fail "no folder $signed_drivers"
  [ -n "$drivers_ca" ] || usage_error "--signed-drivers needs --drivers-ca: the roots of the drivers' signatures (for Microsoft's signing, its root certificate)"
  [ -f "$drivers_ca" ] || fail "no root certificate file $drivers_ca"
  found=$(signed_driver Vornak_X64.sys "$driver_x64")
  [ -n "$found" ] || fail "no signed Vornak_X64.sys in $signed_drivers"
  ship_x64=$found presigned_x64=yes
  found=$(signed_driver Vornak.sys "$driver_x86")
  if [ -n "$found" ]; then ship_x86=$found presigned_x86=yes; fi
fi

# ---- the release folder ---------------------------------------------------------------------
if [ "$test_signing" = yes ]; then suffix=-testsigned
elif [ -n "$cert" ]; then suffix=""
else suffix=-unsigned
fi
name=Corvana-$version$suffix
folder=$out/$name
zipfile=$out/$name.zip
installer=$out/$name-setup.exe
rm -rf "$folder" "$zipfile" "$installer" "$out/$name-root.cer" "$out/$name-lab-machine.txt"
mkdir -p "$folder/image"
# Symbols and debug sections are of no use to a user.
i686-w64-mingw32-strip -o "$folder/Pellory.exe" "$launcher"
i686-w64-mingw32-strip -o "$folder/Corvana.exe" "$scanner"
i686-w64-mingw32-strip -o "$folder/corvana-check.exe" "$check_tool"
# The drivers ship as the driver build makes them, or as they came back signed.
cp "$ship_x86" "$folder/Vornak.sys"
cp "$ship_x64" "$folder/Vornak_X64.sys"
for image in "${images[@]}"; do cp "$root/scanner/image/$image" "$folder/image/"; done

for program in "$folder"/*.exe; do sign "$program"; done
[ "$presigned_x86" = yes ] || sign "$folder/Vornak.sys"
[ "$presigned_x64" = yes ] || sign "$folder/Vornak_X64.sys"

# ---- the zip and the installer --------------------------------------------------------------
# The zip holds the folder itself, so that unpacking it yields one folder; no directory entries.
(cd "$out" && find "$name" -type f | LC_ALL=C sort | zip -q -X -D "$name.zip" -@)
nsis_signing=()
[ -z "$cert" ] || nsis_signing=(-DSIGN_COMMAND="$here/sign-file.sh")
makensis -V2 -DPAYLOAD="$folder" -DOUTFILE="$installer" -DVERSION="$version" "${nsis_signing[@]}" "$here/Corvana.nsi"

# ---- for lab machines: the test root and how to trust it --------------------------------------
if [ "$test_signing" = yes ]; then
  cp "$work/test-identity/root.cer" "$out/$name-root.cer"
  cat >"$out/$name-lab-machine.txt" <<EOF_LAB
$name is signed with a throwaway test certificate. It is for lab machines only:
never give it to users. On the lab machine, in an administrator's command prompt:

  bcdedit /set testsigning on
  certutil -addstore -f Root $name-root.cer

then restart the machine. The first lets 64-bit Windows load the test-signed driver, the
second makes the machine trust the signatures of the programs, the drivers and the installer.
To undo: bcdedit /set testsigning off, and remove the "Corvana Test Root" certificate from
the trusted roots (certutil -delstore Root "Corvana Test Root").
EOF_LAB
  sed -i 's/$/\r/' "$out/$name-lab-machine.txt"
fi

signature_of() {
  if [ -z "$cert" ] && [ "$1" != yes ]; then echo unsigned
  elif [ "$1" = yes ]; then echo "signed (came back signed)"
  elif [ "$test_signing" = yes ]; then echo "test-signed"
  else echo signed
  fi
}
printf 'dist: release %s\n' "$folder"
printf '  %-34s %10s bytes  %s\n' \
  Pellory.exe "$(size "$folder/Pellory.exe")" "$(signature_of no)" \
  Corvana.exe "$(size "$folder/Corvana.exe")" "$(signature_of no)" \
  corvana-check.exe "$(size "$folder/corvana-check.exe")" "$(signature_of no)" \
  Vornak.sys "$(size "$folder/Vornak.sys")" "$(signature_of "$presigned_x86")" \
  Vornak_X64.sys "$(size "$folder/Vornak_X64.sys")" "$(signature_of "$presigned_x64")" \
  "$(basename "$zipfile")" "$(size "$zipfile")" "" \
  "$(basename "$installer")" "$(size "$installer")" "$(signature_of no)"
if [ "$test_signing" = yes ]; then
  printf 'dist: for lab machines only: trust %s as %s says\n' "$out/$name-root.cer" "$out/$name-lab-machine.txt"
fi

# ---- what the release still lacks -------------------------------------------------------------
if [ -z "$cert" ] && [ "$presigned_x64" = no ]; then
  cat >&2 <<EOF_WARN
dist: WARNING: $name is not signed. 64-bit Windows will refuse its driver, and the scanner
  will end with "Driver can't Load !" there; Windows will also warn about the programs and the
  installer. To sign: ./dev dist --cert FILE.p12 --password-file FILE, with the drivers signed by
  Microsoft (--driver-submission, then --signed-drivers DIR); see ./dev dist --help and README.
EOF_WARN
elif [ -z "$cert" ]; then
  cat >&2 <<EOF_WARN
dist: WARNING: $name has signed drivers, but its programs and installer are not signed, so
  Windows will warn before running them. Sign them with --cert FILE.p12 --password-file FILE.
EOF_WARN
elif [ "$test_signing" = no ] && [ "$presigned_x64" = no ]; then
  cat >&2 <<EOF_WARN
dist: WARNING: the drivers of $name carry only the publisher's signature; 64-bit Windows 10 and
  later load kernel drivers signed by Microsoft. Submit them (--driver-submission) and build the
  release with the drivers that come back (--signed-drivers DIR).
EOF_WARN
fi
