#!/bin/sh
# The PipeWire camera as an application meets it: private pipewire and wireplumber daemons on
# a private session bus, the camera service on a synthetic camera playing the real-face
# scene, and `vantra_vcam --pipewire`. GStreamer's pipewiresrc finds the node by its
# description and takes 240 frames (8 s) at a size and format of its choosing; the last
# ones, written as PNG, hold the framed people. The service sees the stream start and stop; a
# second application's first buffer is a framed picture, not the black frame of that stop; when
# the service stops the node goes, and when it comes back so does the node; when it dies
# mid-stream the node goes at once.
# Pictures land in <bin>/artifacts/vcam/pipewire_*.png.
# Usage: pipewire_e2e.sh <build/bin>
set -eu
bin=$(cd "$1" && pwd)
out="$bin/artifacts/vcam"
mkdir -p "$out"
work=$(mktemp -d)

# Every process started here, stopped in reverse order whatever happens.
pids=
cleanup() {
  status=$?
  for pid in $pids; do
    kill -TERM "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$pid" 2>/dev/null || true
  done
  [ -f "$work/bus.pid" ] && kill -TERM "$(cat "$work/bus.pid")" 2>/dev/null || true
  if [ $status -ne 0 ]; then
    for log in "$work"/*.log; do echo "--- $log"; tail -n 20 "$log"; done >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# start NAME COMMAND...: runs COMMAND in the background, its output in $work/NAME.log; $pid.
start() {
  name=$1
  shift
  "$@" >"$work/$name.log" 2>&1 &
  pid=$!
  pids="$pid $pids"
}
fail() {
  echo "pipewire_e2e: $*" >&2
  exit 1
}
# wait_for TENTHS WHAT COMMAND...: until COMMAND succeeds, at most TENTHS tenths of a second.
wait_for() {
  limit=$1 what=$2
  shift 2
  i=0
  until "$@"; do
    [ $i -lt "$limit" ] || fail "no $what after $((limit / 10)) s"
    sleep 0.1
    i=$((i + 1))
  done
}

# A session of our own: runtime folder, configuration, state and bus.
mkdir -m 700 "$work/xdg"
mkdir -p "$work/home" "$work/config/wireplumber/main.lua.d" "$work/config/wireplumber/bluetooth.lua.d" \
  "$work/rt" "$work/registry" "$work/state" "$work/logs" "$work/png"
export XDG_RUNTIME_DIR="$work/xdg" HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY NOTIFY_SOCKET VANTRA_TEST_NOTIFY_DIR VANTRA_TEST_SESSION
# The machine's own sound and video devices stay out of it.
printf 'alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n' \
  >"$work/config/wireplumber/main.lua.d/60-private.lua"
printf 'bluez_monitor.enabled = false\n' >"$work/config/wireplumber/bluetooth.lua.d/60-private.lua"
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus.address" 4>"$work/bus.pid"
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS

start pipewire pipewire
wait_for 100 "PipeWire socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"
start wireplumber wireplumber

export VANTRA_RUNTIME_DIR="$work/rt" VANTRA_SERVICES_DIR="$work/rt" VANTRA_REGISTRY_ROOT="$work/registry"
# Settings and logs of the run's own, on a machine with nothing installed.
export VANTRA_STATE_DIR="$work/state" VANTRA_LOG_DIR="$work/logs" VANTRA_TEST_SYSTEM_ROOT="$work/machine"
chmod 0770 "$work/rt"  # a runtime folder others may enter is refused
export VANTRA_SYNTHETIC_CAMERAS="$work/cameras.json"
"$bin/vantra_scene" --seconds 10 --size 1280x720 --output "$work/scene.avi" >/dev/null
cat >"$work/cameras.json" <<'JSON'
{"devices": [{"name": "Scene Camera",
  "link": "\\\\?\\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global",
  "video": "scene.avi",
  "types": [{"subtype": "MJPG", "width": 1280, "height": 720, "fps": 30}]}]}
JSON

# camera_node: the serial of the node described "Norvane Lumivex", empty when there is none.
# camera_node linked: the same, only while an application's link to it is active.
camera_node() {
  pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
text, objects, at = sys.stdin.read(), [], 0
while at < len(text.rstrip()):  # a dump may hold more than one document
    document, at = json.JSONDecoder().raw_decode(text, at)
    objects += document
    while at < len(text) and text[at].isspace():
        at += 1
for o in objects:
    info = o.get("info") or {}
    props = info.get("props") or {}
    if o.get("type") == "PipeWire:Interface:Node" and props.get("node.description") == "Norvane Lumivex" \
            and props.get("media.class") == "Video/Source":
        linked = any(l.get("type") == "PipeWire:Interface:Link" and (l.get("info") or {}).get("output-node-id") == o["id"]
                     and (l.get("info") or {}).get("state") == "active" for l in objects)
        if len(sys.argv) < 2 or linked:
            print(props.get("object.serial", o["id"]))
        break' "$@"
}
node_present() { [ -n "$(camera_node)" ]; }
node_absent() { [ -z "$(camera_node)" ]; }
node_linked() { [ -n "$(camera_node linked)" ]; }

start vcam "$bin/vantra_vcam" --pipewire
vcam=$pid
wait_for 100 "vantra_vcam connected to PipeWire" pw-cli info 0 >/dev/null
sleep 1
node_absent || fail "the camera is offered while the service does not run"
kill -0 $vcam 2>/dev/null || fail "vantra_vcam ended"

start_service() {
  start service "$bin/NorvaneQuorviaDaxoService"
  service=$pid
  wait_for 600 "running service" grep -qsx 'current_state=4' "$work/rt/NorvaneQuorviaDaxoService.status"
}
start_service
wait_for 100 "camera node" node_present
serial=$(camera_node)

# The service's records carry the writing thread's id: its records are those of its threads.
service_logged() {
  for task in /proc/$service/task/*; do
    grep -q " thread ${task##*/}: $1" "$work"/logs/service_*.log 2>/dev/null &&
      return 0
  done
  return 1
}

