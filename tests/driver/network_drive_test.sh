#!/usr/bin/env bash
# The loader refuses a driver on a network drive. Wine takes a drive's type from its registry
# (HKLM\Software\Wine\Drives) when its wineserver starts, so the test maps a free drive letter
# to a folder, marks it "network" and restarts the prefix's wineserver around the run.
# Usage: network_drive_test.sh PROBE_EXE SIM_DRIVER DRIVER_FILE_NAME
set -euo pipefail

probe=$1 driver=$2 driver_file=$3
: "${WINEPREFIX:?run through ./dev test}"
wine=${CMAKE_CROSSCOMPILING_EMULATOR:-wine}

fail() { echo "FAIL: $*" >&2; exit 1; }

restart_wineserver() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  setsid wineserver -p </dev/null >/dev/null 2>&1 &
  sleep 0.3
  # The session's processes (service manager, driver host, desktop) come up now, as ./dev starts
  # them, not half-way through the next test's first service request.
  "$wine" wineboot </dev/null >/dev/null 2>&1 || true
}

letter=""
for l in q r s t u v w; do
  if [ ! -e "$WINEPREFIX/dosdevices/$l:" ]; then letter=$l; break; fi
done
[ -n "$letter" ] || fail "no free drive letter"

folder=$(mktemp -d)
cleanup() {
  rm -f "$WINEPREFIX/dosdevices/$letter:"
  "$wine" reg delete 'HKLM\Software\Wine\Drives' /v "$letter:" /f >/dev/null 2>&1 || true
  restart_wineserver
  "$wine" sc stop Vornak_1_0_9 >/dev/null 2>&1 || true
  "$wine" sc delete Vornak_1_0_9 >/dev/null 2>&1 || true
  rm -rf "$folder"
}
trap cleanup EXIT

cp "$probe" "$folder/vornak-loader-probe.exe"
cp "$driver" "$folder/$driver_file"
"$wine" sc stop Vornak_1_0_9 >/dev/null 2>&1 || true
"$wine" sc delete Vornak_1_0_9 >/dev/null 2>&1 || true

ln -s "$folder" "$WINEPREFIX/dosdevices/$letter:"
"$wine" reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /d network /f >/dev/null
restart_wineserver

# Run from the network drive: refused after four attempts, with the gate message.
report="$folder/report-network.txt"
set +e
"$wine" "$letter:\\vornak-loader-probe.exe" "Z:${report//\//\\}"
code=$?
set -e
tr -d '\r' < "$report" > "$report.unix" || fail "no report"
cat "$report.unix"
[ "$code" -eq 0 ] || fail "exit code $code, expected 0"
grep -qx "box_text=Driver can't Load !" "$report.unix" || fail "no gate message"
grep -q '^opened=' "$report.unix" && fail "the driver was opened from a network drive"
start=$(sed -n 's/^start=//p' "$report.unix")
shown=$(sed -n 's/^box_tick=//p' "$report.unix")
[ $((shown - start)) -ge 600 ] || fail "message after $((shown - start)) ms, expected four attempts (600 ms of pauses)"
if "$wine" sc query Vornak_1_0_9 >/dev/null 2>&1; then fail "a service was registered"; fi

# The same folder through its local path (drive Z:) loads: the refusal came from the drive type.
report="$folder/report-local.txt"
set +e
"$wine" "Z:${folder//\//\\}\\vornak-loader-probe.exe" "Z:${report//\//\\}"
code=$?
set -e
tr -d '\r' < "$report" > "$report.unix" || fail "no local report"
[ "$code" -eq 10 ] || { cat "$report.unix"; fail "local run exit code $code, expected 10"; }
grep -qx 'opened=1' "$report.unix" || fail "the local run did not open the driver"
echo "PASS"
