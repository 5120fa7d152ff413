#!/usr/bin/env bash
# Defined states in bad circumstances: skin files missing from the installation (the window
# still opens with the default background and shows its verdict), a second scanner started while
# one runs (it ends at once without a window), and ten scanners started at the same moment
# (exactly one window remains).
source "$(dirname "$0")/lib.sh"

MOVE="Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports."
install=$work/install
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
use_machine "$profiles/affected-disk-port3.txt"

# ---- missing skin files --------------------------------------------------------------------
echo "--- skin files missing"
stage_install "$install"
rm -rf "$install/image"
set_up_run_key "$install/Pellory.exe"
end_scanners
start_from "$elsewhere" "$install/Pellory.exe"
if wait_for_window 20; then
  pass "the window opens without its skin files"
  expect "the verdict is set" "verdict: $MOVE" "$(inspect report | grep '^verdict:')"
  shoot "$work/no-skin.ppm"
  read -r _ _ red _ black < <(pixels examine "$work/no-skin.ppm" "$client_x" "$client_y" 0 0 | grep '^verdict ')
  [ "$red" -ge 200 ] && pass "the verdict shows in red ($red red pixels)" || fail "the verdict is not shown in red ($red red pixels)"
  # Points where the skin is dark blue show the dialog's default background instead.
  face=$(inspect syscolor 15)   # COLOR_BTNFACE
  for point in "300 10" "150 60"; do
    expect "default background at client $point" "$face" "$(pixels colour "$work/no-skin.ppm" "$client_x" "$client_y" $point)"
  done
else
  fail "no window without the skin files"
fi
end_scanners

# ---- a second scanner while one runs -------------------------------------------------------
echo "--- a second scanner"
stage_install "$install"
start_from "$elsewhere" "$install/Pellory.exe"
if wait_for_window 20; then
  first=$(scanner_window)
  start_from "$install" "$install/Corvana.exe"
  second=$started
  start_time=$SECONDS
  if wait_for_exit "$second" 10; then
    pass "the second scanner ended at once ($((SECONDS - start_time)) s)"
  else
    fail "the second scanner is still running"
  fi
  expect "one scanner window" "1" "$(inspect windows Corvana)"
  expect "the first window is untouched" "$first" "$(scanner_window)"
else
  fail "no window for the first scanner"
fi
end_scanners

# ---- ten at the same moment ----------------------------------------------------------------
echo "--- ten scanners at once"
pids=()
for _ in 1 2 3 4 5 6 7 8 9 10; do
  start_from "$install" "$install/Corvana.exe"
  pids+=("$started")
done
# Nine end at once; the one that won stays with its window.
wait_until 30 '[ "$(scanner_pids | wc -l)" -le 1 ]' || fail "more than one scanner still runs: $(scanner_pids | wc -l)"
if wait_for_window 20; then
  sleep 1
  expect "exactly one scanner window" "1" "$(inspect windows Corvana)"
  expect "exactly one scanner process" "1" "$(scanner_pids | wc -l)"
else
  fail "no scanner window after starting ten"
fi
end_scanners
finish
