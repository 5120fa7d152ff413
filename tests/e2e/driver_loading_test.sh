#!/usr/bin/env bash
# How the shipped 32-bit scanner brings in its driver on 32-bit Windows, started through the
# launcher as at logon:
#   - from nothing: it registers the service (kernel driver, demand start) for the Vornak.sys
#     beside it, starts it and shows its window;
#   - with the driver already running from another folder: the window shows and the service is
#     left as it was;
#   - with a stopped service of another folder (as after a reboot): the service is registered
#     again for this folder and started;
#   - with its driver file missing: after four attempts (at least 600 ms of pauses) it says
#     "Driver can't Load !", ends with exit code 0 once the message is answered, and leaves no
#     service behind.
source "$(dirname "$0")/lib.sh"
[ "$CORVANA_WINDOWS" = win32 ] || { echo "FAIL: this script runs on 32-bit Windows (win32)" >&2; exit 1; }

MOVE="Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports."
elsewhere=$work/elsewhere
first=$work/first
second=$work/second
mkdir -p "$elsewhere"
stage_install "$first"
stage_install "$second"
use_machine "$profiles/affected-disk-port3.txt"

# start_and_check NAME INSTALL_DIR: the launcher of that installation brings up the scanner's
# window with the verdict of the machine.
start_and_check() {
  local name=$1 dir=$2
  end_scanners
  start_from "$elsewhere" "$dir/Pellory.exe"
  if wait_for_window 30; then
    expect "$name: the window shows the verdict" "verdict: $MOVE" "$(inspect report | grep '^verdict:')"
  else
    fail "$name: no scanner window ($(inspect message))"
  fi
}

echo "--- from nothing"
remove_service
start_and_check "from nothing" "$first"
expect "from nothing: the service runs" RUNNING "$(service_state)"
expect "from nothing: the service is for the driver beside the scanner" "$(win_path "$first/Vornak.sys")" "$(service_value ImagePath)"
expect "from nothing: a kernel driver" 0x1 "$(service_value Type)"
expect "from nothing: started on demand" 0x3 "$(service_value Start)"
end_scanners
expect "from nothing: the service stays after the scanner has ended" RUNNING "$(service_state)"

echo "--- driver already running"
start_and_check "already running" "$second"
expect "already running: the service is left for the first folder" "$(win_path "$first/Vornak.sys")" "$(service_value ImagePath)"
expect "already running: the service still runs" RUNNING "$(service_state)"
end_scanners

echo "--- stopped service of another folder"
wine sc stop "$service" >/dev/null 2>&1 || true
wait_until 10 '[ "$(service_state)" = STOPPED ]' || fail "could not stop the service"
start_and_check "stale service" "$second"
expect "stale service: registered again for this folder" "$(win_path "$second/Vornak.sys")" "$(service_value ImagePath)"
expect "stale service: running" RUNNING "$(service_state)"
end_scanners

echo "--- driver file missing"
missing=$work/missing
stage_install "$missing"
rm "$missing/Vornak.sys"
remove_service
started_at=$(date +%s%N)
start_from "$missing" "$missing/Corvana.exe"
scanner=$started
if wait_until 20 'inspect message >/dev/null'; then
  waited_ms=$((($(date +%s%N) - started_at) / 1000000))
  expect "missing driver: the message" "message: Driver can't Load !" "$(inspect message)"
  [ "$waited_ms" -ge 600 ] && pass "missing driver: the message comes after the four attempts ($waited_ms ms)" ||
    fail "missing driver: the message came after $waited_ms ms, before four attempts could have been made"
  expect "missing driver: no results window" "window: closed" "$(inspect report | head -1)"
  xdotool key Return
  if wait_until 10 '! kill -0 "$scanner" 2>/dev/null'; then
    code=0
    wait "$scanner" || code=$?
    expect "missing driver: exit code once the message is answered" 0 "$code"
  else
    fail "missing driver: the scanner still runs after the message was answered"
  fi
else
  fail "missing driver: no message"
fi
expect "missing driver: no service left behind" absent "$(service_state)"
expect "missing driver: no service entry left behind" absent "$(service_value ImagePath)"
finish
