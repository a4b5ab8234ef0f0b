#!/bin/sh
# The whole system as a person sees it, on a virtual display: the desktop application starts
# the real camera service through the service manager, the user picks the camera that films
# a scene of real faces, the service reports a successful capture, and the preview on the
# main page shows the framed picture (not black, not the other camera's test card).
# The screenshots land in <bin>/artifacts/desktop/preview_*.png.
# Usage: desktop_preview_e2e.sh <build/bin>
set -eu
real_program_sh=$(cd "$(dirname "$0")" && pwd)/real_program.sh
. "$real_program_sh"
begin_with_service "$1"

"$bin/vantra_scene" --seconds 10 --size 1280x720 --output "$work/scene.avi" >/dev/null
scene='\\\\?\\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0'
cat > "$work/cameras.json" <<JSON
{"devices": [
  {"name": "Card Camera", "link": "$card$guid", "types": [{"subtype": "NV12", "width": 1280, "height": 720, "fps": 30}]},
  {"name": "Scene Camera", "link": "$scene$guid", "video": "scene.avi",
   "types": [{"subtype": "MJPG", "width": 1280, "height": 720, "fps": 30}]}]}
JSON

cat > "$work/inner.sh" <<'INNER'
set -eu
work=$1
out=$2
# Statistics of the video child's area in a screenshot: mean, spread and the share of
# strongly saturated pixels (the test card's bars are pure red, green and blue).
video_stats() {
  /usr/bin/convert "$1" -crop "${vw}x${vh}+${vx}+${vy}" +repage -colorspace HSL -channel G -separate +channel \
    -threshold 85% -format '%[fx:int(mean*1000)]' info:
}
brightness() {
  /usr/bin/convert "$1" -crop "${vw}x${vh}+${vx}+${vy}" +repage -colorspace gray \
    -format '%[fx:int(mean*1000)] %[fx:int(standard_deviation*1000)]' info:
}

# Takes screenshots into $1 until "$2" (a shell condition on it) holds, for up to $3 seconds:
# on a loaded machine the preview may lag the log by seconds.
shoot_until() { within "$3" shot_shows "$1" "$2" || true; }
shot_shows() {
  import -window root "$1"
  eval "$2"
}

cd "$work/app"
start_program ./NorvaneQuorviaDaxo
wait_window NorvaneQuorviaDaxo
win=$window
eval "$(xdotool getwindowgeometry --shell "$win")"
# The video child lies at (242, 34) of the main page, below the 54-pixel caption: 640 x 360.
vx=$((X + 242 + 4)); vy=$((Y + 54 + 34 + 4)); vw=632; vh=352

# The monitor starts the service, the pipe appears, the saved card camera starts.
wait_log "pipe has created." 120 1
wait_log "receive success capture event." 120 1
shoot_until "$out/preview_card.png" '[ "$(video_stats "$out/preview_card.png")" -gt 300 ]' 60

# The user picks the scene camera: the combo at (121, 84) of the page, its second item 37
# pixels below the combo's bottom edge.
before=$(visible_windows)
xdotool mousemove --window "$win" 121 138
sleep 0.3
xdotool click 1
# The item is clicked once the list is on the screen.
within 60 more_windows_than "$before" || { echo "the camera list did not open" >&2; exit 1; }
xdotool mousemove --window "$win" 121 193
sleep 0.3
xdotool click 1
wait_log 'byte message: "start:.*pid_0102' 60 1
wait_log "receive success capture event." 60 2
# Frames flow and the people are framed; the preview keeps up.
sleep 8
shoot_until "$out/preview_scene.png" '[ "$(video_stats "$out/preview_scene.png")" -lt 100 ]' 60

set -- $(brightness "$out/preview_scene.png")
mean=$1 spread=$2
card_sat=$(video_stats "$out/preview_card.png")
scene_sat=$(video_stats "$out/preview_scene.png")
echo "scene preview: mean $mean/1000, spread $spread/1000, saturated $scene_sat/1000 (card: $card_sat/1000)"
[ "$mean" -gt 60 ] || { echo "the preview is black" >&2; exit 1; }
[ "$spread" -gt 40 ] || { echo "the preview is flat" >&2; exit 1; }
[ "$card_sat" -gt 300 ] || { echo "the card camera's preview does not show the test card" >&2; exit 1; }
[ "$scene_sat" -lt 100 ] || { echo "the preview still shows the test card" >&2; exit 1; }
INNER

on_display "$work/inner.sh" "$work" "$shots"
