# Sourced by the main job and the end-to-end tests: lays out an installation of the shipped
# 32-bit programs, the way the release lays them out, with the simulated drivers in place of
# the hardware ones (this machine has no PCI hardware to read), in the Windows configuration of
# the current Wine prefix (tools/windows.sh).
#
#   stage_install DIR     Pellory.exe, Corvana.exe, corvana-check.exe, Vornak.sys, Vornak_X64.sys, image/*.bmp
#   start_driver_natively DIR   64-bit Windows: the x64 driver service, started as a system would
#   win_path UNIXPATH     the path as Windows programs under Wine see it
#   load_machine FILE     installs a machine profile for the simulated driver (exit 2: malformed)
#   autostart_set / autostart_present / autostart_clear   the "Corvana" Run value
#   scanner_running       true while a Corvana.exe process of this prefix exists
#   scanner_pids          their process ids
#   wait_for_scanner / wait_for_scanner_exit / end_scanners

: "${CORVANA_ROOT:?}" "${CORVANA_BUILD_DIR:?}"
win_tree=${CORVANA_WIN_TREE:-$CORVANA_BUILD_DIR/win32}
run_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
# The 32-bit scanner reads and deletes its autostart value in the 32-bit registry view, which on
# 64-bit Windows is a key of its own; the x86_64 builds (benchmarks) use the native one.
if [ "${CORVANA_WINDOWS:-}" = units ]; then run_view=/reg:64; else run_view=/reg:32; fi
service=Vornak_1_0_9

stage_install() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/image"
  cp "$win_tree/launcher/Pellory.exe" "$win_tree/scanner/Corvana.exe" "$win_tree/cli/corvana-check.exe" "$dir/"
  cp "$win_tree/driver/sim/Vornak.sys" "$win_tree/driver/sim/Vornak_X64.sys" "$dir/"
  cp "$CORVANA_ROOT"/scanner/image/*.bmp "$dir/image/"
  start_driver_natively "$dir"
}

# On 64-bit Windows under Wine, a driver service that a 32-bit process creates or starts runs in
# Wine's 32-bit driver host, where the x64 driver cannot load; Windows itself loads kernel
# drivers in the kernel, whoever asks. So in that configuration the service is registered and
# started from a 64-bit program beforehand (as an earlier run leaves it), and the scanner takes
# its "driver already running" path. A service that already runs is left as it is.
start_driver_natively() {
  [ "${CORVANA_WINDOWS:-}" = wow64 ] || return 0
  local dir=$1
  if wine sc query "$service" 2>/dev/null | grep -q RUNNING; then return 0; fi
  wine sc delete "$service" >/dev/null 2>&1 || true
  wine sc create "$service" type= kernel start= demand binpath= "$(win_path "$dir/Vornak_X64.sys")" >/dev/null 2>&1 &&
    wine sc start "$service" 2>/dev/null | grep -q RUNNING ||
    { echo "stage: the x64 driver service does not start from $dir" >&2; return 1; }
}

# Drive Z: of a Wine prefix is the Unix root, so an absolute path is converted without starting a
# Wine process; winepath does it for relative paths and prefixes without that drive.
win_path() {
  if [[ $1 == /* ]] && [ "$(readlink "$WINEPREFIX/dosdevices/z:")" = / ]; then
    local path=${1//\//\\}
    printf 'Z:%s\n' "$path"
  else
    wine winepath -w "$1" 2>/dev/null | tr -d '\r'
  fi
}

load_machine() {
  wine "$win_tree/driver/vornak-sim.exe" load "$(win_path "$(realpath "$1")")" 2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

autostart_set() { wine reg add "$run_key" /v Corvana /d "\"$1\"" /f $run_view >/dev/null 2>&1; }
autostart_clear() { wine reg delete "$run_key" /v Corvana /f $run_view >/dev/null 2>&1 || true; }
autostart_present() { wine reg query "$run_key" /v Corvana $run_view >/dev/null 2>&1; }

# Process ids of Windows programs of this Wine prefix whose command line matches the pattern.
# Wine shows a program's Windows command line as its process's; other prefixes on the same
# machine (other build trees) are told apart by the WINEPREFIX in the process environment.
wine_pids() {
  local pid
  for pid in $(pgrep -f "$1" 2>/dev/null); do
    [ "$pid" != "$$" ] || continue
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then echo "$pid"; fi
  done
  return 0
}

scanner_pids() { wine_pids '[\\/]Corvana\.exe'; }
scanner_running() { [ -n "$(scanner_pids)" ]; }

inspect() { wine "$win_tree/tools/corvana-inspect.exe" "$@" 2>/dev/null | tr -d '\r'; }

# Waits until the scanner has settled, once the launcher has ended (the scanner's process exists
# by then, if it was started at all): its window or a message box is shown and has had a moment
# to paint, or no scanner process is left. Returns 1 on time-out.
wait_for_scanner() {
  local deadline=$((SECONDS + ${1:-30}))
  while [ $SECONDS -lt $deadline ]; do
    scanner_running || return 0
    if [ "$(inspect report | head -1)" = "window: open" ] || inspect message >/dev/null; then
      sleep 1   # let the window paint and the animation start
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# Ends every scanner of this prefix: asks its window to close, then ends what is left by id.
end_scanners() {
  local pid
  if scanner_running; then
    inspect close >/dev/null || true
    wait_for_scanner_exit 5 || true
  fi
  for pid in $(scanner_pids); do kill "$pid" 2>/dev/null || true; done
  wait_for_scanner_exit 5 || true
}

# Waits until no scanner process is left.
wait_for_scanner_exit() {
  local deadline=$((SECONDS + ${1:-20}))
  while scanner_running; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
