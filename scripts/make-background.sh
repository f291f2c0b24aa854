#!/usr/bin/env bash
# Draws html/res/background.png, the demo picture whose alpha gives the window
# its outline: a 992 x 536 panel with rounded corners, a round hole near the
# top right and a notch in the bottom edge, edges anti-aliased. Needs
# ImageMagick's convert.
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")/.." && pwd)/html/res/background.png}
convert -size 992x536 gradient:'#24406e-#0c1426' \
  \( -size 992x536 xc:black -fill white -draw 'roundrectangle 0,0 991,535 32,32' \
     -fill black -draw 'circle 900,92 900,130' \
     -draw 'circle 496,560 496,628' \) \
  -alpha off -compose CopyOpacity -composite -strip PNG32:"$out"