# A client of its choosing: 640x360 I420, converted from the service's NV12 frames. It
# streams 8 s, so the people are framed by then; the last pictures are kept.
timeout 90 gst-launch-1.0 -q pipewiresrc target-object="$serial" num-buffers=240 \
  ! video/x-raw,format=I420,width=640,height=360 ! videoconvert ! pngenc compression-level=1 \
  ! multifilesink location="$work/png/frame_%03d.png" max-files=3 >"$work/gst.log" 2>&1 ||
  fail "pipewiresrc did not take its frames"
[ -f "$work/png/frame_239.png" ] || fail "pipewiresrc ended before its last frame"
wait_for 50 "HwSimStart seen by the service" service_logged "Start capture event was signaled"
wait_for 50 "HwSimStop seen by the service" service_logged "Stop capture event was signaled"
wait_for 50 "end of streaming" grep -q "streaming stopped" "$work/vcam.log"

# The camera's own picture, a frame a second at the client's size: framed pictures differ
# from every one of them.
gst-launch-1.0 -q filesrc location="$work/scene.avi" ! avidemux ! jpegdec ! videoconvert ! videoscale \
  ! video/x-raw,width=640,height=360 ! videorate ! video/x-raw,framerate=1/1 ! pngenc \
  ! multifilesink location="$work/raw_%02d.png" >"$work/raw.log" 2>&1 || fail "cannot read the scene"
for picture in "$work"/png/frame_*.png; do
  name=$(basename "$picture")
  cp "$picture" "$out/pipewire_$name"
  set -- $(/usr/bin/convert "$picture" -colorspace gray -format '%[fx:int(mean*1000)] %[fx:int(standard_deviation*1000)] %w %h' info:)
  nearest=1000
  for raw in "$work"/raw_*.png; do
    d=$(/usr/bin/compare -metric RMSE "$picture" "$raw" null: 2>&1 | sed 's/.*(\([0-9.e-]*\)).*/\1/' |
      awk '{printf "%d", $1 * 1000}')
    [ "$d" -lt "$nearest" ] && nearest=$d
  done
  echo "pipewire_e2e: $name: mean $1/1000, spread $2/1000, $3x$4, nearest camera picture $nearest/1000"
  [ "$3x$4" = 640x360 ] || fail "$name is $3x$4, not the size asked for"
  [ "$1" -gt 60 ] || fail "$name is black"
  [ "$2" -gt 40 ] || fail "$name is flat"
  [ "$nearest" -gt 120 ] || fail "$name is the camera's own picture, not framed"
done

# A second application after the first: the service wrote its black frame when the first one
# stopped, yet the first buffer the second one gets is a framed picture.
timeout 60 gst-launch-1.0 -q pipewiresrc target-object="$serial" num-buffers=1 \
  ! video/x-raw,format=I420,width=640,height=360 ! videoconvert ! pngenc ! filesink location="$work/first.png" \
  >"$work/gst_first.log" 2>&1 || fail "the second application got no buffer"
cp "$work/first.png" "$out/pipewire_first.png"
set -- $(/usr/bin/convert "$work/first.png" -colorspace gray -format '%[fx:int(mean*1000)] %[fx:int(standard_deviation*1000)]' info:)
echo "pipewire_e2e: the second application's first buffer: mean $1/1000, spread $2/1000"
[ "$1" -gt 60 ] && [ "$2" -gt 40 ] || fail "the second application's first buffer is black or flat"

# The service stops: the node goes. It comes back: so does the node, and frames flow again.
kill -TERM $service
wait_for 300 "end of the service" sh -c "! kill -0 $service 2>/dev/null"
wait_for 50 "removal of the camera node" node_absent
kill -0 $vcam 2>/dev/null || fail "vantra_vcam ended with the service"
start_service
wait_for 100 "camera node after the service came back" node_present
timeout 60 gst-launch-1.0 -q pipewiresrc target-object="$(camera_node)" num-buffers=10 ! video/x-raw ! fakesink \
  >"$work/gst2.log" 2>&1 || fail "no frames after the service came back"

# The service dies while an application streams: the node goes at once and the camera ends
# its side of the stream. (What the application then does is its own choice: pipewiresrc
# waits for another camera.)
start client gst-launch-1.0 -q pipewiresrc target-object="$(camera_node)" ! video/x-raw ! fakesink
wait_for 300 "application streaming after the service came back" node_linked
kill -KILL $service
wait_for 50 "removal of the camera node after the service died" node_absent
stream_ended() { [ "$(grep -c 'streaming stopped' "$work/vcam.log")" -ge "$(grep -c 'streaming started' "$work/vcam.log")" ]; }
wait_for 50 "end of the camera's side of the stream" stream_ended
kill -0 $vcam 2>/dev/null || fail "vantra_vcam ended with the service"
grep "streaming" "$work/vcam.log"
echo "pipewire_e2e: passed"
