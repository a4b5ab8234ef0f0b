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
begin_test "$1"

cleanup() {
  # The service was started detached by the application; stop it by its recorded pid.
  pid=$(sed -n 's/^pid=//p' "$work/rt/NorvaneQuorviaDaxoService.status" 2>/dev/null || true)
  if [ -n "$pid" ] && [ "$pid" -gt 0 ] 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  fi
  end_test
}
trap cleanup EXIT

# The application in a folder of its own (its own "vantra.ini" and logs); the service stays
# in <bin> beside its models.
mkdir -p "$work/app" "$work/registry"
mkdir -m 0770 "$work/rt"  # a runtime folder others may enter is refused
stage_program "$bin" "$work/app" skin

"$bin/vantra_scene" --seconds 10 --size 1280x720 --output "$work/scene.avi" >/dev/null
guid='#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global'
scene='\\\\?\\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0'
card='\\\\?\\usb#vid_1d6b&pid_0104&mi_00#1&4&0&0'
cat > "$work/cameras.json" <<JSON
{"devices": [
  {"name": "Card Camera", "link": "$card$guid", "types": [{"subtype": "NV12", "width": 1280, "height": 720, "fps": 30}]},
  {"name": "Scene Camera", "link": "$scene$guid", "video": "scene.avi",
   "types": [{"subtype": "MJPG", "width": 1280, "height": 720, "fps": 30}]}]}
JSON
# The main page at once, the card camera saved: the application starts with it.
printf '[system]\ninit=1\n[video]\nname=%s\nmode=0\n' '\\?\usb#vid_1d6b&pid_0104&mi_00#1&4&0&0' > "$work/app/vantra.ini"
printf 'executable=%s\n' "$bin/NorvaneQuorviaDaxoService" > "$work/rt/NorvaneQuorviaDaxoService.service"

export VANTRA_RUNTIME_DIR="$work/rt" VANTRA_SERVICES_DIR="$work/rt" VANTRA_REGISTRY_ROOT="$work/registry"
export VANTRA_SYNTHETIC_CAMERAS="$work/cameras.json" VANTRA_TEST_SYSTEM_ROOT="$work/machine"
unset NOTIFY_SOCKET VANTRA_TEST_NOTIFY_DIR VANTRA_TEST_SESSION

cat > "$work/inner.sh" <<'INNER'
set -eu
work=$1
out=$2
app_log() { cat "$work"/app/logs/app_*.log 2>/dev/null || true; }
count() { app_log | grep -c "$1" || true; }
# wait_log TEXT SECONDS TIMES: waits for TEXT to appear TIMES times in the application's log.
wait_log() {
  within "$2" logged "$1" "$3" || { echo "no '$1' (x$3) in the application's log" >&2; app_log | tail -30 >&2; exit 1; }
  kill -0 $app 2>/dev/null || { echo "the application ended" >&2; exit 1; }
}
logged() { [ "$(count "$1")" -ge "$2" ] || ! kill -0 $app 2>/dev/null; }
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
