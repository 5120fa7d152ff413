#!/usr/bin/env bash
# corvana-check on this machine's own PCI tree, against what the kernel's files say about the
# SMBus controller at 00:1f.3 (if there is one).
#   real_sysfs_test.sh CORVANA_CHECK
set -u
tool=${1:?usage: real_sysfs_test.sh CORVANA_CHECK}
smbus=/sys/bus/pci/devices/0000:00:1f.3
output=$("$tool" 2>&1)
code=$?
fail() { echo "FAIL: $1"; echo "$output"; exit 1; }
grep -qx 'Source: /sys/bus/pci/devices' <<<"$output" || fail "no source line"
if [ ! -d "$smbus" ]; then
  [ "$code" = 0 ] || fail "exit $code without a device 00:1f.3 (expected 0)"
  grep -qx 'Chipset: no device 00:1f.3 in /sys/bus/pci/devices (not an Intel 6 Series PCH)' <<<"$output" ||
    fail "the missing 00:1f.3 is not reported"
elif [ "$(cat "$smbus/vendor"):$(cat "$smbus/device")" != 0x8086:0x1c22 ]; then
  id="$(sed 's/^0x//' "$smbus/vendor"):$(sed 's/^0x//' "$smbus/device")"
  [ "$code" = 0 ] || fail "exit $code for SMBus controller $id (expected 0)"
  grep -qx "Chipset: SMBus controller $id (not an Intel 6 Series PCH)" <<<"$output" || fail "chipset $id not reported"
else
  grep -q '^Chipset: SMBus controller 8086:1c22 (Intel 6 Series PCH)' <<<"$output" || fail "6 Series PCH not reported"
  case $code in 0 | 1 | 2) ;; *) fail "exit $code" ;; esac
fi
grep -q '^Nothing to do\|^Verdict: \|^Could not check: ' <<<"$output" || fail "no conclusion"
echo "ok: exit $code"
echo "$output"
