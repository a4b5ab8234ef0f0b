#!/bin/sh
# Starts the real program on a virtual display, as a person would see it: the window titled
# "NorvaneQuorviaDaxo" shows the welcome page and the program's icon on a first run, a second
# start ends at once with 0, and, with no tray host on the display, the caption's close button
# ends the program after it saves its position. The screenshot lands in
# <bin>/artifacts/desktop/welcome_screen.png.
# Usage: desktop_screenshot.sh <build/bin>
set -eu
real_program_sh=$(cd "$(dirname "$0")" && pwd)/real_program.sh
. "$real_program_sh"
# A folder of its own: a fresh "vantra.ini" (first run) and logs away from build/bin.
begin_test "$1"
stage_program "$bin" "$work" skin

cat > "$work/inner.sh" <<'INNER'
set -eu
work=$1
out=$2
start_program "$work/NorvaneQuorviaDaxo"
wait_window NorvaneQuorviaDaxo
win=$window
title=$(xdotool getwindowname "$win")
[ "$title" = "NorvaneQuorviaDaxo" ] || { echo "title is '$title'" >&2; exit 1; }
# Painting follows the window's mapping; the page's blue button is the sign it is done.
welcome_shown() {
  import -window root "$out/welcome_screen.png"
  # Pixels of the welcome button's blue; the main and guide pages have far fewer.
  blue=$(/usr/bin/convert "$out/welcome_screen.png" -fill black +opaque '#3A6DF4' -fill white -opaque '#3A6DF4' \
         -format '%[fx:int(mean*w*h+0.5)]' info:)
  [ "$blue" -gt 6000 ]
}
blue=0
within 60 welcome_shown || true
spread=$(/usr/bin/convert "$out/welcome_screen.png" -colorspace gray -format '%[fx:int(standard_deviation*1000)]' info:)
echo "window $win '$title', blue pixels $blue, grey spread $spread/1000"
[ "$spread" -gt 20 ] || { echo "the screen is blank" >&2; exit 1; }
[ "$blue" -gt 6000 ] || { echo "not the welcome page" >&2; exit 1; }
# A second start wakes the first and ends with 0.
timeout 60 "$work/NorvaneQuorviaDaxo"
kill -0 $app
xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (64 x 64)' || { echo "the window has no icon" >&2; exit 1; }

# No tray host here: a hidden window could not come back, so the close button (32 x 32, 12
# pixels from the right edge, 11 from the top) quits.
xdotool mousemove --window "$win" 892 27
sleep 0.3
xdotool click 1
program_ended() { ! kill -0 $app 2>/dev/null; }
within 30 program_ended || { echo "the close button did not end the program" >&2; exit 1; }
wait $app || { echo "the program ended with $?" >&2; exit 1; }
grep -q '^StartPosX=[0-9]' "$work/vantra.ini" || { echo "the position was not saved" >&2; exit 1; }
INNER

cd "$work"
on_display "$work/inner.sh" "$work" "$shots"
