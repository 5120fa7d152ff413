#!/usr/bin/env bash
# The release that packaging/dist.sh makes from the shipped 32-bit tree: the zip holds exactly the
# release folder's files, the installer carries the same payload, version 1.0.1 and a request for
# administrator rights, and a tree whose drivers are the simulated ones is refused.
#   release_test.sh SOURCE_ROOT SHIPPED_TREE WORK_DIR
set -euo pipefail
root=$1 tree=$2 work=$3
fail=0
complain() { echo "FAIL: $*"; fail=1; }

rm -rf "$work"
mkdir -p "$work"
out=$work/out
"$root/packaging/dist.sh" --tree "$tree" --out "$out"

name=Corvana-$(cat "$tree/release-version.txt")-unsigned   # no certificate given
zipfile=$out/$name.zip
installer=$out/$name-setup.exe
[ -f "$zipfile" ] || { echo "FAIL: no $zipfile"; exit 1; }
[ -f "$installer" ] || { echo "FAIL: no $installer"; exit 1; }

# Where each shipped file comes from.
payload=(Pellory.exe Corvana.exe corvana-check.exe Vornak.sys Vornak_X64.sys
         image/Main.bmp image/CloseButton_default.bmp image/CloseButton_down.bmp image/CloseButton_over.bmp)
declare -A origin=(
  [Pellory.exe]=$tree/launcher/Pellory.exe
  [Corvana.exe]=$tree/scanner/Corvana.exe
  [corvana-check.exe]=$tree/cli/corvana-check.exe
  [Vornak.sys]=$tree/driver/hw/Vornak.sys
  [Vornak_X64.sys]=$tree/driver/hw/Vornak_X64.sys
  [image/Main.bmp]=$root/scanner/image/Main.bmp
  [image/CloseButton_default.bmp]=$root/scanner/image/CloseButton_default.bmp
  [image/CloseButton_down.bmp]=$root/scanner/image/CloseButton_down.bmp
  [image/CloseButton_over.bmp]=$root/scanner/image/CloseButton_over.bmp
)

# ---- the zip: exactly the payload, in one folder -------------------------------------------
expected=$(printf "$name/%s\n" "${payload[@]}" | LC_ALL=C sort)
listed=$(unzip -Z1 "$zipfile" | LC_ALL=C sort)
[ "$listed" = "$expected" ] || complain "the zip holds:"$'\n'"$listed"$'\n'"instead of:"$'\n'"$expected"
unzip -q "$zipfile" -d "$work/zip"
shipped=$work/zip/$name

# Machine and subsystem as objdump reads them from the PE headers.
kind() {
  local dump; dump=$(x86_64-w64-mingw32-objdump -p "$1" 2>/dev/null) || { echo "not a PE image"; return; }
  printf '%s %s\n' "$(sed -n 's/.*file format //p' <<<"$dump" | head -1)" \
                   "$(sed -n 's/^Subsystem[[:space:]]*\([0-9a-f]*\).*/\1/p' <<<"$dump")"
}
expect_kind() {
  local got; got=$(kind "$1")
  [ "$got" = "$2" ] || complain "$1 is '$got', expected '$2'"
}
text_section() { i686-w64-mingw32-objcopy -O binary --only-section=.text "$1" "$2"; }

# The programs: the shipped 32-bit builds, without symbols; the check is a console program.
declare -A subsystem=([Pellory.exe]=00000002 [Corvana.exe]=00000002 [corvana-check.exe]=00000003)
for program in Pellory.exe Corvana.exe corvana-check.exe; do
  f=$shipped/$program
  [ -f "$f" ] || continue
  expect_kind "$f" "pei-i386 ${subsystem[$program]}"
  symbols=$(i686-w64-mingw32-nm "$f" 2>&1 || true)
  grep -q 'no symbols' <<<"$symbols" || complain "$program carries symbols"
  text_section "$f" "$work/shipped.text"
  text_section "${origin[$program]}" "$work/built.text"
  cmp -s "$work/shipped.text" "$work/built.text" || complain "$program is not the program built in $tree"
done

# The drivers: the hardware builds as the driver build made them, never the simulated ones.
expect_kind "$shipped/Vornak.sys" "pei-i386 00000001"
expect_kind "$shipped/Vornak_X64.sys" "pei-x86-64 00000001"
simulated_marker=$(printf 'VornakSim' | sed 's/./&\\x00/g')
for driver in Vornak.sys Vornak_X64.sys; do
  cmp -s "$shipped/$driver" "${origin[$driver]}" || complain "$driver differs from the hardware build"
  if LC_ALL=C grep -qaP "$simulated_marker" "$shipped/$driver"; then complain "$driver is the simulated driver"; fi
done
for image in "${payload[@]}"; do
  case $image in image/*) cmp -s "$shipped/$image" "${origin[$image]}" || complain "$image differs from the skin" ;; esac
done

# ---- the installer: the same payload and the uninstaller ---------------------------------------
expect_kind "$installer" "pei-i386 00000002"
listed=$(7zz l -slt "$installer" | sed -n 's/^Path = //p' | grep -v '^\$PLUGINSDIR/' | grep -vxF "$installer" | LC_ALL=C sort || true)
expected=$(printf '%s\n' "${payload[@]}" Uninstall.exe | LC_ALL=C sort)
[ "$listed" = "$expected" ] || complain "the installer holds:"$'\n'"$listed"$'\n'"instead of:"$'\n'"$expected"
7zz x -y -o"$work/setup" "$installer" >/dev/null
for file in "${payload[@]}"; do
  cmp -s "$work/setup/$file" "$shipped/$file" || complain "the installer's $file differs from the zip's"
done

# Version 1.0.1.0 in the fixed version information (VS_FIXEDFILEINFO, after its signature), and
# the manifest's request for administrator rights.
python3 - "$installer" <<'EOF' || fail=1
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("FAIL: the installer has no version information")
file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, at + 8)
version = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
for what, got in (("file", version(file_ms, file_ls)), ("product", version(product_ms, product_ls))):
    if got != "1.0.1.0":
        sys.exit(f"FAIL: the installer's {what} version is {got}")
if b'level="requireAdministrator"' not in data:
    sys.exit("FAIL: the installer's manifest does not request administrator rights")
EOF

# ---- the simulated driver never ships --------------------------------------------------------------
fake=$work/simulated-tree
mkdir -p "$fake/launcher" "$fake/scanner" "$fake/driver/hw"
cp "$tree/launcher/Pellory.exe" "$fake/launcher/"
cp "$tree/scanner/Corvana.exe" "$fake/scanner/"
mkdir -p "$fake/cli"
cp "$tree/cli/corvana-check.exe" "$fake/cli/"
cp "$tree/driver/sim/Vornak.sys" "$tree/driver/sim/Vornak_X64.sys" "$fake/driver/hw/"
if "$root/packaging/dist.sh" --tree "$fake" --out "$work/refused" 2>"$work/refused.log"; then
  complain "dist.sh packed the simulated drivers"
else
  grep -q 'simulated' "$work/refused.log" || complain "dist.sh failed for another reason: $(cat "$work/refused.log")"
fi
[ -z "$(find "$work/refused" -name '*.zip' -o -name '*.exe' 2>/dev/null)" ] || complain "dist.sh left a release of the simulated drivers"

[ $fail -eq 0 ] && echo "ok: $zipfile and $installer"
exit $fail
