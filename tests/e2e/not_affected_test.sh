#!/usr/bin/env bash
# Machines that need no check, started through the launcher: the scanner removes its "Corvana"
# autostart value (and nothing else of the Run key), shows no window and ends by itself.
source "$(dirname "$0")/lib.sh"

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
  start_from "$elsewhere" "$install/Pellory.exe"
  wait_for_exit "$started" 10 || fail "$name: the launcher is still running"
  if wait_until 15 '! scanner_running'; then
    pass "$name: the scanner has ended by itself"
  else
    fail "$name: the scanner is still running"
  fi
  expect "$name: no scanner window remains" "" "$(scanner_window)"
  autostart_present && fail "$name: the autostart value \"Corvana\" is still there" ||
    pass "$name: the autostart value \"Corvana\" is deleted"
  kept_value_present && pass "$name: the other value of the Run key stays" ||
    fail "$name: the other value of the Run key was deleted too"
done
finish
