#!/usr/bin/env bash
# The results window as a person sees it, started through the launcher from another folder, for
# machine profiles of affected machines: which device pictures show and where, the verdict text
# and its colour, the warning animation playing or absent, the close button's image, and the
# window's shape and background following the skin (key-colour pixels show the black root
# window beneath). Expected values are written from the rules; pixels come from the image files.
source "$(dirname "$0")/lib.sh"

OK="SATA configuration is OK."
MOVE="Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports."
NOT_RECOMMENDED="Any use of Intel PCH SATA 2.0 ports is not recommended."

# profile | ports with a picture | verdict | verdict colour | animation
cases=(
  "affected-disk-port3|3|$MOVE|red|yes"
  "affected-ports-1-3|1 3|$NOT_RECOMMENDED|red|yes"
  "affected-ports-1-2|1 2|$OK|black|no"
  "affected-no-device||$NOT_RECOMMENDED|red|yes"
  "affected-ports-1-4|1 4|$NOT_RECOMMENDED|red|yes"
  "affected-port5-second-controller|5|$MOVE|red|yes"
  "affected-port5-first-controller|5|$MOVE|red|yes"
  "affected-port6-both-controllers|6|$MOVE|red|yes"
)

install=$work/install
elsewhere=$work/elsewhere
stage_install "$install"
mkdir -p "$elsewhere"

# check_window NAME PICTURES VERDICT COLOUR ANIMATION: the checks on the running window.
check_window() {
  local name=$1 pictures=$2 verdict=$3 colour=$4 animation=$5
  local report shot1=$work/$name-1.ppm shot2=$work/$name-2.ppm shot3=$work/$name-3.ppm
  report=$(inspect report)
  expect "$name: verdict text" "verdict: $verdict" "$(grep '^verdict:' <<<"$report")"
  expect "$name: visible picture controls" "pictures:${pictures:+ $pictures}" "$(grep '^pictures:' <<<"$report")"
  read -r _ _ _ client_w client_h < <(grep '^client:' <<<"$report")

  # Three screenshots 0.4 s apart: a frame of the animation lasts 0.7 s, so the frame on the
  # first differs from the frame on the second or the third, whatever the phase.
  shoot "$shot1"; sleep 0.4; shoot "$shot2"; sleep 0.4; shoot "$shot3"
  local seen
  seen=$(pixels examine "$shot1" "$client_x" "$client_y" "$client_w" "$client_h" $(child_rects))
  local port expected_ports=""
  for port in 1 2 3 4 5 6; do
    if [[ " $pictures " == *" $port "* ]]; then expected_ports+="port $port shown;"; else expected_ports+="port $port hidden;"; fi
  done
  expect "$name: device pictures on the screen" "$expected_ports" "$(grep '^port ' <<<"$seen" | tr '\n' ';')"
  read -r _ _ red _ black < <(grep '^verdict ' <<<"$seen")
  if [ "$colour" = red ]; then
    { [ "$red" -ge 200 ] && [ "$black" -eq 0 ]; } && pass "$name: verdict in red ($red red pixels)" ||
      fail "$name: verdict should be red: $red red and $black black pixels"
  else
    { [ "$black" -ge 200 ] && [ "$red" -eq 0 ]; } && pass "$name: verdict in black ($black black pixels)" ||
      fail "$name: verdict should be black: $red red and $black black pixels"
  fi
  expect "$name: close button shows its normal image" "close default" "$(grep '^close ' <<<"$seen")"
  expect "$name: window shape and background follow the skin" "0" "$(grep '^outline ' <<<"$seen" | awk '{ print $7 }')"
  grep -A10 '^outline ' <<<"$seen" | grep '^  at' | head -5 >&2 || true

  local area=(258 334 180 156)
  if [ "$animation" = yes ]; then
    expect "$name: animation control in place" "animation: ${area[*]}" "$(grep '^animation:' <<<"$report")"
    expect "$name: animation painted over the skin" "animation changed" "$(grep '^animation ' <<<"$seen")"
    expect "$name: animation changes between frames" "changing" \
      "$(pixels frames "$client_x" "$client_y" "${area[@]}" "$shot1" "$shot2" "$shot3")"
  else
    expect "$name: no animation, the skin shows" "animation skin" "$(grep '^animation ' <<<"$seen")"
    expect "$name: no animation later either" "still" \
      "$(pixels frames "$client_x" "$client_y" "${area[@]}" "$shot1" "$shot2" "$shot3")"
  fi
}

for entry in "${cases[@]}"; do
  IFS='|' read -r name pictures verdict colour animation <<<"$entry"
  echo "--- $name"
  end_scanners
  use_machine "$profiles/$name.txt" || continue
  set_up_run_key "$install/Pellory.exe"
  start_from "$elsewhere" "$install/Pellory.exe"
  launcher=$started
  if ! wait_for_window 20; then
    fail "$name: no scanner window"
    continue
  fi
  wait_for_exit "$launcher" 10 && pass "$name: the launcher has ended" || fail "$name: the launcher is still running"
  check_window "$name" "$pictures" "$verdict" "$colour" "$animation"
  autostart_present && pass "$name: the autostart value stays" || fail "$name: the autostart value was removed"
  inspect close >/dev/null
  wait_until 10 '! scanner_running' && pass "$name: closed" || fail "$name: the scanner did not end when closed"
done
finish
