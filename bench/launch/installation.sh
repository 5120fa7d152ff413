# Sourced by the launch benchmark: installations of the shipped programs laid out as the release
# lays them out (the one table of shipped files, tests/harness/install.py), with the simulated
# drivers in place of the hardware ones, and the processes and machine of the current Wine prefix.
#
#   stage_install DIR     the shipped files under DIR
#   win_path UNIXPATH     the path as Windows programs under Wine see it
#   load_machine FILE     installs a machine profile for the simulated driver (exit 2: malformed)
#   scanner_running       true while a Corvana.exe process of this prefix exists
#   scanner_pids          their process ids
#   end_scanners / wait_for_scanner_exit

: "${CORVANA_ROOT:?}" "${CORVANA_BUILD_DIR:?}"
win_tree=${CORVANA_WIN_TREE:-$CORVANA_BUILD_DIR/win32}

stage_install() { python3 "$CORVANA_ROOT/tests/harness/install.py" "$1" "$win_tree"; }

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
