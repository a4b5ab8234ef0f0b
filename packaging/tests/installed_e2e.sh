#!/bin/sh
# The installed system end to end, as on a user's computer: the tree `cmake --install` makes,
# group vantra with an ordinary member, the unit's folders made as systemd makes them, the
# service run as root with a clean environment, and the member's programs run with a clean
# session (own HOME and XDG_RUNTIME_DIR, DISPLAY on Xvfb): the virtual camera, started
# first, waits for the service and receives framed pictures, the desktop application reaches
# the service and previews the framed people, a mode applied in it survives a restart of both
# programs, and after the service is stopped the application starts it again through
# systemd (python3-dbusmock's template on a private system bus).
# Everything happens inside a private mount namespace: /run, /var/lib, /var/log and the
# user and group files are private copies there, so nothing on the host changes.
# Usage: installed_e2e.sh <source dir> <build dir>
set -eu

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (a mount namespace, the service as root)"; exit 0; }
  for tool in unshare setpriv Xvfb xdotool import convert dbus-daemon gdbus systemd-tmpfiles; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 0; }
  done
  /usr/bin/python3 -c 'import dbusmock' 2>/dev/null || { echo "SKIP: python3-dbusmock is missing"; exit 0; }
  src=$(cd "$1" && pwd)
  build=$(cd "$2" && pwd)
  work=$(mktemp -d /tmp/vantra_e2e.XXXXXX)
  chmod 0755 "$work"
  trap 'rm -rf "$work"' EXIT
  status=0
  unshare --mount --propagation private /bin/sh "$0" --inside "$src" "$build" "$work" || status=$?
  exit $status
fi

src=$2 build=$3 work=$4
bin="$build/bin"
out="$bin/artifacts/desktop"
mkdir -p "$out"
unit_name=NorvaneQuorviaDaxoService
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/service.out "$work"/app.out /var/log/vantra/*.log "$work"/home/.local/state/vantra/*/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

