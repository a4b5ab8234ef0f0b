#!/bin/sh
# Starts the real program on a virtual display, as a person would see it: the window titled
# "NorvaneQuorviaDaxo" shows the welcome page on a first run, and a second start ends at once
# with 0. The screenshot lands in <bin>/artifacts/desktop/welcome_screen.png.
# Usage: desktop_screenshot.sh <build/bin>
set -eu
bin=$(cd "$1" && pwd)
out="$bin/artifacts/desktop"
mkdir -p "$out"

# A folder of its own: a fresh "vantra.ini" (first run) and logs away from build/bin.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin/NorvaneQuorviaDaxo" "$work/"
cp -r "$bin/skin" "$work/"
ldd "$bin/NorvaneQuorviaDaxo" | awk -v dir="$bin/" 'index($3, dir) == 1 {print $3}' | while read -r lib; do
  cp "$lib" "$work/"
done

cat > "$work/inner.sh" <<'INNER'
set -eu
work=$1
out=$2
"$work/NorvaneQuorviaDaxo" &
app=$!
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT
win=
i=0
while [ $i -lt 600 ]; do
  win=$(xdotool search --name '^NorvaneQuorviaDaxo$' 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  kill -0 $app 2>/dev/null || { echo "the program ended early" >&2; exit 1; }
  sleep 0.1
  i=$((i + 1))
done
[ -n "$win" ] || { echo "no window titled NorvaneQuorviaDaxo" >&2; exit 1; }
title=$(xdotool getwindowname "$win")
[ "$title" = "NorvaneQuorviaDaxo" ] || { echo "title is '$title'" >&2; exit 1; }
# Painting follows the window's mapping; the page's blue button is the sign it is done.
i=0
blue=0
while [ $i -lt 100 ]; do
  import -window root "$out/welcome_screen.png"
  # Pixels of the welcome button's blue; the main and guide pages have far fewer.
  blue=$(/usr/bin/convert "$out/welcome_screen.png" -fill black +opaque '#3A6DF4' -fill white -opaque '#3A6DF4' \
         -format '%[fx:int(mean*w*h+0.5)]' info:)
  [ "$blue" -gt 6000 ] && break
  sleep 0.1
  i=$((i + 1))
done
spread=$(/usr/bin/convert "$out/welcome_screen.png" -colorspace gray -format '%[fx:int(standard_deviation*1000)]' info:)
echo "window $win '$title', blue pixels $blue, grey spread $spread/1000"
[ "$spread" -gt 20 ] || { echo "the screen is blank" >&2; exit 1; }
[ "$blue" -gt 6000 ] || { echo "not the welcome page" >&2; exit 1; }
# A second start wakes the first and ends with 0.
timeout 20 "$work/NorvaneQuorviaDaxo"
kill -0 $app
INNER

cd "$work"
xvfb-run -a -s "-screen 0 1280x800x24" sh "$work/inner.sh" "$work" "$out"
