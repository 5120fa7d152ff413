#!/usr/bin/env bash
# The shipped console check, corvana-check.exe, as an administrator runs it from a command prompt
# in an installation (beside the scanner and the drivers), with the simulated driver serving a
# chosen machine:
#   - the report, the JSON and the exit code of machines through the driver, against results
#     written from the verdict rule (the port bits of each profile), and the same machines read
#     from their dumps with --lspci (a file, one under a non-ASCII name, and standard input);
#   - a machine without a second SATA controller (AHCI mode), one whose controller holds no port
#     word, and one without an SMBus controller;
#   - the autostart value is left alone where the scanner would delete it;
#   - on 32-bit Windows it installs and starts the driver service itself, as the scanner does;
#   - without administrator rights (a limited token) it says so and loads nothing;
#   - without its driver file it prints the loader's message, exits with 2 and leaves no service;
#   - --sysfs is a usage error on Windows.
source "$(dirname "$0")/lib.sh"

OK="SATA configuration is OK."
MOVE="Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports."
NOT_RECOMMENDED="Any use of Intel PCH SATA 2.0 ports is not recommended."
install=$work/install
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
stage_install "$install"
tool_win=$(win_path "$install/corvana-check.exe")

# check ARGS...: runs the installed corvana-check from another folder; sets $out, $err (without
# carriage returns) and $code.
check() {
  code=0
  (cd "$elsewhere" && wine "$install/corvana-check.exe" "$@") </dev/null >"$work/out" 2>"$work/err" || code=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}
# check_stdin FILE ARGS...: the same with FILE on standard input.
check_stdin() {
  local input=$1
  shift
  code=0
  (cd "$elsewhere" && wine "$install/corvana-check.exe" "$@") <"$input" >"$work/out" 2>"$work/err" || code=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}

# The report of an affected machine: revision, the ports with a device, the verdict.
affected_report() {
  local source=$1 revision=$2 present=" $3 " verdict=$4 port kind
  printf 'Source: %s\nChipset: SMBus controller 8086:1c22 (Intel 6 Series PCH), revision %s\nAffected revision: yes\n' \
    "$source" "$revision"
  for port in 1 2 3 4 5 6; do
    if [ "$port" -le 2 ]; then kind="SATA 3.0"; else kind="SATA 2.0"; fi
    if [[ $present == *" $port "* ]]; then
      printf 'Port %s (%s): device present\n' "$port" "$kind"
    else
      printf 'Port %s (%s): no device\n' "$port" "$kind"
    fi
  done
  printf 'Verdict: %s\n' "$verdict"
}

# Machines made from a profile: without 00:1f.5, with only the first 64 bytes of 00:1f.5, or
# without 00:1f.3.
without_function() { awk -v f="$2" '/^00:1f/ { skip = ($1 == f) } !skip' "$1"; }
short_function() { awk -v f="$2" '/^00:1f/ { cur = $1 } !(cur == f && /^[4-9a-f]0:/)' "$1"; }
without_function "$profiles/affected-disk-port3.txt" 00:1f.5 >"$work/ahci.txt"
short_function "$profiles/affected-disk-port3.txt" 00:1f.5 >"$work/short-1f5.txt"
without_function "$profiles/affected-disk-port3.txt" 00:1f.3 >"$work/no-smbus.txt"

if [ "$CORVANA_WINDOWS" = win32 ]; then
  echo "--- 32-bit Windows: the driver service from nothing"
  remove_service
  use_machine "$profiles/affected-disk-port3.txt"
  check
  expect "from nothing: exit code" 1 "$code"
  expect "from nothing: the report" "$(affected_report "Vornak driver" 04 3 "$MOVE")" "$out"
  expect "from nothing: nothing on standard error" "" "$err"
  expect "from nothing: the service runs afterwards, as the scanner leaves it" RUNNING "$(service_state)"
  expect "from nothing: the service is for the driver beside the program" "$(win_path "$install/Vornak.sys")" \
    "$(service_value ImagePath)"
