#!/usr/bin/env bash
# Launch benchmark (not a test): how long the launcher takes to bring up the scanner, against an
# empty dialog program of ours started the same way. Run it with `./dev bench [ROUNDS [TRACED]]`,
# which provides the Wine prefix, a private display and the persistent wineserver.
#
# Four installations, each started as a user starts it (`wine Pellory.exe` from another folder):
#   scanner, affected machine      until the window titled "Corvana" is mapped
#   empty dialog that stays        until its window (also titled "Corvana") is mapped
#   scanner, machine needing none  until the launcher and the scanner processes are gone
#   empty dialog that ends at once until the launcher and its process are gone
# One warm-up round (it also installs the driver service), then ROUNDS rounds (default 7), the
# four cases interleaved. Prints each case's times, their medians, the two ratios of medians, the
# medians of the per-round differences and the fastest launches. Then TRACED more rounds (default
# 3) run with the programs' start-up trace (CORVANA_TRACE) and print, for each case, where the time
# goes (breakdown.py), and where the scanner's extra time goes, stretch by stretch (gap.py).
#
# Each launch waits until the machine is quiet; Wine's processes run on one processor, and a
# hidden window keeps the desktop in use throughout (see below).
#
# The watching itself takes no processor time while a case runs: the window's mapping is an X
# event (map_watch.py), the launcher is this script's child, and the scanner's end is checked in
# /proc without starting a process.
set -euo pipefail
: "${WINEPREFIX:?run through ./dev bench}" "${DISPLAY:?run through ./dev bench}"
# The x86_64 builds by default, which run without an emulator on any machine; ./dev bench then
# measures the shipped 32-bit programs in the 32-bit prefix with CORVANA_WIN_TREE and a title.
export CORVANA_WIN_TREE=${CORVANA_WIN_TREE:-$CORVANA_BUILD_DIR/win64}
title=${BENCH_TITLE:-x86_64 builds on 64-bit Windows}
source "$CORVANA_ROOT/bench/launch/installation.sh"

