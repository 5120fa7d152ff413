#!/usr/bin/env bash
# The start-up trace of the shipped programs: with CORVANA_TRACE naming a file, the launcher and
# the scanner append their stages to it, in the order of the start-up, on an affected machine
# (window shown, then closed) and on a machine that needs no check (ends by itself); without the
# variable they write nothing: the installation, the folder they are started from and the earlier
# trace stay exactly as they were.
source "$(dirname "$0")/lib.sh"

install=$work/install
elsewhere=$work/elsewhere
traces=$work/traces
stage_install "$install"
mkdir -p "$elsewhere" "$traces"
unset CORVANA_TRACE

# The stages every program of ours starts with, and the launcher's whole run.
common_start='process created
application object constructed
entry'
printf '%s\n' "$common_start" 'dialog init begins' 'shell request begins' 'shell request returned' \
  'dialog init ends' 'peak working set	BYTES' 'main returns' >"$traces/launcher.expected"

# The scanner on an affected machine, up to the driver and the dialog's skin.
scanner_start="$common_start
instance mutex taken
common controls ready
driver open
dialog object constructed
dialog init begins
controls bound
menu, icon and title set
skin loaded
outline built	1
outline built	2
close button skinned"
# From the verdict on: the animation plays for every verdict but the OK one.
scanner_verdict='port lines styled
ports placed and shown
verdict shown
animation resource copied
frame decoded
frame decoded
animation loaded
animation started
dialog init ends'
printf '%s\n' "$scanner_start" 'register read	0xFB:0x00' 'register read	0xF8:0x08' 'register read	0xFA:0x90' \
  'register read	0xFD:0x90' "$scanner_verdict" 'first paint begins' 'first paint ends' 'dialog ended' \
  'peak working set	BYTES' 'main returns' >"$traces/affected.expected"
# A machine that needs no check: one read, the autostart value goes, the dialog ends unpainted.
printf '%s\n' "$scanner_start" 'register read	0xFB:0x00' 'autostart value removed' "$scanner_verdict" \
  'dialog ended' 'peak working set	BYTES' 'main returns' >"$traces/not-affected.expected"

# check NAME TRACE EXPECTED: the launcher's and the scanner's stages in TRACE.
check() {
  local name=$1 trace=$2 expected=$3 out
  if out=$(python3 "$e2e_dir/check_trace.py" "$trace" Pellory "$traces/launcher.expected" 2>&1); then
    pass "$name: the launcher's stages in order"
  else
    fail "$name: launcher: $out"
  fi
  if out=$(python3 "$e2e_dir/check_trace.py" "$trace" Corvana "$expected" 2>&1); then
    pass "$name: the scanner's stages in order"
  else
    fail "$name: scanner: $out"
  fi
  # The scanner's process is created while the launcher's shell request runs.
  local order
  order=$(awk -F'\t' '$3 == "Pellory" && $4 == "shell request begins" { b = $1 }
                      $3 == "Pellory" && $4 == "shell request returned" { r = $1 }
                      $3 == "Corvana" && $4 == "process created" { c = $1 }
                      END { print (b != "" && c != "" && r != "" && b <= c && c <= r) ? "yes" : "no" }' "$trace")
  expect "$name: the scanner's process is created during the launcher's shell request" yes "$order"
}

# run MACHINE UNTIL [TRACE]: one start through the launcher; UNTIL is "window" (then closed) or
# "gone" (ends by itself).
run() {
  local machine=$1 until=$2 trace=${3:-}
  end_scanners
  use_machine "$profiles/$machine.txt"
  if [ -n "$trace" ]; then
    (cd "$elsewhere" && CORVANA_TRACE=$(win_path "$trace") exec wine "$install/Pellory.exe") </dev/null >/dev/null 2>&1 &
  else
    (cd "$elsewhere" && exec wine "$install/Pellory.exe") </dev/null >/dev/null 2>&1 &
  fi
  started=$!
  started_pids+=("$started")
  wait_for_exit "$started" 20 || fail "$machine: the launcher is still running"
  if [ "$until" = window ]; then
    wait_for_window 20 || fail "$machine: no scanner window"
    inspect close >/dev/null || fail "$machine: the window did not take the close request"
  fi
  wait_for_scanner_exit 20 || fail "$machine: the scanner is still running"
}

echo "--- affected machine, traced"
run affected-disk-port3 window "$traces/affected.trace"
check "affected machine" "$traces/affected.trace" "$traces/affected.expected"

echo "--- machine that needs no check, traced"
run other-chipset gone "$traces/not-affected.trace"
check "machine that needs no check" "$traces/not-affected.trace" "$traces/not-affected.expected"

echo "--- without CORVANA_TRACE"
# Everything the programs could write to: their folder, the folder they start from, the traces.
snapshot() { find "$install" "$elsewhere" "$traces" -printf '%p %s %T@\n' | sort; }
before=$(snapshot)
run affected-disk-port3 window
run other-chipset gone
after=$(snapshot)
expect "without CORVANA_TRACE nothing is written beside the programs, where they start or to a trace" \
  "$before" "$after"
finish
