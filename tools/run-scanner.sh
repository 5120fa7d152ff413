#!/usr/bin/env bash
# The main job: installs the shipped 32-bit programs into a folder whose name has a space, has
# the simulated driver serve a machine described by an `lspci -xxx` / `lspci -xxxx` dump, and
# starts the launcher from another folder, as a user would, on 64-bit Windows (WOW64) or on
# 32-bit Windows. Called by ./dev run, which has set up the Wine prefix and the display.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")

usage() {
  cat <<'USAGE'
usage: ./dev run [--windows 64|32] [--machine FILE] [--screenshot PNG] [--report]
  --windows 64|32    64-bit Windows, where the 32-bit scanner runs under WOW64 with the x64
                     driver (the default), or 32-bit Windows with the 32-bit driver
  --machine FILE     lspci -xxx or -xxxx output describing the PC (default: an affected
                     6 Series machine with a disk on port 3)
  --screenshot PNG   save the screen with the scanner's window once it has settled
  --report           print what the scanner shows once it has settled, one line per fact
With --screenshot or --report the scanner is closed afterwards. Without them it stays open until
you close it; on a private display (no DISPLAY was set) a report and build/corvana-run.png are
made instead. A FILE that is not such a dump is refused with the line at fault, and nothing is
started.
USAGE
}

machine_profiles() {
  local dir
  dir=$(cd "$here/../tests/machine/profiles" && pwd)
  echo "Machines that come with the project ($dir):"
  ls "$dir" | sed 's/^/  /'
}

machine=${CORVANA_ROOT:-}/tests/machine/profiles/affected-disk-port3.txt
screenshot=""
report=""
config=${CORVANA_WINDOWS:-wow64}
while [ $# -gt 0 ]; do
  case "$1" in
    --windows)
      case "${2:-}" in
        64) config=wow64 ;;
        32) config=win32 ;;
        *) echo "run: --windows takes 64 or 32" >&2; exit 2 ;;
      esac
      shift 2 ;;
    --machine) machine=${2:?--machine needs a file}; shift 2 ;;
    --screenshot) screenshot=${2:?--screenshot needs a file}; shift 2 ;;
    --report) report=1; shift ;;
    -h|--help) usage; machine_profiles; exit 0 ;;
    *) echo "run: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
source "$here/windows.sh"
use_windows "$config"
source "$here/stage.sh"
[ -f "$machine" ] || { echo "run: no such machine file: $machine; nothing was started" >&2; exit 2; }
if [ -z "$screenshot" ] && [ -z "$report" ] && [ -n "${CORVANA_PRIVATE_DISPLAY:-}" ]; then
  report=1
  screenshot=$CORVANA_BUILD_DIR/corvana-run.png
fi

# A malformed dump is refused before anything of ours starts. vornak-sim names the file (as
# Windows sees it) and the line; say it with the path as given here.
machine_win=$(win_path "$(realpath "$machine")")
if ! loaded=$(load_machine "$machine"); then
  problem=$(grep -F "vornak-sim: $machine_win:" <<<"$loaded" | head -1 || true)
  problem=${problem#"vornak-sim: $machine_win:"}
  if [[ $problem =~ ^([0-9]+):\ (.*)$ ]]; then
    echo "run: $machine, line ${BASH_REMATCH[1]}: ${BASH_REMATCH[2]}" >&2
  else
    echo "run: $machine: ${loaded#vornak-sim: }" >&2
  fi
  echo "run: $machine is not an lspci -xxx dump; nothing was started" >&2
  exit 2
fi

# From here on, whatever way this script ends, no scanner of ours is left running unless the
# user is meant to close it.
leave_open=""
[ -n "$screenshot$report" ] || leave_open=1
on_exit() {
  local rc=$?
  [ -n "$leave_open" ] || end_scanners
  exit $rc
}
trap on_exit EXIT
trap 'leave_open=""; exit 130' INT TERM

end_scanners   # one left from an earlier run would keep ours from starting
install_dir="$CORVANA_BUILD_DIR/run/Corvana Port Check"
stage_install "$install_dir"
autostart_set "$(win_path "$install_dir/Pellory.exe")"

case $config in
  wow64) windows="64-bit Windows (the 32-bit scanner under WOW64, x64 driver)" ;;
  win32) windows="32-bit Windows (32-bit driver)" ;;
esac
echo "run: starting $(win_path "$install_dir/Pellory.exe") on $(basename "$machine"), $windows"
(cd "$CORVANA_BUILD_DIR" && wine "$install_dir/Pellory.exe" </dev/null >/dev/null 2>&1)
wait_for_scanner 30 || { echo "run: the scanner did not settle" >&2; exit 1; }

if [ -n "$screenshot" ]; then
  import -window root "$screenshot"
  echo "run: screenshot saved to $screenshot"
fi
if [ -n "$report" ]; then
  seen=$(inspect report)
  if [ "$(head -1 <<<"$seen")" = "window: open" ]; then
    echo "  window stayed open: yes"
    echo "  verdict: $(sed -n 's/^verdict: //p' <<<"$seen")"
    pictures=$(sed -n 's/^pictures: *//p' <<<"$seen")
    echo "  port pictures shown: ${pictures:-none}"
  else
    echo "  window stayed open: no"
    message=$(inspect message) && echo "  message box: ${message#message: }"
  fi
  if autostart_present; then echo '  autostart value "Corvana": present'; else echo '  autostart value "Corvana": removed'; fi
fi
if [ -z "$leave_open" ]; then
  end_scanners
else
  wait_for_scanner_exit 1000000000
fi