rounds=${1:-7}
traced_rounds=${2:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$CORVANA_BUILD_DIR/bench/launch-$(basename "$CORVANA_WIN_TREE")
rm -rf "$work"
mkdir -p "$work/elsewhere" "$work/traces"
profiles=$CORVANA_ROOT/tests/machine/profiles

stage_install "$work/scanner"
stage_install "$work/empty"
cp "$win_tree/bench/bench-empty-dialog.exe" "$work/empty/Corvana.exe"
stage_install "$work/empty-ends"
cp "$win_tree/bench/bench-empty-dialog-ends.exe" "$work/empty-ends/Corvana.exe"
# BENCH_VARIANTS="NAME=FILE ..." adds other builds of the scanner (an earlier one, one without a
# change) as two more cases each, NAME-window and NAME-gone, so that a change is measured before
# and after in the same run.
variants=()
for variant in ${BENCH_VARIANTS:-}; do
  name=${variant%%=*}
  stage_install "$work/variant-$name"
  cp "${variant#*=}" "$work/variant-$name/Corvana.exe"
  variants+=("$name")
done

# Microseconds since the epoch, the trace's clock, without starting a process.
now_us() { printf -v "$1" '%s' "${EPOCHREALTIME/[.,]/}"; }
# A pause without starting a process: a read that times out on a FIFO nobody writes to.
mkfifo "$work/.pause"
exec {pause_fd}<>"$work/.pause"
pause() { read -r -t "$1" -u "$pause_fd" _ || true; }
# gone PID: the process has ended (no entry, or a zombie nobody has reaped yet).
gone() {
  local state=""
  { read -r _ _ state _ <"/proc/$1/stat"; } 2>/dev/null || return 0
  [ "$state" = Z ]
}

# settle: waits until the machine is quiet, so that no case pays for the end of the one before it
# (a process's end goes on in the Wine server, the session's processes and the X server after the
# process itself is gone): until the processors were busy for at most one tick in 100 ms, for at
# most 3 s. Reads /proc/stat without starting a process.
cpu_ticks() {
  local _cpu user nice system idle iowait irq softirq steal
  read -r _cpu user nice system idle iowait irq softirq steal _ </proc/stat
  printf -v "$1" '%s' "$((user + nice + system + irq + softirq + steal)) $((idle + iowait))"
}
settle() {
  local before after busy idle tries
  for ((tries = 0; tries < 30; tries++)); do
    cpu_ticks before
    pause 0.1
    cpu_ticks after
    busy=$((${after% *} - ${before% *}))
    idle=$((${after#* } - ${before#* }))
    [ "$busy" -gt 1 ] || [ "$idle" -lt 5 ] || return 0
  done
  echo "bench: the machine did not settle within 3 s; timing this launch all the same" >&2
}

launcher_pid=""
watch_pid=""
holder_pid=""
trap 'end_scanners; for p in $launcher_pid $watch_pid $holder_pid; do kill "$p" 2>/dev/null || true; done' EXIT
# Everything Wine runs for the launches shares one processor (BENCH_CPU, a taskset list; "all" for
# no pinning): the Wine server, the session's processes and the programs started. Spread over two
# processors of a virtual machine, every request to the Wine server may have to wake the other
# processor, which costs more than the request itself: the same empty dialog then took from 90
# to 300 ms to launch, and a step of a few server requests was 1.5 to 10 times slower than on one
# processor. On one processor most launches of a case lie within 10 % of its median.
bench_cpu=${BENCH_CPU:-$(($(nproc) - 1))}
on_cpu=()
if [ "$bench_cpu" != all ]; then
  on_cpu=(taskset -c "$bench_cpu")
  for pid in $(wine_pids 'wineserver|\.exe'); do taskset -a -p -c "$bench_cpu" "$pid" >/dev/null 2>&1 || true; done
fi
# The desktop stays in use from here to the end (see DesktopHolder.cpp): without it, Wine would
# end and restart its desktop process between launches, as a launch happened to come more or
# less than a second after the one before.
"${on_cpu[@]}" wine "$win_tree/bench/bench-desktop-holder.exe" </dev/null >/dev/null 2>&1 &
holder_pid=$!

# event FILE WHO STAGE TIME [DETAIL]: one line in the trace's format, for what the benchmark saw
# itself.
event() {
  [ -n "$1" ] || return 0
  printf '%s\t0\t%s\t%s%s\n' "$4" "$2" "$3" "${5:+$'\t'$5}" >>"$1"
}

# measure INSTALL UNTIL [TRACE_FILE]: starts the launcher and prints the milliseconds until UNTIL
# holds: "window" (the window is mapped) or "gone" (the launcher and the scanner have ended).
# With a trace file, the programs write their start-up trace to it and the events seen from
# here are added.
measure() {
  local dir=$1 until=$2 trace=${3:-} start=0 end=0 line pid pids traced=() status=0
  end_scanners
  [ -z "$trace" ] || : >"$trace"
  if [ "$until" = window ]; then
    coproc WATCH { exec python3 "$here/map_watch.py" Corvana 30; }
    watch_pid=$WATCH_PID
    read -r line <&"${WATCH[0]}" && [ "$line" = ready ] || { echo "bench: the window watch did not start" >&2; exit 1; }
  fi
  # The programs run elevated and write their trace only into their own folder; it is added to
  # the case's trace once the run is over.
  [ -z "$trace" ] || { rm -f "$dir/start.trace"; traced=(env "CORVANA_TRACE=$(win_path "$dir/start.trace")"); }
  settle
  now_us start
  (cd "$work/elsewhere" && exec "${traced[@]}" "${on_cpu[@]}" wine "$dir/Pellory.exe") </dev/null >/dev/null 2>&1 &
  launcher_pid=$!
  event "$trace" bench "launcher started" "$start"
  if [ "$until" = window ]; then
    read -r -t 30 end <&"${WATCH[0]}" || { echo "bench: no window from $dir" >&2; exit 1; }
    wait "$watch_pid" 2>/dev/null || true
    watch_pid=""
    event "$trace" X "window mapped" "$end"
    wait "$launcher_pid" 2>/dev/null || status=$?
    # The peak working set so far (Wine reports VmHWM as the peak working set), for the empty
    # dialog too, which is closed from outside and writes no trace at its end.
    if [ -n "$trace" ]; then
      for pid in $(scanner_pids); do
        line=$(awk '$1 == "VmHWM:" { print $2 * 1024 }' "/proc/$pid/status" 2>/dev/null || true)
        [ -z "$line" ] || event "$trace" "Corvana@mapped" "peak working set" "$end" "$line"
      done
    fi
  else
    wait "$launcher_pid" 2>/dev/null || status=$?
    now_us end
    event "$trace" bench "launcher gone" "$end"
    # The launcher's shell request returns once the scanner's process exists.
    pids=$(scanner_pids)
    for pid in $pids; do
      while ! gone "$pid"; do
        now_us end
        [ $((end - start)) -lt 30000000 ] || { echo "bench: $dir did not end" >&2; exit 1; }
        pause 0.002
      done
    done
    now_us end
    event "$trace" bench "scanner gone" "$end"
  fi
  launcher_pid=""
  # The empty dialog has no verdict line by which the inspector finds a window to close: it is
  # ended by its process id rather than after the inspector's time-out.
  if [ "$dir" = "$work/empty" ]; then
    for pid in $(scanner_pids); do kill "$pid" 2>/dev/null || true; done
  fi
  end_scanners
  if [ -n "$trace" ] && [ -f "$dir/start.trace" ]; then
    cat "$dir/start.trace" >>"$trace"
    rm -f "$dir/start.trace"
  fi
  # A launcher that Wine could not run ends at once, and its time says nothing of a launch.
  if [ "$status" -ne 0 ]; then
    echo "bench: the launcher of $dir ended with exit $status after $(((end - start + 500) / 1000)) ms" >&2
    return 1
  fi
  echo $(((end - start + 500) / 1000))
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed CASE [TRACE_FILE]: run_case, launched again when its launcher failed, three times at most.
timed() {
  local attempt value
  for attempt in 1 2 3; do
    if value=$(run_case "$@"); then
      echo "$value"
      return 0
    fi
  done
  echo "bench: $1 failed three times" >&2
  exit 1
}

declare -A times=()
cases=(scanner-window empty-window scanner-gone empty-gone)
for name in "${variants[@]}"; do cases+=("$name-window" "$name-gone"); done
# run_case CASE [TRACE_FILE]
run_case() {
  case "$1" in
    scanner-window) load_machine "$profiles/affected-disk-port3.txt" >/dev/null; measure "$work/scanner" window "${2:-}" ;;
    empty-window) measure "$work/empty" window "${2:-}" ;;
    scanner-gone) load_machine "$profiles/other-chipset.txt" >/dev/null; measure "$work/scanner" gone "${2:-}" ;;
    empty-gone) measure "$work/empty-ends" gone "${2:-}" ;;
    *-window) load_machine "$profiles/affected-disk-port3.txt" >/dev/null; measure "$work/variant-${1%-window}" window "${2:-}" ;;
    *-gone) load_machine "$profiles/other-chipset.txt" >/dev/null; measure "$work/variant-${1%-gone}" gone "${2:-}" ;;
  esac
}

