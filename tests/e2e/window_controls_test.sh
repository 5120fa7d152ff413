#!/usr/bin/env bash
# What the user can do with the results window: its title, the system menu ending with a
# separator and "&About Zentrel..." that opens the About box, the close button's hover image,
# and each way of ending the dialog (Enter, Escape, Alt+F4, the close button), after which the
# process is gone.
source "$(dirname "$0")/lib.sh"

install=$work/install
elsewhere=$work/elsewhere
stage_install "$install"
mkdir -p "$elsewhere"
use_machine "$profiles/affected-disk-port3.txt"
set_up_run_key "$install/Pellory.exe"

# Starts the scanner through the launcher and waits for its window; sets $window.
open_scanner() {
  end_scanners
  start_from "$elsewhere" "$install/Pellory.exe"
  window=""
  wait_for_window 20 || { fail "$1: no scanner window"; return 1; }
  window=$(scanner_window)
}

# expect_end NAME: the dialog ended by NAME has ended the process and left no window.
expect_end() {
  if wait_until 5 '! scanner_running'; then
    pass "$1 ends the dialog and the process"
  else
    fail "$1 did not end the scanner"
  fi
  [ -z "$(scanner_window)" ] || fail "$1 left a scanner window"
}

# ends_by NAME ACTION...: runs the action on a newly opened scanner and expects it to end.
ends_by() {
  local name=$1
  shift
  open_scanner "$name" || return 0
  "$@"
  expect_end "$name"
}

key_to_scanner() { timeout 3 xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key "$1"; }
click_close_button() {
  xdotool mousemove --sync $((client_x + 405 + 10)) $((client_y + 23 + 10))
  sleep 0.3
  shoot "$work/hover.ppm"
  read -r _ _ _ client_w client_h < <(inspect report | grep '^client:')
  expect "the close button shows its hover image under the mouse" "close over" \
    "$(pixels examine "$work/hover.ppm" "$client_x" "$client_y" "$client_w" "$client_h" | grep '^close ')"
  xdotool click 1
}

# ---- title, system menu, About box ---------------------------------------------------------
if open_scanner "title and menu"; then
  expect "window title" "Corvana" "$(xdotool getwindowname "$window")"
  expect "the system menu ends with a separator and the About item" \
    "separator;item 16 &About Zentrel...;" "$(inspect sysmenu | tail -2 | tr '\n' ';')"

  # Alt+Space opens the system menu; Up from its first item wraps to the last one.
  key_to_scanner alt+space
  sleep 0.3
  xdotool key Up
  sleep 0.2
  xdotool key Return
  if wait_until 5 '[ -n "$(xdotool search --onlyvisible --name "^About Zentrel\$" 2>/dev/null)" ]'; then
    pass "the last item of the system menu opens the About box"
    about=$(xdotool search --onlyvisible --name '^About Zentrel$' 2>/dev/null | head -1)
    expect "the About box is modal to the results window" \
      "about: shown;owner: results window;results window: disabled;" "$(inspect modal | tr '\n' ';')"
    timeout 3 xdotool windowfocus --sync "$about" 2>/dev/null || true
    xdotool key Return
    wait_until 5 '[ -z "$(xdotool search --onlyvisible --name "^About Zentrel\$" 2>/dev/null)" ]' &&
      pass "OK ends the About box" || fail "the About box stayed open after OK"
    expect "the results window takes input again after the About box" \
      "about: none;results window: enabled;" "$(inspect modal | tr '\n' ';')"
    expect "the scanner stays open after the About box" "window: open" "$(inspect report | head -1)"
  else
    fail "no About box after choosing the last item of the system menu"
  fi
  key_to_scanner Return
  expect_end "Enter"
fi

# ---- other ways to end the dialog ----------------------------------------------------------
ends_by "Escape" key_to_scanner Escape
ends_by "Alt+F4" key_to_scanner alt+F4
ends_by "a click on the close button" click_close_button
xdotool mousemove 0 0
finish
