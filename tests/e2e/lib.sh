# Sourced by the end-to-end test scripts. They run the shipped 32-bit programs under `./dev test`,
# which provides the Wine prefixes, a private X display with a black root window and no window
# manager, and the persistent wineservers. CORVANA_WINDOWS names the Windows configuration a
# script runs in: win32 (32-bit Windows) or wow64 (64-bit Windows); see tools/windows.sh. Each script stages its own installation, sets up the state it needs
# (machine profile, Run values, no scanner running), collects failures and ends every process
# it started.
set -Eeuo pipefail
# A command that ends a script early says where: the checks' own failures are reported by fail().
# (Only the script's own shell: a failing command inside $(...) is an answer, not an end.)
trap '[ "$BASHPID" != "$$" ] || echo "FAIL: stopped at ${BASH_SOURCE[0]##*/}:$LINENO: $BASH_COMMAND (exit $?)" >&2' ERR
: "${DISPLAY:?run through ./dev test}" "${CORVANA_ROOT:?}" "${CORVANA_BUILD_DIR:?}"
: "${CORVANA_WINDOWS:?run through ./dev test}"
source "$CORVANA_ROOT/tools/windows.sh"
use_windows "$CORVANA_WINDOWS"
[ -f "$WINEPREFIX/system.reg" ] || { echo "no Wine prefix $WINEPREFIX: run through ./dev test" >&2; exit 1; }
source "$CORVANA_ROOT/tools/stage.sh"

e2e_dir=$CORVANA_ROOT/tests/e2e
profiles=$CORVANA_ROOT/tests/machine/profiles
work=$CORVANA_BUILD_DIR/e2e/$CORVANA_WINDOWS/$(basename "$0" .sh)
rm -rf "$work"
mkdir -p "$work"
# Wine takes the code page of Unix file names from the locale: non-ASCII folders need UTF-8.
export LC_ALL=C.UTF-8

kept_value=CorvanaE2EOther   # a Run value of another program, which must survive
failures=0
started_pids=()

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# expect DESCRIPTION EXPECTED ACTUAL
expect() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected '$2', got '$3'"; fi
}

finish() {
  if [ "$failures" -eq 0 ]; then echo PASS; exit 0; fi
  echo "$failures check(s) failed" >&2
  exit 1
}

# ---- processes ----------------------------------------------------------------------------

cleanup() {
  local rc=$? pid
  end_scanners
  for pid in "${started_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  wine reg delete "$run_key" /v "$kept_value" /f $run_view >/dev/null 2>&1 || true
  autostart_clear
  exit $rc
}
trap cleanup EXIT

# wait_until SECONDS CONDITION: polls CONDITION (a shell expression) every 0.1 s.
wait_until() {
  local deadline=$((SECONDS + $1))
  while ! eval "$2"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# start_from CWD PROGRAM [ARGS...]: starts a Windows program from that current directory, as
# a user's shell would; its process id is left in $started.
start_from() {
  local cwd=$1
  shift
  (cd "$cwd" && exec wine "$@") </dev/null >/dev/null 2>&1 &
  started=$!
  started_pids+=("$started")
}

# Ends once the process has ended; returns 1 if it is still running after SECONDS.
wait_for_exit() {
  local pid=$1 deadline=$((SECONDS + $2))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
  wait "$pid" 2>/dev/null || true
}

# ---- the scanner's window -----------------------------------------------------------------

scanner_window() { xdotool search --onlyvisible --name '^Corvana$' 2>/dev/null | head -1; }

# Waits for the scanner's window, then for its first painting. Sets $client_x/$client_y (the
# client origin on the screen). Returns 1 when no window came within SECONDS.
wait_for_window() {
  wait_until "${1:-20}" '[ -n "$(scanner_window)" ]' || return 1
  sleep 0.5
  local line
  if ! line=$(inspect report | grep '^client:'); then
    echo "the window titled Corvana is not the results window: $(inspect message)" >&2
    return 1
  fi
  read -r _ client_x client_y _ _ <<<"$line"
}

shoot() { import -window root -depth 8 "$1"; }   # a binary PPM: see pixels.py
pixels() { python3 "$e2e_dir/pixels.py" "$@"; }

# Visible child controls as X,Y,W,H client rectangles, for leaving them out of skin checks.
child_rects() { inspect children | awk '{ print $3 "," $4 "," $5 "," $6 }'; }

# ---- state --------------------------------------------------------------------------------

# set_up_run_key LAUNCHER_UNIX_PATH: the scanner's autostart value and a value of another program.
set_up_run_key() {
  autostart_set "$(win_path "$1")"
  wine reg add "$run_key" /v "$kept_value" /d 'C:\Tools\other.exe' /f $run_view >/dev/null 2>&1
}

kept_value_present() { wine reg query "$run_key" /v "$kept_value" $run_view >/dev/null 2>&1; }

# use_machine FILE: the simulated driver serves that machine from now on.
use_machine() {
  load_machine "$1" >/dev/null || { fail "cannot load the machine $1"; return 1; }
}

# ---- the driver service -------------------------------------------------------------------

services_key="HKLM\\System\\CurrentControlSet\\Services\\$service"

# RUNNING, STOPPED, ... or "absent".
service_state() {
  local state
  state=$(wine sc query "$service" 2>/dev/null | tr -d '\r' | awk '/STATE/ { print $4 }')
  echo "${state:-absent}"
}
# One value of the service's registry entry, or "absent".
service_value() {
  local value
  value=$(wine reg query "$services_key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }')
  echo "${value:-absent}"
}
remove_service() {
  wine sc stop "$service" >/dev/null 2>&1 || true
  wine sc delete "$service" >/dev/null 2>&1 || true
  wait_until 10 '[ "$(service_state)" = absent ]' || fail "could not remove the service left from before"
}
