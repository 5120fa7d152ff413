#!/usr/bin/env bash
# The launcher as users start it: from another current directory, under another file name, from
# a folder whose path has spaces and non-ASCII characters, with arguments, and with the scanner
# missing. The scanner it starts must be the one beside it, started with that folder current (so
# its skins are found) and with no arguments; the launcher itself always closes.
source "$(dirname "$0")/lib.sh"

use_machine "$profiles/affected-disk-port3.txt"

# A folder the user starts from, holding a Corvana.exe of its own without skins: the launcher
# must not start that one.
elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
cp "$win_tree/scanner/Corvana.exe" "$elsewhere/Corvana.exe"

# check_started NAME INSTALL_DIR: the running scanner is INSTALL_DIR's, without arguments, and
# shows its skin.
check_started() {
  local name=$1 dir=$2 line program rest client_w client_h
  line=$(inspect cmdline)
  # The program, quoted or not, then whatever follows it.
  if [[ $line == \"* ]]; then
    program=${line#\"}; program=${program%%\"*}; rest=${line#\"*\"}
  else
    program=${line%% *}; rest=${line#"$program"}
  fi
  expect "$name: the scanner beside the launcher runs" "$(win_path "$dir/Corvana.exe" | tr '[:upper:]' '[:lower:]')" \
    "$(tr '[:upper:]' '[:lower:]' <<<"$program")"
  expect "$name: no arguments reach the scanner" "" "$(sed 's/^ *//' <<<"$rest")"
  read -r _ _ _ client_w client_h < <(inspect report | grep '^client:')
  shoot "$work/$name.ppm"
  expect "$name: the skin is found (window shape and background)" "0" \
    "$(pixels examine "$work/$name.ppm" "$client_x" "$client_y" "$client_w" "$client_h" $(child_rects) | awk '/^outline / { print $7 }')"
}

# run_launcher NAME INSTALL_DIR LAUNCHER_FILE [ARGS...]
run_launcher() {
  local name=$1 dir=$2 file=$3
  shift 3
  echo "--- $name"
  end_scanners
  set_up_run_key "$dir/$file"
  start_from "$elsewhere" "$dir/$file" "$@"
  wait_for_exit "$started" 10 && pass "$name: the launcher has ended" || fail "$name: the launcher is still running"
  if wait_for_window 20; then
    check_started "$name" "$dir"
  else
    fail "$name: no scanner window"
  fi
  end_scanners
}

plain=$work/install
stage_install "$plain"
run_launcher "from another folder, with arguments" "$plain" Pellory.exe /quiet "two words" --machine=x

renamed=$work/renamed
stage_install "$renamed"
mv "$renamed/Pellory.exe" "$renamed/Start Port Check.exe"
run_launcher "renamed launcher" "$renamed" "Start Port Check.exe"

unusual="$work/Prüfung Übersicht/端口 检查 ñ"
stage_install "$unusual"
run_launcher "folder with spaces and non-ASCII characters" "$unusual" Pellory.exe

echo "--- scanner missing"
missing=$work/missing
stage_install "$missing"
rm "$missing/Corvana.exe"
end_scanners
start_from "$elsewhere" "$missing/Pellory.exe"
wait_for_exit "$started" 10 && pass "scanner missing: the launcher still closes" || fail "scanner missing: the launcher is still running"
expect "scanner missing: no scanner started" "" "$(scanner_pids)"
expect "scanner missing: no window left" "" "$(xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done | grep -v '^$' || true)"
finish
