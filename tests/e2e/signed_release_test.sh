#!/usr/bin/env bash
# A release signed with a certificate made here still works, on 32-bit and on 64-bit Windows:
#   - its signed launcher and scanner bring up the results window;
#   - the INF of the drivers' signing submission installs the driver service under the name the
#     loader uses (Wine's setup API), with the simulated driver in place of the hardware one, and
#     the scanner then takes that service as its own: it shows its window and leaves the
#     service as the INF made it; the INF's uninstall section removes the service again;
#   - on 64-bit Windows, the signed installer installs files that all verify, its uninstaller
#     among them, and that uninstaller removes them.
source "$(dirname "$0")/lib.sh"
source "$CORVANA_ROOT/tests/signing/lib.sh"

MOVE="Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports."
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
use_machine "$profiles/affected-disk-port3.txt"

make_identity "$work/identity" "Corvana E2E"
roots=$work/identity/root.pem
signing=(--cert "$work/identity/signing.p12" --password-file "$work/identity/password")
bash "$CORVANA_ROOT/packaging/dist.sh" --tree "$win_tree" --out "$work/release" "${signing[@]}" >"$work/dist.log" 2>&1 ||
  { cat "$work/dist.log" >&2; fail "the signed release was not built"; finish; }
bash "$CORVANA_ROOT/packaging/dist.sh" --tree "$win_tree" --out "$work/release" --driver-submission "${signing[@]}" \
  >>"$work/dist.log" 2>&1 || { cat "$work/dist.log" >&2; fail "the submission cabinet was not built"; finish; }
version=$(cat "$win_tree/release-version.txt")
release=$work/release/Corvana-$version

# check_window NAME: the window of the scanner started last shows the machine's verdict.
check_window() {
  if wait_for_window 30; then
    expect "$1: the window shows the verdict" "verdict: $MOVE" "$(inspect report | grep '^verdict:')"
  else
    fail "$1: no scanner window ($(inspect message))"
  fi
  end_scanners
}

echo "--- the signed programs"
install=$work/install
stage_install "$install"
cp "$release/Pellory.exe" "$release/Corvana.exe" "$install/"
for program in Pellory.exe Corvana.exe; do
  signature_verifies "$install/$program" "$roots" && pass "$program is the signed one" || fail "$program carries no valid signature"
done
start_from "$elsewhere" "$install/Pellory.exe"
check_window "signed programs"

echo "--- the submission's INF"
if [ "$CORVANA_WINDOWS" = wow64 ]; then arch=amd64 driver=Vornak_X64.sys decoration=NTamd64
else arch=x86 driver=Vornak.sys decoration=NTx86
fi
gcab -x -C "$work/cab" "$work/release/Corvana-$version-driver-submission.cab" >/dev/null
inf_dir=$work/cab/$arch
cp "$win_tree/driver/sim/$driver" "$inf_dir/$driver"   # the hardware driver cannot run here
inf=$(win_path "$inf_dir/Vornak.inf")
drivers_dir=$WINEPREFIX/drive_c/windows/system32/drivers
remove_service
# On 64-bit Windows the x64 driver is installed by the 64-bit setup API (rundll32 of system32),
# as an administrator's command prompt would.
wine rundll32 setupapi.dll,InstallHinfSection "DefaultInstall.$decoration" 128 "$inf" </dev/null >/dev/null 2>&1
expect "INF: the service is a kernel driver" 0x1 "$(service_value Type)"
expect "INF: started on demand" 0x3 "$(service_value Start)"
expect "INF: under the loader's display name" "$service" "$(service_value DisplayName)"
expect "INF: for the driver in the system's drivers folder" "C:\\windows\\system32\\drivers\\$driver" "$(service_value ImagePath)"
cmp -s "$drivers_dir/$driver" "$inf_dir/$driver" && pass "INF: the driver file is copied there" || fail "INF: no $driver in $drivers_dir"
wine sc start "$service" >/dev/null 2>&1 || true
wait_until 10 '[ "$(service_state)" = RUNNING ]' && pass "INF: the service starts" || fail "INF: the service does not start ($(service_state))"
start_from "$elsewhere" "$install/Pellory.exe"
check_window "INF service"
expect "INF: the scanner leaves the service as the INF made it" "C:\\windows\\system32\\drivers\\$driver" "$(service_value ImagePath)"
expect "INF: the service still runs" RUNNING "$(service_state)"
# A running driver's file cannot be deleted: the administrator stops it first.
wine sc stop "$service" >/dev/null 2>&1 || true
wait_until 10 '[ "$(service_state)" = STOPPED ]' || fail "INF: the service does not stop"
wine rundll32 setupapi.dll,InstallHinfSection "DefaultUninstall.$decoration" 128 "$inf" </dev/null >/dev/null 2>&1
wait_until 10 '[ "$(service_state)" = absent ]' && pass "INF: uninstall removes the service" || fail "INF: the service is still there after uninstall ($(service_state))"
[ ! -e "$drivers_dir/$driver" ] && pass "INF: uninstall removes the driver file" || fail "INF: $driver is still in $drivers_dir"
remove_service

if [ "$CORVANA_WINDOWS" = wow64 ]; then
  echo "--- the signed installer"
  installed=$WINEPREFIX/drive_c/Program\ Files\ \(x86\)/Corvana
  wine "$work/release/Corvana-$version-setup.exe" /S </dev/null >/dev/null 2>&1 && pass "the installer ends with exit code 0" ||
    fail "the installer failed"
  for f in Pellory.exe Corvana.exe corvana-check.exe Vornak.sys Vornak_X64.sys Uninstall.exe; do
    signature_verifies "$installed/$f" "$roots" && pass "installed $f verifies" || fail "installed $f does not verify"
  done
  # The uninstaller runs from a copy of itself in the temporary folder, and this one ends at once.
  wine "$installed/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
  wait_until 30 '[ ! -e "$installed/Corvana.exe" ]' && pass "its uninstaller removes the programs" ||
    fail "the programs are still installed"
  rm -rf "$installed"
fi
finish
