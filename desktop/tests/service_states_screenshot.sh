#!/bin/sh
# What the main page says about the camera service, as a person sees it on a virtual display
# under a window manager:
# - the program starts the real service and shows the card camera as connected;
# - the user picks another mode and moves the keyboard focus onto "应用": its ring shows;
# - the service is stopped by hand: the page says "服务未运行" instead of a connected look over a
#   frozen picture, until the program has started the service again and the camera is back;
# - a user outside the service's group (nobody) starts the program: the main page, not the
#   welcome page, says that the service keeps this user out and how to get in.
# The screenshots land in <bin>/artifacts/desktop/states_*.png.
# Usage: service_states_screenshot.sh <build/bin>
set -eu
real_program_sh=$(cd "$(dirname "$0")" && pwd)/real_program.sh
. "$real_program_sh"
begin_with_service "$1"
cat > "$work/cameras.json" <<JSON
{"devices": [
  {"name": "Card Camera", "link": "$card$guid", "types": [{"subtype": "NV12", "width": 1280, "height": 720, "fps": 30}]}]}
JSON

# The user outside the group: the program staged again in folders of nobody's own; the
# service's folders (runtime objects, shared settings) are closed to nobody as an installed
# system's are to anyone outside group vantra.
# Acting as another user needs root; elsewhere that part is left out.
as_other=0
if [ "$(id -u)" -eq 0 ]; then
  as_other=1
  chmod 711 "$work"
  mkdir -p "$work/other/app" "$work/other/run" "$work/other/home"
  stage_program "$bin" "$work/other/app" skin
  mkdir -m 0770 "$work/closed_rt" "$work/closed_state"
  chown -R 65534:65534 "$work/other"
  chmod 700 "$work/other/run"
fi

cat > "$work/inner.sh" <<'INNER'
set -eu
work=$1
out=$2
start_window_manager "$work"
trap 'kill $wm 2>/dev/null || true' EXIT
states_until() {
  name=$1
  shift
  shoot_until "$out/states_$name.png" "$@"
}
accent='#3A6DF4'
stop_service() { stop_recorded_service "$work/rt/NorvaneQuorviaDaxoService.status"; }

cd "$work/app"
start_program ./NorvaneQuorviaDaxo
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true; kill $wm 2>/dev/null || true' EXIT
wait_window NorvaneQuorviaDaxo
win=$window
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
eval "$(xdotool getwindowgeometry --shell "$win")"
# The page lies below the 54-pixel caption; its state text at (230 + 42, 5), 358 x 24.
state_x=$((X + 230 + 42)); state_y=$((Y + 54 + 5))

wait_log "pipe has created." 120 1
wait_log "receive success capture event." 120 1
states_until connected "$accent" $state_x $state_y 120 24 -ge 20
echo "connected: $n accent pixels in the state text"

# Another mode, then Tab from its button to "应用" (bottom of the left column, 196 x 40).
xdotool mousemove --window "$win" 47 364 click 1
wait_log 'byte message: "mode:2"' 30 1
xdotool key Tab
apply_x=$((X + 23)); apply_y=$((Y + 54 + 486))
states_until apply_focus '#1A1A1A' $apply_x $apply_y 196 40 -ge 200
echo "focus on 应用: $n dark ring pixels"

# The service is stopped by hand.
starts=$(count "Service started successfully.")
stop_service
wait_log "The service's pipe is gone; waiting for the service." 30 1
states_until service_stopped "$accent" $state_x $state_y 120 24 -lt 5
echo "service stopped: $n accent pixels in the state text"

# The service monitor starts it again within its interval; the camera comes back.
wait_log "Service started successfully." 60 $((starts + 1))
wait_log "pipe has created." 60 2
wait_log "receive success capture event." 60 2
states_until service_back "$accent" $state_x $state_y 120 24 -ge 20
echo "service back: $n accent pixels in the state text"
repeats=$(count "Cannot start the service because it is already running")
echo "the monitor said 'already running' $repeats time(s)"
[ "$repeats" -le 2 ] || { echo "the monitor repeats an unchanged state" >&2; exit 1; }
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true
[ "$3" -eq 1 ] || { echo "not root: the run as a user outside the group is left out"; exit 0; }

# A user outside the service's group, on a first run (the shared settings cannot be read).
cp "$XAUTHORITY" "$work/other/auth"
chown 65534:65534 "$work/other/auth"
cd "$work/other/app"
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/other/home" XAUTHORITY="$work/other/auth" \
  XDG_RUNTIME_DIR="$work/other/run" XDG_DATA_HOME="$work/other/home/data" \
  VANTRA_REGISTRY_ROOT="$work/other/home/registry" VANTRA_RUNTIME_DIR="$work/closed_rt" \
  VANTRA_SERVICES_DIR="$work/closed_rt" VANTRA_STATE_DIR="$work/closed_state" ./NorvaneQuorviaDaxo &
app=$!
wait_window NorvaneQuorviaDaxo
win=$window
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
eval "$(xdotool getwindowgeometry --shell "$win")"
# The main page's grey left column, not the welcome page, fills the left of the window.
states_until denied '#F7F8FA' $((X + 10)) $((Y + 100)) 200 300 -ge 50000
echo "not in the group: the main page shows ($n side-bar pixels)"
INNER

cd "$work"
on_display "$work/inner.sh" "$work" "$shots" "$as_other"
