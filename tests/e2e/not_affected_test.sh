#!/usr/bin/env bash
# Machines that need no check, started through the launcher: the scanner removes its "Corvana"
# autostart value (and nothing else of the Run key), shows no window and ends by itself. On 64-bit
# Windows the 32-bit scanner deletes the value in the 32-bit registry view, where the installer
# writes it; a value of the same name in the native view is another program's and stays.
source "$(dirname "$0")/lib.sh"

native_value_set() { wine reg add "$run_key" /v Corvana /d 'C:\Tools\native.exe' /f /reg:64 >/dev/null 2>&1; }
native_value_present() { wine reg query "$run_key" /v Corvana /reg:64 2>/dev/null | grep -qF 'C:\Tools\native.exe'; }

install=$work/install
elsewhere=$work/elsewhere
stage_install "$install"
mkdir -p "$elsewhere"

for name in revision-5 other-chipset; do
  echo "--- $name"
  end_scanners
  use_machine "$profiles/$name.txt" || continue
  set_up_run_key "$install/Pellory.exe"
  autostart_present || fail "$name: could not set up the autostart value"
  [ "$CORVANA_WINDOWS" != wow64 ] || native_value_set
  start_from "$elsewhere" "$install/Pellory.exe"
  # Watched from the start until the scanner has ended, every 50 ms. Wine's dialog manager maps a
  # modal dialog whose initialisation ended it for a few tens of milliseconds before destroying
  # it (Windows destroys it unseen; the launcher's own dialog does the same under Wine), so one
  # sample may catch that; a window that stays for a moment longer (3 samples in a row) is shown.
  seen_in_a_row=0 longest=0
  deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ]; do
    if [ -n "$(scanner_window)" ]; then seen_in_a_row=$((seen_in_a_row + 1)); else seen_in_a_row=0; fi
    [ "$seen_in_a_row" -le "$longest" ] || longest=$seen_in_a_row
    if ! kill -0 "$started" 2>/dev/null && ! scanner_running; then break; fi
    sleep 0.05
  done
  if [ "$longest" -ge 3 ]; then shown="yes ($longest samples in a row)"; else shown=no; fi
  wait_for_exit "$started" 1 || fail "$name: the launcher is still running"
  if scanner_running; then fail "$name: the scanner is still running"; else pass "$name: the scanner has ended by itself"; fi
  expect "$name: no scanner window showed while it ran" no "$shown"
  autostart_present && fail "$name: the autostart value \"Corvana\" is still there" ||
    pass "$name: the autostart value \"Corvana\" is deleted"
  kept_value_present && pass "$name: the other value of the Run key stays" ||
    fail "$name: the other value of the Run key was deleted too"
  if [ "$CORVANA_WINDOWS" = wow64 ]; then
    native_value_present && pass "$name: the native view's \"Corvana\" value stays" ||
      fail "$name: the scanner deleted the \"Corvana\" value of the native registry view"
    wine reg delete "$run_key" /v Corvana /f /reg:64 >/dev/null 2>&1 || true
  fi
done
finish