# ---- a private /run, /var/lib and /var/log
. "$src/packaging/tests/private_system.sh"
for dir in /run /var/lib /var/log; do shadow $dir; done
# Whatever this script starts ends with it (the mounts end with the namespace).
app= service= vcam= xvfb= mock= bus_daemon=
cleanup() {
  for pid in $app $service $vcam $xvfb $mock $bus_daemon; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p /run/dbus
mount -t tmpfs -o mode=0755 tmpfs /run/dbus

# ---- group vantra and an ordinary member, in private copies of the user and group files
mkdir -p "$work/etc"
for f in passwd group shadow; do cp "/etc/$f" "$work/etc/$f"; done
member=vantra-e2e
uid=$(free_id 62000)
echo "$member:x:$uid:$uid::$work/home:/bin/sh" >> "$work/etc/passwd"
echo "$member:x:$uid:" >> "$work/etc/group"
echo "$member:!:20000::::::" >> "$work/etc/shadow"
if grep -q '^vantra:' "$work/etc/group"; then
  sed -i "s/^\(vantra:[^:]*:[^:]*:\)\(.\+\)$/\1\2,$member/; s/^\(vantra:[^:]*:[^:]*:\)$/\1$member/" "$work/etc/group"
else
  echo "vantra:x:$(free_id 900):$member" >> "$work/etc/group"
fi
for f in passwd group shadow; do mount --bind "$work/etc/$f" "/etc/$f"; done
gid=$(getent group vantra | cut -d: -f3)
id -nG "$member" | grep -qw vantra || fail "the member is not in group vantra"

# ---- the installed tree, and the folders as the unit and tmpfiles.d make them
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unit="$prefix/lib/systemd/system/$unit_name.service"
[ -f "$unit" ] || fail "no unit in the installed tree"
setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
make_folders() {
  base=$1 names=$2 mode=$3
  for name in $names; do
    install -d -m 0755 "$base/$(dirname "$name")"
    install -d -m "${mode:-0755}" -o root -g vantra "$base/$name"
  done
}
make_folders /run "$(setting RuntimeDirectory)" "$(setting RuntimeDirectoryMode)"
make_folders /var/lib "$(setting StateDirectory)" "$(setting StateDirectoryMode)"
make_folders /var/log "$(setting LogsDirectory)" "$(setting LogsDirectoryMode)"
[ -d /run/vantra ] || fail "the unit has no runtime folder"
systemd-tmpfiles --create "$prefix/lib/tmpfiles.d/vantra.conf" || fail "tmpfiles.d could not make the settings folder"
[ -f /var/lib/vantra/settings/vantra.ini ] || fail "tmpfiles.d made no settings file"

# ---- the camera: a synthetic one that films a scene of real faces
"$bin/vantra_scene" --seconds 10 --size 1280x720 --output "$work/scene.avi" >/dev/null
scene_link='\\\\?\\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global'
cat > "$work/cameras.json" <<JSON
{"devices": [{"name": "Scene Camera", "link": "$scene_link", "video": "scene.avi",
  "types": [{"subtype": "MJPG", "width": 1280, "height": 720, "fps": 30}]}]}
JSON

# ---- systemd: the mock on a private system bus at the standard socket of this namespace
system_bus=unix:path=/run/dbus/system_bus_socket
# The session bus's rules, open to every user as the system bus is.
cat > "$work/bus.conf" <<CONF
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bus.conf" --address="$system_bus" --nofork --print-address=1 > "$work/bus" 2>/dev/null &
bus_daemon=$!
i=0
while [ ! -s "$work/bus" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -S /run/dbus/system_bus_socket ] || fail "the private system bus did not start"
DBUS_SYSTEM_BUS_ADDRESS=$system_bus /usr/bin/python3 -m dbusmock --system --template systemd > "$work/mock.out" 2>&1 &
mock=$!
systemd_call() {
  gdbus call --timeout 5 --address "$system_bus" --dest org.freedesktop.systemd1 "$@"
}
i=0
until systemd_call --object-path /org/freedesktop/systemd1 \
      --method org.freedesktop.DBus.Mock.AddMockUnit "$unit_name.service" >/dev/null 2>&1; do
  [ $i -lt 100 ] || fail "the mock service manager did not start"
  sleep 0.1
  i=$((i + 1))
done
unit_path="/org/freedesktop/systemd1/unit/${unit_name}_service"
systemd_call --object-path "$unit_path" --method org.freedesktop.DBus.Mock.AddProperty \
  org.freedesktop.systemd1.Service MainPID "<uint32 0>" >/dev/null
set_unit() {
  systemd_call --object-path "$unit_path" --method org.freedesktop.DBus.Properties.Set \
    org.freedesktop.systemd1.Unit ActiveState "<'$1'>" >/dev/null
  systemd_call --object-path "$unit_path" --method org.freedesktop.DBus.Properties.Set \
    org.freedesktop.systemd1.Service MainPID "<uint32 $2>" >/dev/null
}
start_calls() {
  systemd_call --object-path /org/freedesktop/systemd1 --method org.freedesktop.DBus.Mock.GetMethodCalls StartUnit |
    grep -o "$unit_name.service" | wc -l
}

# Starts the service and waits until its command pipe is there.
start_service() {
  pipes=$(cat /var/log/vantra/service_*.log 2>/dev/null | grep -c "Create named pipe success." || true)
  env -i VANTRA_SYNTHETIC_CAMERAS="$work/cameras.json" "$(setting ExecStart)" >> "$work/service.out" 2>&1 &
  service=$!
  set_unit active "$service"
  i=0
  while [ "$(cat /var/log/vantra/service_*.log 2>/dev/null | grep -c "Create named pipe success." || true)" -le "$pipes" ]; do
    [ $i -lt 600 ] || fail "the service did not start"
    kill -0 "$service" 2>/dev/null || fail "the service ended"
    sleep 0.1
    i=$((i + 1))
  done
}
stop_service() {
  [ -n "$service" ] || return 0
  kill -TERM "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  service=
  set_unit inactive 0
}

# ---- the member's session: own home and runtime folder, the display of a private Xvfb
home="$work/home"
xdg="$work/xdg"
install -d -m 0700 -o "$uid" -g "$uid" "$home" "$xdg"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac 3> "$work/display" 2>/dev/null &
xvfb=$!
i=0
while [ ! -s "$work/display" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(cat "$work/display")"
# The member's clean session (the paths hold no blanks: mktemp made them).
session="setpriv --reuid=$uid --regid=$uid --init-groups env -i HOME=$home XDG_RUNTIME_DIR=$xdg DISPLAY=$display"
session="$session PATH=/usr/bin:/bin LANG=C.UTF-8"
as_member() { $session "$@"; }

# The virtual camera, started before the service, waits for the service's section and events
# and makes none of its own (the root service would refuse a member's); once the service runs
# it receives framed pictures.
(exec $session "$prefix/bin/vantra_vcam" --seconds 240 --frames "$home/vcam" --frames-every 30) > "$work/vcam.out" 2>&1 &
vcam=$!
i=0
until grep -q "waiting for the camera service" "$work/vcam.out"; do
  [ $i -lt 300 ] || { cat "$work/vcam.out" >&2; fail "vantra_vcam does not wait for the service"; }
  kill -0 "$vcam" 2>/dev/null || { cat "$work/vcam.out" >&2; fail "vantra_vcam ended before the service came"; }
  sleep 0.1
  i=$((i + 1))
done
[ -z "$(ls -A /run/vantra)" ] || fail "vantra_vcam alone made objects: $(ls /run/vantra)"
start_service
i=0
until [ "$(ls "$home"/vcam/*.png 2>/dev/null | wc -l)" -ge 3 ]; do
  [ $i -lt 1200 ] || { cat "$work/vcam.out" >&2; fail "vantra_vcam received no pictures"; }
  kill -0 "$vcam" 2>/dev/null || { cat "$work/vcam.out" >&2; fail "vantra_vcam ended"; }
  kill -0 "$service" 2>/dev/null || fail "the service ended"
  sleep 0.1
  i=$((i + 1))
done
kill -TERM "$vcam"
status=0
wait "$vcam" || status=$?
vcam=
[ $status -eq 0 ] || { cat "$work/vcam.out" >&2; fail "vantra_vcam ended with $status"; }
frame=$(ls "$home"/vcam/*.png 2>/dev/null | tail -n 1)
[ -n "$frame" ] || fail "vantra_vcam saved no picture"
spread=$(convert "$frame" -colorspace gray -format '%[fx:int(standard_deviation*1000)]' info:)
echo "virtual camera: $(ls "$home"/vcam/*.png | wc -l) pictures, last spread $spread/1000"
[ "$spread" -gt 40 ] || fail "the virtual camera's pictures are flat"

# ---- the desktop application as the member
app_log() { cat "$home"/.local/state/vantra/logs/app_*.log "$home"/.local/state/vantra/app_*.log 2>/dev/null || true; }
wait_log() {
  i=0
  while [ "$(app_log | grep -c "$1" || true)" -lt "$3" ]; do
    [ $i -lt "$2" ] || { app_log | tail -n 30 >&2; fail "no '$1' (x$3) in the application's log"; }
    kill -0 "$app" 2>/dev/null || fail "the application ended"
    sleep 0.1
    i=$((i + 1))
  done
}
start_app() {
  # The camera list is the one test variable the member's session gets.
  (exec $session VANTRA_SYNTHETIC_CAMERAS="$work/cameras.json" "$prefix/bin/NorvaneQuorviaDaxo") > "$work/app.out" 2>&1 &
  app=$!
  i=0
  win=
  while [ -z "$win" ] && [ $i -lt 600 ]; do
    win=$(DISPLAY=$display xdotool search --onlyvisible --name '^NorvaneQuorviaDaxo$' 2>/dev/null | head -n 1 || true)
    kill -0 "$app" 2>/dev/null || { cat "$work/app.out" >&2; fail "the application ended"; }
    [ -n "$win" ] || sleep 0.1
    i=$((i + 1))
  done
  [ -n "$win" ] || fail "the application shows no window"
}
click() { DISPLAY=$display xdotool mousemove --window "$win" "$1" "$2"; sleep 0.3; DISPLAY=$display xdotool click 1; }
screenshot() { DISPLAY=$display import -window root "$1"; }

# The settings file tmpfiles.d made, written in place: the main page at once, with the scene
# camera.
printf '[system]\ninit=1\n[video]\nname=%s\nmode=0\n' '\\?\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0' > /var/lib/vantra/settings/vantra.ini
start_app
wait_log "pipe has created." 600 1
wait_log "receive success capture event." 600 1
eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$win")"
# The video child lies at (242, 34) of the main page, below the 54-pixel caption. On a loaded
# machine the preview lags the log by seconds: screenshots for up to a minute, taken in the
# test's own folder (another run may write the artifact at the same time).
preview_shows_people() {
  screenshot "$work/installed_preview.png"
  set -- $(convert "$work/installed_preview.png" -crop "632x352+$((X + 246))+$((Y + 92))" +repage -colorspace gray \
           -format '%[fx:int(mean*1000)] %[fx:int(standard_deviation*1000)]' info:)
  mean=${1:-0} spread=${2:-0}
  [ "$mean" -gt 60 ] && [ "$spread" -gt 40 ]
}
mean=0 spread=0
end=$(($(date +%s) + 60))
until preview_shows_people || [ "$(date +%s)" -ge "$end" ]; do sleep 0.2; done
cp "$work/installed_preview.png" "$out/.installed_preview.png.$$" && mv -f "$out/.installed_preview.png.$$" "$out/installed_preview.png"
echo "preview: mean $mean/1000, spread $spread/1000"
[ "$mean" -gt 60 ] && [ "$spread" -gt 40 ] || fail "the preview does not show the framed people"

# The group mode (its option at (47, 364) of the window), applied (the button at (121, 560)).
click 47 364
click 121 560
wait_log 'Send mode msg:mode:2' 600 1
grep -qx 'mode=2' /var/lib/vantra/settings/vantra.ini || fail "the applied mode is not in the settings file"
# Both programs stop. The application, started again, finds the service stopped and starts
# it through systemd; the service comes up as systemd would start it.
kill "$app"; wait "$app" 2>/dev/null || true; app=
stop_service
capture_start='message: "\(start:\|restart:.*:2"\)'
starts=$(app_log | grep -c "$capture_start")
calls=$(start_calls)
start_app
i=0
while [ "$(start_calls)" -le "$calls" ]; do
  [ $i -lt 600 ] || fail "the application did not start the service through systemd"
  sleep 0.1
  i=$((i + 1))
done
start_service
# The restarted service starts with the applied mode from the settings file and asks for the
# camera; the application sends one capture start: its "start:" or its answer "restart:" with
# the mode it read back from the settings file, whichever comes first.
wait_log "receive success capture event." 600 2
[ "$(app_log | grep -c "$capture_start")" -eq $((starts + 1)) ] ||
  fail "the application sent $(($(app_log | grep -c "$capture_start") - starts)) capture starts, not one"
echo "PASS"
