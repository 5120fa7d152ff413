#!/usr/bin/env bash
# Launch benchmark (not a test): how long the launcher takes to bring up the scanner, against an
# empty dialog program of ours started the same way. Run it with `./dev bench [ROUNDS]`, which
# provides the Wine prefix, a private display and the persistent wineserver.
#
# Four installations, each started as a user starts it (`wine Pellory.exe` from another folder):
#   scanner, affected machine      until the window titled "Corvana" is mapped
#   empty dialog that stays        until its window (also titled "Corvana") is mapped
#   scanner, machine needing none  until the launcher and the scanner processes are gone
#   empty dialog that ends at once until the launcher and its process are gone
# One warm-up round (it also installs the driver service), then ROUNDS rounds (default 7), the
# four cases interleaved. Prints each case's times, their medians, and the two ratios of medians.
set -euo pipefail
: "${WINEPREFIX:?run through ./dev bench}" "${DISPLAY:?run through ./dev bench}"
# Timings are taken on the x86_64 builds, which run without an emulator on any machine.
export CORVANA_WIN_TREE=$CORVANA_BUILD_DIR/win64
source "$CORVANA_ROOT/tools/stage.sh"

rounds=${1:-7}
work=$CORVANA_BUILD_DIR/bench/launch
rm -rf "$work"
mkdir -p "$work/elsewhere"
profiles=$CORVANA_ROOT/tests/machine/profiles

stage_install "$work/scanner"
stage_install "$work/empty"
cp "$win_tree/bench/bench-empty-dialog.exe" "$work/empty/Corvana.exe"
stage_install "$work/empty-ends"
cp "$win_tree/bench/bench-empty-dialog-ends.exe" "$work/empty-ends/Corvana.exe"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
window_mapped() { [ -n "$(xdotool search --onlyvisible --name '^Corvana$' 2>/dev/null)" ]; }

launcher_pid=""
trap 'end_scanners; [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true' EXIT

# measure INSTALL UNTIL: starts the launcher and prints the milliseconds until UNTIL holds:
# "window" (the window is mapped) or "gone" (the launcher and the scanner have ended).
measure() {
  local dir=$1 until=$2 start elapsed
  end_scanners
  start=$(now_ms)
  (cd "$work/elsewhere" && exec wine "$dir/Pellory.exe") </dev/null >/dev/null 2>&1 &
  launcher_pid=$!
  if [ "$until" = window ]; then
    while ! window_mapped; do
      [ $(($(now_ms) - start)) -lt 30000 ] || { echo "bench: no window from $dir" >&2; exit 1; }
      sleep 0.005
    done
  else
    while kill -0 "$launcher_pid" 2>/dev/null || scanner_running; do
      [ $(($(now_ms) - start)) -lt 30000 ] || { echo "bench: $dir did not end" >&2; exit 1; }
      sleep 0.005
    done
  fi
  elapsed=$(($(now_ms) - start))
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
  end_scanners
  echo "$elapsed"
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times=()
cases=(scanner-window empty-window scanner-gone empty-gone)
run_case() {
  case "$1" in
    scanner-window) load_machine "$profiles/affected-disk-port3.txt" >/dev/null; measure "$work/scanner" window ;;
    empty-window) measure "$work/empty" window ;;
    scanner-gone) load_machine "$profiles/other-chipset.txt" >/dev/null; measure "$work/scanner" gone ;;
    empty-gone) measure "$work/empty-ends" gone ;;
  esac
}

echo "bench: warm-up round"
for c in "${cases[@]}"; do run_case "$c" >/dev/null; done
for round in $(seq 1 "$rounds"); do
  for c in "${cases[@]}"; do times[$c]+="$(run_case "$c") "; done
  echo "bench: round $round done"
done

printf '%-16s %8s   %s\n' case median "times (ms)"
for c in "${cases[@]}"; do printf '%-16s %8s   %s\n' "$c" "$(median <<<"${times[$c]}")" "${times[$c]}"; done
ratio() { awk -v a="$(median <<<"${times[$1]}")" -v b="$(median <<<"${times[$2]}")" 'BEGIN { printf "%.2f", a / b }'; }
echo "ratio launch-to-window, scanner / empty dialog:        $(ratio scanner-window empty-window)"
echo "ratio launch-to-gone (no check needed), scanner / empty: $(ratio scanner-gone empty-gone)"
