#!/usr/bin/env bash
# Machines given as lspci dumps. The main job (tools/run-scanner.sh, what `./dev run` runs) with
# its default machine and with a machine that needs no check: its report, its screenshot, and no
# process left behind. Whole-machine `lspci -vvv -xxxx` dumps made from real chipset bytes,
# checked against oracle.py, which works the result out from the dump's bytes. Malformed dumps:
# refused with the line at fault, nothing started.
#   machine_dumps_test.sh CORPUS_DIR
source "$(dirname "$0")/lib.sh"
corpus=${1:?usage: machine_dumps_test.sh CORPUS_DIR}
# The corpus lives beside the project: without it the dumps made from it are skipped, except
# under CI, where it must be there.
have_corpus=1
if [ ! -d "$corpus/pci" ]; then
  [ "${CI:-}" != true ] || { echo "FAIL: the shared corpus is missing: $corpus" >&2; exit 1; }
  echo "skipped: the dumps made from the shared corpus (it is not at $corpus)"
  have_corpus=""
fi

run_job() { "$CORVANA_ROOT/tools/run-scanner.sh" "$@"; }
launcher_running() { [ -n "$(wine_pids '[\\/]Pellory\.exe')" ]; }

# ---- the main job --------------------------------------------------------------------------
echo "--- main job, default machine"
end_scanners
if output=$(run_job --report --screenshot "$work/run.png" 2>&1); then
  expect "report: window" "  window stayed open: yes" "$(grep 'window stayed open' <<<"$output")"
  expect "report: verdict" \
    "  verdict: Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports." \
    "$(grep 'verdict:' <<<"$output")"
  expect "report: pictures" "  port pictures shown: 3" "$(grep 'port pictures' <<<"$output")"
  expect "report: autostart value" '  autostart value "Corvana": present' "$(grep 'autostart value' <<<"$output")"
  # The whole screen, with the window on it: the red verdict text is there (the key colour of
  # the skin itself is cut out of the window).
  red=$(convert "$work/run.png" -format %c histogram:info:- 2>/dev/null | awk '/#FF0000 / { sub(":", "", $1); print $1 }')
  [ "$(identify -format '%w %h' "$work/run.png" 2>/dev/null)" = "1280 1024" ] && [ "${red:-0}" -ge 200 ] &&
    pass "screenshot of the screen with the window saved" || fail "no screenshot with the window (${red:-0} red pixels)"
else
  fail "the main job failed: $output"
fi
scanner_running && fail "the main job left the scanner running" || pass "the main job ended the scanner"
launcher_running && fail "the main job left the launcher running" || pass "no launcher left"

echo "--- main job, a machine that needs no check"
if output=$(run_job --machine "$profiles/other-chipset.txt" --report 2>&1); then
  expect "report: no window" "  window stayed open: no" "$(grep 'window stayed open' <<<"$output")"
  expect "report: autostart value removed" '  autostart value "Corvana": removed' "$(grep 'autostart value' <<<"$output")"
else
  fail "the main job failed: $output"
fi
scanner_running && fail "a scanner is left running" || pass "nothing left running"

# ---- whole-machine lspci -vvv -xxxx dumps --------------------------------------------------
elsewhere=$work/elsewhere
install=$work/install
mkdir -p "$elsewhere"
stage_install "$install"