fi

echo "--- machines through the driver, and from their dumps"
# Ports with a device from bits 24-29 of W1 (byte 0x93 of 00:1f.2) and bits 24-25 of W2 (byte
# 0x93 of 00:1f.5); SATA 2.0 ports in use -> "move" when a SATA 3.0 port is free, "not
# recommended" when none is or no port is used at all.
# profile | exit code | revision | ports with a device | verdict
machines=(
  "$profiles/affected-disk-port3.txt|1|04|3|$MOVE"                  # W1 0x84 (bit 31 ignored)
  "$profiles/affected-ports-1-2.txt|0|00|1 2|$OK"                   # W1 0x03, W2 0x3c (bits 26-29 ignored)
  "$profiles/affected-ports-1-4.txt|1|02|1 4|$NOT_RECOMMENDED"      # W1 0x09
  "$profiles/affected-no-device.txt|1|04||$NOT_RECOMMENDED"         # W1 0x00, W2 0x00
  "$profiles/affected-port5-second-controller.txt|1|03|5|$MOVE"     # W2 0x01
  "$work/ahci.txt|1|04|3|$MOVE"                                     # W1 0x84, no 00:1f.5
)
for entry in "${machines[@]}"; do
  IFS='|' read -r file exit_code revision present verdict <<<"$entry"
  name=$(basename "$file" .txt)
  use_machine "$file"
  check
  expect "$name: exit code" "$exit_code" "$code"
  expect "$name: the report" "$(affected_report "Vornak driver" "$revision" "$present" "$verdict")" "$out"
  expect "$name: nothing on standard error" "" "$err"
  dump=$(win_path "$file")
  check --lspci "$dump"
  expect "$name: exit code from the dump" "$exit_code" "$code"
  expect "$name: the report from the dump" "$(affected_report "lspci dump $dump" "$revision" "$present" "$verdict")" "$out"
done

# A file name outside the ANSI code page reaches the program as UTF-16 and is read all the same.
odd=$work/"Prüfung Ж"
mkdir -p "$odd"
cp "$profiles/affected-ports-1-4.txt" "$odd/dump.txt"
dump=$(win_path "$odd/dump.txt")
check --lspci "$dump"
expect "non-ASCII file name: exit code" 1 "$code"
expect "non-ASCII file name: the report" "$(affected_report "lspci dump $dump" 02 "1 4" "$NOT_RECOMMENDED")" "$out"

check_stdin "$profiles/affected-ports-1-4.txt" --lspci -
expect "standard input: exit code" 1 "$code"
expect "standard input: the report" "$(affected_report "lspci dump -" 02 "1 4" "$NOT_RECOMMENDED")" "$out"

# Not affected: a 7 Series SMBus controller, the fixed revision, no SMBus controller at all.
# profile | exit code | chipset lines
not_affected=(
  "$profiles/other-chipset.txt|0|Chipset: SMBus controller 8086:1e22 (not an Intel 6 Series PCH)"
  "$profiles/revision-5.txt|0|Chipset: SMBus controller 8086:1c22 (Intel 6 Series PCH), revision 05
Affected revision: no"
  "$work/no-smbus.txt|0|Chipset: the driver finds no device 00:1f.3 (not an Intel 6 Series PCH)"
)
for entry in "${not_affected[@]}"; do
  IFS='|' read -r -d '' file exit_code chipset <<<"$entry" || true
  chipset=${chipset%$'\n'}
  name=$(basename "$file" .txt)
  use_machine "$file"
  set_up_run_key "$install/Pellory.exe"
  check
  expect "$name: exit code" "$exit_code" "$code"
  expect "$name: the report" "$(printf 'Source: Vornak driver\n%s\nNothing to do: not an affected chipset.' "$chipset")" "$out"
  # The scanner deletes its autostart value on such a machine; the check only reads.
  autostart_present && pass "$name: the autostart value is left alone" || fail "$name: the autostart value was deleted"
  kept_value_present && pass "$name: another program's value is left alone" || fail "$name: another program's value is gone"
  autostart_clear
