#!/usr/bin/env bash
# Composes a picture of the scanner window from the committed artwork, as the window shows a
# disk on port 3 with the warning verdict: usage  art/mockup.sh OUT.png
# Pure red (cut away) is shown as a desktop blue; the animation sits on the button-face grey.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: art/mockup.sh OUT.png}
img=$root/scanner/image
res=$root/scanner/res
text="Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports."
convert -size 490x540 xc:'#3A6EA5' \
  \( "$img/Main.bmp" -fill '#3A6EA5' -opaque '#FF0000' \) -geometry +20+20 -composite \
  "$res/port131.bmp" -geometry +$((20 + 183))+$((20 + 277)) -composite \
  -fill '#F0F0F0' -draw "rectangle $((20 + 258)),$((20 + 334)) $((20 + 258 + 179)),$((20 + 334 + 155))" \
  "$res/warning.gif[0]" -geometry +$((20 + 258))+$((20 + 334)) -composite \
  \( -size 310x70 -background none -fill '#FF0000' -font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf -pointsize 14.5 caption:"$text" \) \
     -geometry +$((20 + 101))+$((20 + 94)) -composite \
  "$img/CloseButton_default.bmp" -geometry +$((20 + 405))+$((20 + 23)) -composite \
  "$out"