# name | corpus dump | revision given to the chipset ("" = as found)
dumps=(
  "h61-b-revision-04|h61-desktop-b.txt|04"
  "h61-a-as-found|h61-desktop-a.txt|"
)
[ -n "$have_corpus" ] || dumps=()
for entry in "${dumps[@]}"; do
  IFS='|' read -r name source revision <<<"$entry"
  echo "--- lspci -xxxx: $name"
  dump=$work/$name.txt
  python3 "$e2e_dir/make_lspci_xxxx.py" "$corpus/pci/$source" "$dump" ${revision:+--revision "$revision"}
  expected=$(python3 "$e2e_dir/oracle.py" "$dump")
  echo "$expected" | sed 's/^/  oracle: /'
  end_scanners
  use_machine "$dump" || continue
  set_up_run_key "$install/Pellory.exe"
  start_from "$elsewhere" "$install/Pellory.exe"
  wait_for_exit "$started" 10 || fail "$name: the launcher is still running"
  if [ "$(sed -n 's/^affected //p' <<<"$expected")" = no ]; then
    wait_until 15 '! scanner_running' && pass "$name: the scanner ended by itself" || fail "$name: the scanner still runs"
    expect "$name: no window" "" "$(scanner_window)"
    autostart_present && fail "$name: the autostart value is still there" || pass "$name: the autostart value is deleted"
    continue
  fi
  if ! wait_for_window 20; then
    fail "$name: no scanner window"
    continue
  fi
  report=$(inspect report)
  expect "$name: verdict" "verdict: $(sed -n 's/^verdict //p' <<<"$expected")" "$(grep '^verdict:' <<<"$report")"
  read -r _ _ _ client_w client_h < <(grep '^client:' <<<"$report")
  shoot "$work/$name.ppm"
  seen=$(pixels examine "$work/$name.ppm" "$client_x" "$client_y" "$client_w" "$client_h" $(child_rects))
  shown=$(sed -n 's/^port \([1-6]\) shown$/\1/p' <<<"$seen" | tr '\n' ' ' | sed 's/ $//')
  expect "$name: device pictures on the screen" "$(sed -n 's/^pictures *//p' <<<"$expected")" "$shown"
  read -r _ _ red _ black < <(grep '^verdict ' <<<"$seen")
  if [ "$(sed -n 's/^colour //p' <<<"$expected")" = red ]; then
    [ "$red" -ge 200 ] && [ "$black" -eq 0 ] && pass "$name: verdict in red" || fail "$name: verdict not red ($red red, $black black)"
  else
    [ "$black" -ge 200 ] && [ "$red" -eq 0 ] && pass "$name: verdict in black" || fail "$name: verdict not black ($red red, $black black)"
  fi
  if [ "$(sed -n 's/^animation //p' <<<"$expected")" = yes ]; then want="animation changed"; else want="animation skin"; fi
  expect "$name: warning animation" "$want" "$(grep '^animation ' <<<"$seen")"
  autostart_present && pass "$name: the autostart value stays" || fail "$name: the autostart value was removed"
  end_scanners
done

# ---- malformed dumps -----------------------------------------------------------------------
good=$profiles/affected-disk-port3.txt
mkdir -p "$work/malformed"
# file | line the error must name
malformed=()
[ -z "$have_corpus" ] || malformed+=(
  "$corpus/pci/other-formats/6series-smbus-register-table.txt|4"
  "$corpus/pci/other-formats/z68-hwinfo-raw-64b.txt|4"
)
# A byte missing from a row, a byte that is not hex, a row before any title, a function twice.
sed '30s/ 00$//' "$good" >"$work/malformed/short-row.txt"
malformed+=("$work/malformed/short-row.txt|30")
sed '10s/^50: 00/50: zz/' "$good" >"$work/malformed/not-hex.txt"
malformed+=("$work/malformed/not-hex.txt|10")
tail -n +5 "$good" >"$work/malformed/row-first.txt"
malformed+=("$work/malformed/row-first.txt|1")
{ cat "$good"; echo; sed -n '4,21p' "$good"; } >"$work/malformed/twice.txt"
malformed+=("$work/malformed/twice.txt|$(($(wc -l <"$good") + 2))")

end_scanners
rm -rf "$CORVANA_BUILD_DIR/run"
for entry in "${malformed[@]}"; do
  IFS='|' read -r file line <<<"$entry"
  echo "--- malformed: $(basename "$file")"
  set +e
  output=$(run_job --machine "$file" --report 2>&1)
  code=$?
  set -e
  expect "$(basename "$file"): refused" 2 "$code"
  grep -qF "$file, line $line:" <<<"$output" && pass "$(basename "$file"): the error names line $line" ||
    fail "$(basename "$file"): the error does not name line $line: $output"
  grep -q 'nothing was started' <<<"$output" || fail "$(basename "$file"): no word that nothing was started"
  { scanner_running || launcher_running || [ -e "$CORVANA_BUILD_DIR/run" ]; } &&
    fail "$(basename "$file"): something was started or installed" || pass "$(basename "$file"): nothing started"
done
finish