done

echo "--- a controller without its port word"
use_machine "$work/short-1f5.txt"
check
expect "no port word: exit code" 2 "$code"
expect "no port word: the report" "Source: Vornak driver
Chipset: SMBus controller 8086:1c22 (Intel 6 Series PCH), revision 04
Affected revision: yes
Could not check: the driver cannot read offset 0x90 of 00:1f.5" "$out"

echo "--- JSON through the driver"
use_machine "$profiles/affected-ports-1-4.txt"
check --json
expect "json: exit code" 1 "$code"
summary=$(python3 -c '
import json, sys
r = json.loads(sys.stdin.read())
ports = " ".join(str(p["port"]) for p in r["ports"] if p["device"])
print(r["format"], r["version"], r["source"], r["status"], r["exitCode"], r["chipset"]["device"],
      r["chipset"]["revision"], ports, r["verdict"], r["problem"], sep="|")' <<<"$out" 2>&1)
expect "json: the object" "corvana-check|1|Vornak driver|warning|1|1c22|2|1 4|$NOT_RECOMMENDED|None" "$summary"

echo "--- --sysfs is Linux's"
check --sysfs 'C:\'
expect "--sysfs: exit code" 64 "$code"
expect "--sysfs: the reason" "corvana-check: --sysfs reads the PCI files of Linux; on Windows give --lspci FILE or no source" \
  "$(head -1 <<<"$err")"
expect "--sysfs: nothing on standard output" "" "$out"

echo "--- no administrator rights"
remove_service
use_machine "$profiles/affected-disk-port3.txt"
code=0
(cd "$elsewhere" && wine "$win_tree/tools/corvana-run-limited.exe" "$tool_win") </dev/null >"$work/out" 2>"$work/err" || code=$?
out=$(tr -d '\r' <"$work/out")
err=$(tr -d '\r' <"$work/err")
expect "limited token: exit code" 2 "$code"
expect "limited token: the message" 'corvana-check: loading the Vornak driver needs administrator rights: run corvana-check from a command prompt opened with "Run as administrator"' "$err"
expect "limited token: nothing on standard output" "" "$out"
expect "limited token: no service is installed" absent "$(service_state)"

echo "--- driver file missing"
remove_service
missing=$work/missing
mkdir -p "$missing"
cp "$install/corvana-check.exe" "$missing/"
# The other architecture's driver stays: only the one this Windows needs is missing.
if [ "$CORVANA_WINDOWS" = win32 ]; then cp "$install/Vornak_X64.sys" "$missing/"; else cp "$install/Vornak.sys" "$missing/"; fi
started_at=$(date +%s%N)
code=0
(cd "$elsewhere" && wine "$missing/corvana-check.exe") </dev/null >"$work/out" 2>"$work/err" || code=$?
waited_ms=$((($(date +%s%N) - started_at) / 1000000))
out=$(tr -d '\r' <"$work/out")
err=$(tr -d '\r' <"$work/err")
if [ "$CORVANA_WINDOWS" = win32 ]; then driver_file=Vornak.sys; else driver_file=Vornak_X64.sys; fi
expect "missing driver: exit code" 2 "$code"
expect "missing driver: the loader's message" "corvana-check: Driver can't Load !
corvana-check: driver file: $(win_path "$missing/$driver_file")" "$err"
expect "missing driver: nothing on standard output" "" "$out"
[ "$waited_ms" -ge 600 ] && pass "missing driver: after the four attempts ($waited_ms ms)" ||
  fail "missing driver: gave up after $waited_ms ms, before four attempts could have been made"
expect "missing driver: no service left behind" absent "$(service_state)"
expect "missing driver: no service entry left behind" absent "$(service_value ImagePath)"
finish