echo "bench: $title ($WINEPREFIX)"
echo "bench: warm-up round"
for c in "${cases[@]}"; do timed "$c" >/dev/null; done
for round in $(seq 1 "$rounds"); do
  for c in "${cases[@]}"; do times[$c]+="$(timed "$c") "; done
  echo "bench: round $round done"
done

# paired A B: the median of the per-round differences A - B in ms. The cases of one round run
# back to back, so this cancels what drifts from round to round (other load, the page cache).
paired() {
  paste -d ' ' <(tr ' ' '\n' <<<"${times[$1]}" | grep .) <(tr ' ' '\n' <<<"${times[$2]}" | grep .) | awk '{ print $1 - $2 }' | median
}
ratio() { awk -v a="$(median <<<"${times[$1]}")" -v b="$(median <<<"${times[$2]}")" 'BEGIN { printf "%.2f", a / b }'; }
fastest() { tr ' ' '\n' | grep . | sort -n | head -1; }
# compare NAME CASE BASE: the ratio of medians, the median of the paired differences, and the
# ratio of the fastest launches (delays from outside only ever add, so the fastest launch is the
# one least disturbed).
compare() {
  printf '%-58s %s   (per-round difference %s ms; fastest %s / %s ms)\n' "ratio $1, $2 / $3:" "$(ratio "$2" "$3")" \
    "$(paired "$2" "$3")" "$(fastest <<<"${times[$2]}")" "$(fastest <<<"${times[$3]}")"
}
if [ "$rounds" -gt 0 ]; then
  echo "bench: $title"
  printf '%-16s %8s   %s\n' case median "times (ms)"
  for c in "${cases[@]}"; do printf '%-16s %8s   %s\n' "$c" "$(median <<<"${times[$c]}")" "${times[$c]}"; done
  compare launch-to-window scanner-window empty-window
  compare "launch-to-gone (no check needed)" scanner-gone empty-gone
  for name in "${variants[@]}"; do
    compare launch-to-window "$name-window" empty-window
    compare launch-to-gone "$name-gone" empty-gone
    compare "launch-to-window" scanner-window "$name-window"
    compare "launch-to-gone" scanner-gone "$name-gone"
  done
fi

for round in $(seq 1 "$traced_rounds"); do
  for c in "${cases[@]}"; do timed "$c" "$work/traces/$c-$round.trace" >/dev/null; done
  echo "bench: traced round $round done"
done
if [ "$traced_rounds" -gt 0 ]; then
  for c in "${cases[@]}"; do
    echo
    python3 "$here/breakdown.py" "$c" "$work"/traces/"$c"-*.trace
  done
  # Where the scanner's extra time goes, stretch by stretch; for a variant, against the scanner.
  echo
  python3 "$here/gap.py" scanner-window empty-window "$work/traces"
  echo
  python3 "$here/gap.py" scanner-gone empty-gone "$work/traces"
  for name in "${variants[@]}"; do
    echo
    python3 "$here/gap.py" "$name-window" scanner-window "$work/traces"
    echo
    python3 "$here/gap.py" "$name-gone" scanner-gone "$work/traces"
  done
fi
