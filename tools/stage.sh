# Sourced by the main job and the end-to-end tests: lays out an installation of the x86_64 test
# builds, the way the release lays out the shipped ones, with the simulated driver in place of
# the hardware one (this machine has no PCI hardware to read).
#
#   stage_install DIR     Pellory.exe, Corvana.exe, Vornak.sys, Vornak_X64.sys, image/*.bmp
#   win_path UNIXPATH     the path as Windows programs under Wine see it
#   load_machine FILE     installs a machine profile for the simulated driver (exit 2: malformed)
#   autostart_set / autostart_present / autostart_clear   the "Corvana" Run value
#   scanner_running       true while a Corvana.exe process exists

: "${CORVANA_ROOT:?}" "${CORVANA_BUILD_DIR:?}"
win_tree=${CORVANA_WIN_TREE:-$CORVANA_BUILD_DIR/win64}
run_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'

stage_install() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/image"
  cp "$win_tree/launcher/Pellory.exe" "$win_tree/scanner/Corvana.exe" "$dir/"
  cp "$win_tree/driver/sim/Vornak.sys" "$win_tree/driver/sim/Vornak_X64.sys" "$dir/"
  cp "$CORVANA_ROOT"/scanner/image/*.bmp "$dir/image/"
}

win_path() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }

load_machine() {
  wine "$win_tree/driver/vornak-sim.exe" load "$(win_path "$(realpath "$1")")" 2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

autostart_set() { wine reg add "$run_key" /v Corvana /d "\"$1\"" /f >/dev/null 2>&1; }
autostart_clear() { wine reg delete "$run_key" /v Corvana /f >/dev/null 2>&1 || true; }
autostart_present() { wine reg query "$run_key" /v Corvana >/dev/null 2>&1; }

scanner_running() { pgrep -f 'Corvana\.exe' >/dev/null; }

inspect() { wine "$win_tree/tools/corvana-inspect.exe" "$@" 2>/dev/null | tr -d '\r'; }

# Waits until the scanner has settled: its window has been shown for a moment, or its process
# has ended. Returns 1 on time-out.
wait_for_scanner() {
  local deadline=$((SECONDS + ${1:-30})) seen_process=""
  while [ $SECONDS -lt $deadline ]; do
    if scanner_running; then
      seen_process=1
      if [ "$(inspect report | head -1)" = "window: open" ]; then
        sleep 1.5   # let the window paint and the animation start
        return 0
      fi
    elif [ -n "$seen_process" ]; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# Waits until no scanner process is left.
wait_for_scanner_exit() {
  local deadline=$((SECONDS + ${1:-20}))
  while scanner_running; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
