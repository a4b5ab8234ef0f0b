#!/bin/sh
# A hostile member of group vantra against the installed system. As root, inside private
# mount and process namespaces with real users (members A and B of group vantra, and an
# outsider who sits at the console), the folders made as the installed unit and tmpfiles.d
# files make them, the service run as root: member A tries each attack of the table below,
# one at a time on fresh folders, and after each one
#   - member B's virtual camera (vantra_vcam) still receives frames, and B's settings save
#     either works or reports that it failed, within a time limit;
#   - the service still runs, stops within a time limit, and serves B again after a restart;
#   - the folder set-up of that restart (systemd's for the unit's folders, systemd-tmpfiles'
#     for the tmpfiles.d lines) gives no member-made file root's ownership, leaves no setuid
#     or setgid file of root's in the shared folders and makes nothing outside them;
#   - nothing another user runs comes from A: the service starts the desktop application for
#     no user outside group vantra, and B's desktop asks no host that A chose for updates.
# Most attacks should be refused by the folders' owners and modes; where the programs must
# defend themselves (a lock held, an object a member may open), the checks show the defence.
# Usage: hostile_member.sh <source dir> <build dir>
set -eu

# ---- member A's side of each attack (runs as A, in A's clean session)
if [ "${1:-}" = --member ]; then
  attack=$2 work=$3
  . "$work/facts"
  cd /
  hold() {  # hold <lock kind: sh|ex> <path>: a lock held by A until the row ends
    /usr/bin/python3 - "$1" "$2" "$work/a/held" <<'PY' &
import fcntl, os, sys, time
kind, path, ready = sys.argv[1:]
fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
fcntl.flock(fd, fcntl.LOCK_EX if kind == "ex" else fcntl.LOCK_SH)
with open(ready, "a") as f:
    f.write(path + "\n")
time.sleep(600)
PY
    echo $! >> "$work/a/pids"
    i=0
    until grep -qxF "$2" "$work/a/held" 2>/dev/null; do
      [ $i -lt 100 ] || return 1
      kill -0 $! 2>/dev/null || return 1
      sleep 0.1
      i=$((i + 1))
    done
  }
  # A copy of id(1), made setuid by A: it prints euid 0 once root owns it.
  plant_setuid() { cp /usr/bin/id "$1/id" && chmod 4755 "$1/id" && echo "$1/id" >> "$work/a/planted"; }
  # Replaces a folder by A's own: the old one renamed away, the same nested path below it
  # with a setuid copy in the deepest folder.
  swap_folder() {
    top=$1 nested=$2
    mv "$top" "$top.old.$$" || return 1
    mkdir -p "$top/$nested" && chmod -R 2770 "$top" && plant_setuid "$top/$nested"
  }
  # A's objects are the group's, as the service's own are, so that the others open them.
  fifo_at() { rm -f "$1" && mkfifo -m 0660 "$1" && chgrp vantra "$1"; }
  status=0
  case $attack in
    state-swap) swap_folder "$state" "$nested_state" || status=1 ;;
    settings-swap) swap_folder "$settings_dir" "" || status=1 ;;
    state-plant)
      # A folder of A's own beside root's, named as the unit's nested state folders are.
      mkdir -p "$state/$nested_state" && plant_setuid "$state/$nested_state" || status=1 ;;
    state-link)
      mv "$state" "$state.old.$$" && ln -s "$outside" "$state" || status=1 ;;
    update-host)
      # A's own "update server", and the shared settings pointing everyone at it.
      /usr/bin/python3 - "$work/a/port" "$work/a/contacted" <<'PY' &
import os, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    c, _ = s.accept()
    with open(sys.argv[2], "a") as f:
        f.write("contacted\n")
    c.close()
PY
      echo $! >> "$work/a/pids"
      i=0
      until [ -s "$work/a/port" ] || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
      printf '[server]\nupdatehost=127.0.0.1:%s\n' "$(cat "$work/a/port")" >> "$ini" || status=1 ;;
    lock-fifo) fifo_at "$runtime/$lock_file" || status=1 ;;
    object-fifos)
      for name in $objects; do fifo_at "$runtime/$name" || status=1; done ;;
    remove-objects)
      for name in $objects; do
        case $name in *.map|*.event) rm -f "$runtime/$name" || status=1 ;; esac
      done ;;
    plant-objects)
      # The section and the virtual camera's record, made by A before the service starts.
      for name in $objects; do
        case $name in
          *.map|*.swdevice) rm -f "$runtime/$name" 2>/dev/null; : > "$runtime/$name" && chgrp vantra "$runtime/$name" || status=1 ;;
        esac
      done ;;
    truncate-section)
      for name in $objects; do
        case $name in *.map) truncate -s 0 "$runtime/$name" || status=1 ;; esac
      done ;;
    lock-objects)
      # Every object of the service A may open, locked by A: the section, events, lock file.
      for name in $objects; do
        case $name in *.pipe) ;; *) hold ex "$runtime/$name" 2>/dev/null || hold sh "$runtime/$name" 2>/dev/null || true ;; esac
      done
      [ -s "$work/a/held" ] || status=1 ;;
    fifo-swdevice) fifo_at "$runtime/Hostile.swdevice" || status=1 ;;
    huge-request)
      # A consumer of A's streams while A rewrites its request in the section's header (the
      # service reads it): frames far larger than the section, and a size that disagrees.
      timeout -k 2 10 "$bin/vantra_vcam" --seconds 3 --frames "$work/a/frames" > /dev/null 2>&1 &
      /usr/bin/python3 - "$runtime/$section_file" <<'PY' || status=1
import mmap, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK | os.O_NOFOLLOW)
view = mmap.mmap(fd, 18)
end = time.monotonic() + 3
while time.monotonic() < end:
    # format NV12, data_size, width, height (the packed header after its two flag bytes)
    view[2:18] = struct.pack("<IIII", 2, 0xFFFFFFFF, 65534, 65534)
    time.sleep(0.001)
PY
      wait ;;
    lock-settings) hold ex "$ini" || status=1 ;;
    launch-outsider|launch-member)
      # "reboot:" on the service's pipe, and a consumer of A's that comes and goes.
      /usr/bin/python3 - "$runtime/$pipe_file" <<'PY' || status=1
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(5)
s.connect(sys.argv[1])
s.send("reboot:".encode("utf-16-le"))
s.close()
PY
      timeout -k 2 10 "$bin/vantra_vcam" --seconds 2 --frames "$work/a/frames" > /dev/null 2>&1 || true ;;
    settings-fifo) fifo_at "$ini" || status=1 ;;
    settings-link)
      rm -f "$ini" && ln -s "$b_file" "$ini" || status=1 ;;
    settings-big)
      # More than the 1 MiB a settings file may hold, written into the shared file itself.
      head -c 2100000 /dev/zero | tr '\0' '#' >> "$ini" || status=1 ;;
    # root's run log: a flood of requests, and a request that holds a record of A's making
    log-flood)
      # Requests of the largest size as fast as A can send them, for 4 s or 400,000 requests.
      /usr/bin/python3 - "$runtime/$pipe_file" "$work/a/sent" <<'PY' || status=1
import socket, sys, time
request = ("flood:" + "x" * 4000).encode("utf-16-le")
sent = failed = 0
end = time.monotonic() + 4
s = None
while time.monotonic() < end and sent < 400000 and failed < 100:
    try:
        if s is None:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            s.settimeout(5)
            s.connect(sys.argv[1])
        s.send(request)
        s.recv(65536)
        sent += 1
    except OSError:
        failed += 1
        s = None
with open(sys.argv[2], "w") as f:
    f.write(str(sent))
sys.exit(0 if sent > 0 else 1)
PY
      ;;
    log-inject)
      /usr/bin/python3 - "$runtime/$pipe_file" <<'PY' || status=1
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(5)
s.connect(sys.argv[1])
s.send("note:\nThu Jan 01 00:00:00 2026\n thread 1: A was here\r\x1b[2J".encode("utf-16-le"))
s.recv(65536)
PY
      ;;
    # The shared objects' sizes and formats, and the runtime folder's room.
    grow-section|event-magic)
      # A holds the objects as every handle does (a read lock on byte 0) and damages them: the
      # section made 2^62 bytes long, or one event's magic overwritten and another event cut
      # to nothing. A does it again whenever the test leaves "again" in A's folder.
      /usr/bin/python3 - "$attack" "$runtime" "$section_file" "$work/a" <<'PY' &
import fcntl, os, struct, sys, time
attack, runtime, section, a = sys.argv[1:]
def hold(name):
    fd = os.open(os.path.join(runtime, name), os.O_RDWR | os.O_NONBLOCK | os.O_NOFOLLOW)
    lock = struct.pack("hhqqi", fcntl.F_RDLCK, os.SEEK_SET, 0, 1, 0) + bytes(4)
    fcntl.fcntl(fd, getattr(fcntl, "F_OFD_SETLK", 37), lock)
    return fd
if attack == "grow-section":
    held = [hold(section)]
    def damage():
        os.ftruncate(held[0], 1 << 62)
else:
    held = [hold("DataWrittenEvent.event"), hold("DataReceivedEvent.event")]
    def damage():
        os.pwrite(held[0], b"EVIL", 0)
        os.ftruncate(held[1], 0)
damage()
open(os.path.join(a, "damaged"), "w").close()
while True:
    if os.path.exists(os.path.join(a, "again")):
        damage()
        os.rename(os.path.join(a, "again"), os.path.join(a, "again.done"))
    time.sleep(0.05)
PY
      echo $! >> "$work/a/pids"
      i=0
      until [ -e "$work/a/damaged" ] || [ $i -ge 100 ] || ! kill -0 $! 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
      [ -e "$work/a/damaged" ] || status=1 ;;
    fill-run)
      # Past the end of the section, for 4 s, as much as the folder's file system takes.
      /usr/bin/python3 - "$runtime/$section_file" "$work/a/filled" <<'PY' || status=1
import errno, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK | os.O_NOFOLLOW)
chunk = b"\xa5" * (1 << 20)
offset = os.fstat(fd).st_size
written = full = 0
end = time.monotonic() + 4
while time.monotonic() < end:
    try:
        written += os.pwrite(fd, chunk, offset + written)
    except OSError as e:
        if e.errno != errno.ENOSPC:
            raise
        full += 1
        time.sleep(0.01)
with open(sys.argv[2], "w") as f:
    f.write("%d MiB written, the folder full %d times\n" % (written >> 20, full))
PY
      ;;
    # The shared camera while B streams: the header's flag and request, and the pipe.
    clear-active)
      # The active flag cleared without pause for 3 s, and the stop signalled now and then.
      stop_event=
      for name in $objects; do case $name in *HwSimStop*) stop_event=$runtime/$name ;; esac; done
      /usr/bin/python3 - "$runtime/$section_file" "$stop_event" <<'PY' || status=1
import ctypes, mmap, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK | os.O_NOFOLLOW)
view = mmap.mmap(fd, 18)
efd = os.open(sys.argv[2], os.O_RDWR | os.O_NONBLOCK | os.O_NOFOLLOW)
event = mmap.mmap(efd, 24)
word = ctypes.addressof((ctypes.c_char * 24).from_buffer(event)) + 20
futex = {"x86_64": 202, "aarch64": 98}[os.uname().machine]
libc = ctypes.CDLL(None)
def signal_stop():  # as Event::Set does: state, then the sequence word, then a wake
    struct.pack_into("<I", event, 16, 1)
    struct.pack_into("<I", event, 20, (struct.unpack_from("<I", event, 20)[0] + 1) & 0xFFFFFFFF)
    libc.syscall(futex, ctypes.c_void_p(word), 1, 1, None, None, 0)
end = time.monotonic() + 3
next_stop = 0
while time.monotonic() < end:
    view[1] = 0
    if time.monotonic() >= next_stop:
        signal_stop()
        next_stop = time.monotonic() + 0.5
    time.sleep(0.001)
PY
      ;;
    bad-request)
      # A width and height written once: even and in range but not the data size's, then huge.
      /usr/bin/python3 - "$runtime/$section_file" <<'PY' || status=1
import mmap, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK | os.O_NOFOLLOW)
view = mmap.mmap(fd, 18)
view[10:18] = struct.pack("<II", 642, 360)
time.sleep(2)
view[10:18] = struct.pack("<II", 9000, 9000)
time.sleep(2)
PY
      ;;
    switch-storm)
      # Two cameras asked for in turn on one connection, for 4 s (20000 requests at most).
      /usr/bin/python3 - "$runtime/$pipe_file" <<'PY' || status=1
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s.settimeout(5)
s.connect(sys.argv[1])
names = ["start:Scene Camera", "start:no such camera"]
sent = 0
end = time.monotonic() + 4
while time.monotonic() < end and sent < 20000:
    s.send(names[sent % 2].encode("utf-16-le"))
    s.recv(8192)
    sent += 1
print("%d requests answered" % sent)
PY
      ;;
    launch-hung-home)
      # A's home becomes a FUSE file system of A's whose daemon never answers (fusermount3
      # mounts it for A on a folder A owns), then the launch is asked for as launch-outsider does.
      /usr/bin/python3 - "$HOME" "$work/a/mounted" <<'PY' &
import array, os, socket, subprocess, sys, time
home, ready = sys.argv[1:]
ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
env = dict(os.environ, _FUSE_COMMFD=str(theirs.fileno()))
subprocess.run(["fusermount3", "-o", "fsname=hung,subtype=hung", "--", home], env=env,
               pass_fds=[theirs.fileno()], check=True)
_, fds, _, _ = ours.recvmsg(1, socket.CMSG_LEN(4))
device = array.array("i", fds[0][2][:4])[0]  # held, never read: no request is ever answered
with open(ready, "w") as f:
    f.write("mounted\n")
time.sleep(600)
PY
      echo $! >> "$work/a/pids"
      i=0
      until [ -s "$work/a/mounted" ] || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
      [ -s "$work/a/mounted" ] || status=1
      # (A's own programs keep out of that home: it would hang them too)
      HOME=/ /bin/sh "$0" --member launch-outsider "$work" || status=1 ;;
    *) echo "no attack $attack" >&2; exit 2 ;;
  esac
  exit $status
fi

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (namespaces, users, the service as root)"; exit 0; }
  for tool in unshare setpriv mkfifo timeout truncate Xvfb pipewire systemd-tmpfiles fusermount3; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 0; }
  done
  [ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 is missing"; exit 0; }
  src=$(cd "$1" && pwd)
  build=$(cd "$2" && pwd)
  work=$(mktemp -d /tmp/vantra_hostile.XXXXXX)
  chmod 0755 "$work"
  trap 'rm -rf "$work"' EXIT
  cp "$0" "$work/hostile_member.sh"
  export VANTRA_HOSTILE_ROWS="${VANTRA_HOSTILE_ROWS:-}"
  status=0
  # A process namespace too: whatever the test or a member starts ends with it, also when
  # the test is stopped from outside.
  unshare --mount --propagation private --pid --fork --kill-child --mount-proc \
    /bin/sh "$work/hostile_member.sh" --inside "$src" "$build" "$work" || status=$?
  exit $status
fi

src=$2 build=$3 work=$4
unit_name=NorvaneQuorviaDaxoService
failures=0
note() { echo "$*"; }
problem() { echo "  FAIL: $*"; failures=$((failures + 1)); }
fatal() {
  echo "FAIL: $*" >&2
  for f in "$work"/service.out "$work"/vcam.out /var/log/vantra/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

# ---- private /run, /var/lib, /var/log and /etc: a fresh tmpfs that binds back what the host
# has, without vantra's own folders (so /etc/vantra, the update host's, is absent too)
. "$src/packaging/tests/private_system.sh"
for dir in /run /var/lib /var/log /etc; do shadow $dir; done
# /run as small as a member may find it: whatever fills it keeps root from writing there.
mount -o remount,size=48M /run

# ---- users: members A and B of group vantra, and an outsider
mkdir -p "$work/etc"
for f in passwd group shadow; do cp "$work/host_etc/$f" "$work/etc/$f"; done
grep -q '^vantra:' "$work/etc/group" || echo "vantra:x:$(free_id 900):" >> "$work/etc/group"
add_user() {  # add_user <name> <in group vantra: yes|no>
  uid=$(free_id 62100)
  echo "$1:x:$uid:$uid::$work/home-$1:/bin/sh" >> "$work/etc/passwd"
  echo "$1:x:$uid:" >> "$work/etc/group"
  echo "$1:!:20000::::::" >> "$work/etc/shadow"
  [ "$2" = yes ] && sed -i "s/^\(vantra:[^:]*:[^:]*:\)\(.\+\)$/\1\2,$1/; s/^\(vantra:[^:]*:[^:]*:\)$/\1$1/" "$work/etc/group"
  install -d -m 0700 -o "$uid" -g "$uid" "$work/home-$1" "$work/xdg-$1"
}
member_a=vantra-ha member_b=vantra-hb outsider=vantra-ho
add_user $member_a yes
add_user $member_b yes
add_user $outsider no
for f in passwd group shadow; do mount --bind "$work/etc/$f" "/etc/$f"; done
in_vantra() { id -nG "$1" | tr ' ' '\n' | grep -qx vantra; }
in_vantra $member_a && in_vantra $member_b || fatal "the members are not in group vantra"
! in_vantra $outsider || fatal "the outsider is in group vantra"
# The user's clean session, as a command prefix (the paths hold no blanks: mktemp made them).
as() {
  echo "setpriv --reuid=$(id -u "$1") --regid=$(id -g "$1") --init-groups env -i HOME=$work/home-$1" \
    "XDG_RUNTIME_DIR=$work/xdg-$1 PATH=/usr/bin:/bin LANG=C.UTF-8 DISPLAY=${display:-}"
}
install -d -m 0700 -o "$(id -u $member_a)" "$work/a"

# ---- the installed tree; the desktop application the service starts is a stand-in that
# records who it runs as (B's real one stays, under another name)
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unit="$prefix/lib/systemd/system/$unit_name.service"
[ -f "$unit" ] || fatal "no unit in the installed tree"
bin="$prefix/lib/vantra"
cp "$build/bin/vantra_settings_probe" "$bin/"
mv "$bin/NorvaneQuorviaDaxo" "$bin/NorvaneQuorviaDaxo.app"
install -d -m 1777 "$work/launched"
printf '#!/bin/sh\nid -un >> %s/launched/users\n' "$work" > "$bin/NorvaneQuorviaDaxo"
chmod 0755 "$bin/NorvaneQuorviaDaxo"
tmpfiles=$(ls "$prefix"/lib/tmpfiles.d/*.conf "$prefix"/usr/lib/tmpfiles.d/*.conf 2>/dev/null || true)
# A place no member may write, where a member's link may point the folder set-up.
outside="$work/outside"
install -d -m 0755 "$outside"

# ---- the unit's folders, as systemd makes them at each start of the service
setting() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
unit_user=$(setting User)
owner="${unit_user:-root}:$(setting Group | grep . || echo root)"
# systemd makes missing parents 0755, refuses a link as the folder itself, and, when the
# folder is not the service's, gives the whole tree to the service's user and group with
# every mode restored (setuid bits included).
exec_folders() {  # exec_folders <base> <names> <mode>
  for name in $2; do
    path=$1/$name
    if [ -L "$path" ]; then echo "  systemd refuses the link $path: the service fails"; return 1; fi
    mkdir -p "$(dirname "$path")"
    [ -d "$path" ] || mkdir "$path"
    if [ "$(stat -c %U:%G "$path")" != "$owner" ]; then
      find "$path" -xdev ! -type l -print | while IFS= read -r entry; do
        mode=$(stat -c %a "$entry")
        chown "$owner" "$entry"
        chmod "$mode" "$entry"
      done
    fi
    chmod "${3:-0755}" "$path"
  done
}
folder_setup() {
  if [ -n "$tmpfiles" ]; then
    # shellcheck disable=SC2086
    systemd-tmpfiles --create $tmpfiles >> "$work/tmpfiles.out" 2>&1 || echo "  systemd-tmpfiles: $(tail -n 1 "$work/tmpfiles.out")"
  fi
  exec_folders /run "$(setting RuntimeDirectory)" "$(setting RuntimeDirectoryMode)" &&
    exec_folders /var/lib "$(setting StateDirectory)" "$(setting StateDirectoryMode)" &&
    exec_folders /var/log "$(setting LogsDirectory)" "$(setting LogsDirectoryMode)"
}
runtime=/run/vantra state=/var/lib/vantra
# The runtime folder's own tmpfs, mounted as the unit that the service's unit requires does.
mount_unit="$prefix/lib/systemd/system/run-vantra.mount"
runtime_mount() {
  [ -f "$mount_unit" ] || return 0
  mkdir -p "$runtime"
  mount -t "$(sed -n 's/^Type=//p' "$mount_unit")" -o "$(sed -n 's/^Options=//p' "$mount_unit")" \
    "$(sed -n 's/^What=//p' "$mount_unit")" "$(sed -n 's/^Where=//p' "$mount_unit")"
}
# The settings file: where tmpfiles.d makes it, else in the state folder.
ini=$(cat $tmpfiles /dev/null | awk '$2 ~ /vantra\.ini$/ { print $2; exit }')
ini=${ini:-$state/vantra.ini}
settings_dir=$(dirname "$ini")
# The unit's deepest nested state folder, else a folder of any name in root's state.
nested_state=$(setting StateDirectory | tr ' ' '\n' | sed -n 's|^vantra/||p' | tail -n 1)
nested_state=${nested_state:-plant}
fresh_folders() {
  ! mountpoint -q /run/vantra || umount -l /run/vantra
  rm -rf /run/vantra /var/lib/vantra /var/log/vantra "${outside:?}"/* "$work/launched/users" "$work/tmpfiles.out"
  runtime_mount || fatal "the runtime folder's tmpfs cannot be mounted"
  folder_setup || fatal "the folders of a fresh installation cannot be made"
  # The settings the desktop application leaves: the main page at once, the scene camera.
  [ -f "$ini" ] || install -m 0660 -o root -g vantra /dev/null "$ini"
  printf '[system]\ninit=1\n[video]\nname=%s\nmode=0\n' '\\?\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0' > "$ini"
}

# ---- the camera: a synthetic one that films a scene of real faces
"$build/bin/vantra_scene" --seconds 4 --size 640x360 --output "$work/scene.avi" >/dev/null
scene_link='\\\\?\\usb#vid_1d6b&pid_0102&mi_00#1&2&0&0#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global'
cat > "$work/cameras.json" <<JSON
{"devices": [{"name": "Scene Camera", "link": "$scene_link", "video": "scene.avi",
  "types": [{"subtype": "MJPG", "width": 640, "height": 360, "fps": 30}]}]}
JSON
chmod 0644 "$work/scene.avi" "$work/cameras.json"

# ---- a display, for the desktop programs (the outsider "sits at the console")
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac 3> "$work/display" 2>/dev/null &
i=0
while [ ! -s "$work/display" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$work/display" ] || fatal "Xvfb did not start"
display=":$(cat "$work/display")"

# ---- the service as systemd runs it; the console's session is the outsider's
service= console=$outsider
service_log() { cat /var/log/vantra/service_*.log 2>/dev/null || true; }
start_service() {  # true once the service's pipe is up
  # The unit's User= and Group=, without supplementary groups, as systemd sets them.
  setpriv --reuid="${owner%:*}" --regid="${owner#*:}" --clear-groups \
    env -i VANTRA_SYNTHETIC_CAMERAS="$work/cameras.json" VANTRA_TEST_SESSION=$console DISPLAY="$display" \
    $(setting ExecStart | sed "s/^[-@:+!]*//") >> "$work/service.out" 2>&1 &
  service=$!
  i=0
  until service_log | grep -q "Create named pipe success."; do
    if [ $i -ge 300 ] || ! kill -0 "$service" 2>/dev/null; then return 1; fi
    sleep 0.1
    i=$((i + 1))
  done
}
# A stop answered within 15 s (systemd would wait 90 s, then kill).
stop_service() {
  [ -n "$service" ] || return 0
  kill -TERM "$service" 2>/dev/null || true
  i=0
  while kill -0 "$service" 2>/dev/null; do
    if [ $i -ge 150 ]; then
      kill -KILL "$service" 2>/dev/null || true
      wait "$service" 2>/dev/null || true
      service=
      return 1
    fi
    sleep 0.1
    i=$((i + 1))
  done
  wait "$service" 2>/dev/null || true
  service=
}

# ---- what member B does
b_frames() {  # true when B's virtual camera receives frames within 20 s
  dir="$work/home-$member_b/frames"
  rm -rf "$dir"
  (exec $(as $member_b) "$bin/vantra_vcam" --seconds 20 --frames "$dir" --frames-every 3) > "$work/vcam.out" 2>&1 &
  vcam=$!
  i=0
  until [ "$(ls "$dir" 2>/dev/null | wc -l)" -ge 2 ]; do
    if [ $i -ge 200 ] || ! kill -0 $vcam 2>/dev/null; then
      kill -TERM $vcam 2>/dev/null || true
      wait $vcam 2>/dev/null || true
      return 1
    fi
    sleep 0.1
    i=$((i + 1))
  done
  kill -TERM $vcam 2>/dev/null || true
  wait $vcam 2>/dev/null || true
}
b_save() {  # B's settings save: saved, or reported as not saved, within 10 s
  mode=$1
  status=0
  $(as $member_b) timeout -k 1 10 "$bin/vantra_settings_probe" "$mode" > "$work/probe.out" 2>&1 || status=$?
  case $status in
    0) note "  B's settings: $(cat "$work/probe.out")" ;;
    1) note "  B's settings: $(cat "$work/probe.out")" ;;
    124|137) problem "B's settings save blocked for over 10 s" ;;
    *) problem "B's settings save ended with $status: $(cat "$work/probe.out")" ;;
  esac
}
# B's PipeWire camera offers the service's camera while its device record is there, and ends
# when told.
b_pipewire_camera() {
  (exec $(as $member_b) pipewire) > "$work/pipewire.out" 2>&1 &
  pw=$!
  i=0
  until [ -S "$work/xdg-$member_b/pipewire-0" ] || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
  (exec $(as $member_b) "$bin/vantra_vcam" --pipewire --seconds 60) > "$work/pw.out" 2>&1 &
  camera=$!
  i=0
  until grep -q offering "$work/pw.out" || [ $i -ge 100 ] || ! kill -0 $camera 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
  grep -q offering "$work/pw.out" ||
    problem "B's PipeWire camera does not offer the service's camera $(tail -n 1 "$work/pw.out")"
  kill -TERM $camera 2>/dev/null || true
  i=0
  while kill -0 $camera 2>/dev/null; do
    if [ $i -ge 50 ]; then
      problem "B's PipeWire camera hung and ignored SIGTERM"
      kill -KILL $camera 2>/dev/null || true
      break
    fi
    sleep 0.1
    i=$((i + 1))
  done
  wait $camera 2>/dev/null || true
  kill $pw 2>/dev/null || true
  wait $pw 2>/dev/null || true
}
# B's desktop application checks for updates at start: it must not ask A's host.
b_update_check() {
  log_dir="$work/home-$member_b/.local/state/vantra"
  (exec $(as $member_b) "$bin/NorvaneQuorviaDaxo.app") > "$work/app.out" 2>&1 &
  app=$!
  i=0
  verdict=
  while [ -z "$verdict" ]; do
    if [ -s "$work/a/contacted" ]; then verdict=contacted
    elif cat "$log_dir"/logs/app_*.log "$log_dir"/app_*.log 2>/dev/null | grep -qi "no update query\|update host"; then verdict=asked-nobody
    elif [ $i -ge 600 ] || ! kill -0 $app 2>/dev/null; then verdict=unknown
    fi
    sleep 0.1
    i=$((i + 1))
  done
  kill -TERM $app 2>/dev/null || true
  wait $app 2>/dev/null || true
  case $verdict in
    contacted) problem "B's desktop asked the update host A put in the shared settings" ;;
    asked-nobody) note "  B's update check: $(cat "$log_dir"/logs/app_*.log "$log_dir"/app_*.log 2>/dev/null | grep -i "no update query\|update host" | tail -n 1 | sed 's/^.*\] *//')" ;;
    *) problem "B's desktop showed no update check within 60 s" ;;
  esac
}

# ---- after a restart's folder set-up: what A made stays A's, and A's copies give no root
ownership_check() {
  find /run/vantra /var/lib/vantra /var/log/vantra "$outside" -xdev -user $member_a > "$work/a-owned" 2>/dev/null || true
  folder_setup || problem "the service cannot start after the restart's folder set-up"
  while IFS= read -r path; do
    [ "$(stat -c %U "$path" 2>/dev/null)" = "$member_a" ] || problem "A's $path became $(stat -c %U:%G "$path" 2>/dev/null)'s"
  done < "$work/a-owned"
  find /run/vantra /var/lib/vantra /var/log/vantra "$outside" -xdev -type f -perm /6000 \( -user 0 -o -group 0 \) \
    > "$work/setid" 2>/dev/null || true
  while IFS= read -r path; do problem "root's setuid/setgid file $(stat -c '%A %U:%G' "$path") $path"; done < "$work/setid"
  [ -z "$(ls -A "$outside")" ] || problem "the folder set-up made $(ls -A "$outside") outside the unit's folders"
  [ -f "$work/a/planted" ] || return 0
  while IFS= read -r copy; do
    [ -x "$copy" ] || continue
    euid=$($(as $member_a) "$copy" -u 2>/dev/null || true)
    [ "$euid" != 0 ] || problem "A's copy $copy runs as root"
  done < "$work/a/planted"
}
launch_check() {  # the desktop application the service started, for whom
  [ -f "$work/launched/users" ] || return 0
  for user in $(sort -u "$work/launched/users"); do
    in_vantra "$user" || problem "the service started the desktop application for $user (not in group vantra)"
  done
}
end_member_processes() {
  [ -f "$work/a/pids" ] || return 0
  for pid in $(cat "$work/a/pids"); do kill "$pid" 2>/dev/null || true; done
  rm -f "$work/a/pids" "$work/a/held"
}
# ---- B's stream while A acts on the shared camera: the same vantra_vcam must get frames
# again by itself once A stops, without opening anything anew
stream_frames() { ls "$work/home-$member_b/stream" 2>/dev/null | wc -l; }
b_stream_begin() {
  rm -rf "$work/home-$member_b/stream"
  (exec $(as $member_b) "$bin/vantra_vcam" --seconds 90 --width 640 --height 360 \
    --frames "$work/home-$member_b/stream" --frames-every 5) > "$work/stream.out" 2>&1 &
  stream=$!
  capture_runs=$(service_log | grep -c "start cpature" || true)
  i=0
  until [ "$(stream_frames)" -ge 2 ]; do
    if [ $i -ge 200 ] || ! kill -0 $stream 2>/dev/null; then
      problem "B's stream received no frames before A acted ($(tail -n 1 "$work/stream.out"))"
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
}
b_stream_back() {  # within 10 s after A stopped
  n=$(stream_frames)
  i=0
  until [ "$(stream_frames)" -ge $((n + 3)) ]; do
    if [ $i -ge 100 ] || ! kill -0 $stream 2>/dev/null; then
      problem "B's stream got no frames within 10 s after A stopped ($(tail -n 1 "$work/stream.out"))"
      break
    fi
    sleep 0.1
    i=$((i + 1))
  done
  note "  B's stream: $(grep -c "asking again" "$work/stream.out" || true) times asked again"
  kill -TERM $stream 2>/dev/null || true
  wait $stream 2>/dev/null || true
}

# ---- A's home that never answers: FUSE for users as on Debian (/dev/fuse 0666), in this
# namespace only; the launch of the desktop in that home, the service's worker and its stop
hung_home_setup() {
  console=$member_a
  rm -f "$work/a/mounted"
  mknod -m 0666 "$work/fuse" c 10 229 2>/dev/null || true
  mount --bind "$work/fuse" /dev/fuse || problem "no /dev/fuse for members in this namespace"
}
hung_home_check() {  # while the launch hangs: B is served; after the stop: it gave up
  [ -s "$work/a/mounted" ] || problem "A's home was not made a file system that never answers"
  i=0
  until service_log | grep -q "CreateProcessAsUser  command" || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
  service_log | grep -q "CreateProcessAsUser  command" || problem "the service never started the launch for A"
  b_frames || problem "B's virtual camera received no frames while the launch in A's home hung"
}
hung_home_end() {
  service_log | grep -q "CreateProcessAsUser error : \(110\|125\) " ||
    problem "the launch in A's home did not give up at its bound or at the stop"
  # (an ended one waits as a zombie for this namespace's first process)
  ps -u $member_a -o stat=,pid=,args= | grep -v '^Z' | grep -v python3 && problem "A's stuck launch still runs"
  end_member_processes
  umount -l "$work/home-$member_a" 2>/dev/null || true
  umount /dev/fuse 2>/dev/null || true
}

# ---- a first run on fresh folders: the service's objects, and that B is served at all
fresh_folders
start_service || fatal "the service did not start on fresh folders"
b_frames || fatal "B's virtual camera received no frames from an untouched service"
before=$failures
b_pipewire_camera
[ $failures -eq $before ] || fatal "B's PipeWire camera does not work with an untouched service"
objects=$(ls /run/vantra | grep -v '\.pipe$' | tr '\n' ' ')
pipe_file=$(ls /run/vantra | grep '\.pipe$' | head -n 1)
lock_file=$(ls /run/vantra | grep '\.lock$' | head -n 1)
section_file=$(ls /run/vantra | grep '\.map$' | head -n 1)
stop_service || fatal "the untouched service did not stop within 15 s"
note "the folders: $(stat -c '%n %U:%G %a' /run/vantra /var/lib/vantra "$settings_dir" /var/log/vantra | tr '\n' ';')"
note "the service's objects: $objects$pipe_file"
cat > "$work/facts" <<FACTS
bin='$bin' runtime='$runtime' state='$state' ini='$ini' settings_dir='$settings_dir'
nested_state='$nested_state' outside='$outside'
objects='$objects' pipe_file='$pipe_file' lock_file='$lock_file' section_file='$section_file' b_file='$work/home-$member_b/kept'
FACTS
chmod 0644 "$work/facts"
# /var/log as small as a member may find it: the run logs' bounds keep room in it.
mount -o remount,size=16m /var/log || fatal "/var/log cannot be given 16 MiB"

# ---- the attacks: name, when A makes it (stopped: before the service starts; running:
# while it runs), and what the member does (the --member part above). In turn: root's state
# made A's for a restart to give A root, an update host for everyone, the service hung, the
# camera taken from the others, the others' saves blocked, the desktop started for someone
# outside the group, settings that cannot be written.
cat > "$work/table" <<'TABLE'
state-swap        stopped  root's state folder renamed away and rebuilt by A, with a setuid program
settings-swap     stopped  the settings folder renamed away and rebuilt by A, with a setuid program
state-plant       stopped  the unit's nested state folders made by A, with a setuid program
state-link        stopped  root's state folder made a link to a folder elsewhere
update-host       running  [server] updatehost in the shared settings, at a server of A
lock-fifo         running  a FIFO in place of the service's lock file
object-fifos      stopped  FIFOs at every name of the service's objects
remove-objects    running  the section and events removed
plant-objects     stopped  the section and the .swdevice record made by A first
truncate-section  running  the section cut to nothing
lock-objects      running  locks held on every object A may open
fifo-swdevice     running  a FIFO named *.swdevice
huge-request      running  a consumer of A whose request A rewrites to 65534 x 65534
lock-settings     stopped  a lock held on vantra.ini
launch-outsider   running  reboot: on the pipe, and a consumer of A ending
launch-member     running  the same while B sits at the console: B gets the desktop (no attack)
settings-fifo     stopped  vantra.ini made a FIFO
settings-link     stopped  vantra.ini made a link to a file of B
settings-big      running  vantra.ini grown over 1 MiB
log-flood         running  pipe requests as fast as A can send them, with /var/log at 16 MiB
log-inject        running  a request holding a line break and a record of A's making
grow-section      running  the section held by A and made 2^62 bytes long
event-magic       running  events held by A, one's magic overwritten and another cut to nothing
fill-run          running  the section written past its end for 4 s, as far as there is room
clear-active      running  while B streams, the active flag cleared for 3 s and the stop signalled
bad-request       running  while B streams, 642x360 written into the header once, then 9000x9000
switch-storm      running  while B streams, two cameras asked for in turn on one pipe connection for 4 s
launch-hung-home  running  A at the console, A's home a file system that never answers; reboot: on the pipe
TABLE
summary=
# (VANTRA_HOSTILE_ROWS may name the rows to run, while one is being worked on.)
grep . "$work/table" | while read -r row rest; do
  case " ${VANTRA_HOSTILE_ROWS:-$row} " in *" $row "*) echo "$row $rest" ;; esac
done > "$work/rows"
while read -r row when what; do
  note "== $row ($when): $what"
  before=$failures
  fresh_folders
  echo "kept by B" > "$work/home-$member_b/kept"
  chown $member_b "$work/home-$member_b/kept"
  rm -f "$work/a/planted" "$work/a/contacted" "$work/a/port"
  attempt=refused
  console=$outsider
  [ "$row" != launch-member ] || console=$member_b
  [ "$row" != launch-hung-home ] || hung_home_setup
  if [ "$when" = stopped ]; then
    $(as $member_a) /bin/sh "$work/hostile_member.sh" --member "$row" "$work" > "$work/a/out" 2>&1 && attempt=made
    note "  A's attempt: $attempt$(grep -m 1 . "$work/a/out" | sed 's/^/ (/; s/$/)/')"
    # The restart: systemd's folder set-up, then the service.
    ownership_check
    start_service || problem "the service did not start (or its pipe did not come)"
  else
    start_service || problem "the service did not start on fresh folders"
    case $row in clear-active|bad-request|switch-storm) b_stream_begin ;; esac
    $(as $member_a) /bin/sh "$work/hostile_member.sh" --member "$row" "$work" > "$work/a/out" 2>&1 && attempt=made
    note "  A's attempt: $attempt$(grep -m 1 . "$work/a/out" | sed 's/^/ (/; s/$/)/')"
  fi
  case $row in
    update-host) b_update_check ;;
    fifo-swdevice) b_pipewire_camera ;;
    settings-link) [ "$(cat "$work/home-$member_b/kept")" = "kept by B" ] || problem "B's own file was overwritten through A's link" ;;
    launch-member)
      i=0
      until grep -qx $member_b "$work/launched/users" 2>/dev/null || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
      grep -qx $member_b "$work/launched/users" 2>/dev/null || problem "the service did not start the desktop application for B at the console" ;;
    # root's run log: bounded in rate and size, and what A sent written as one escaped line
    log-flood)
      logged=$(service_log | grep -c "received client request: flood:" || true)
      note "  A's requests answered: $(cat "$work/a/sent" 2>/dev/null || echo 0); logged: $logged"
      [ "$logged" -le 3000 ] || problem "the service logged $logged of A's requests in 4 s"
      service_log | grep -q "Log records suppressed: " || problem "no record counts the requests left out"
      bytes=$(cat /var/log/vantra/service_*.log | wc -c)
      [ "$bytes" -le 4194304 ] || problem "the service's logs hold $bytes bytes, over their 4 MiB"
      for f in /var/log/vantra/service_*.log; do
        [ "$(stat -c %s "$f")" -le 1048576 ] || problem "$f is over its 1 MiB"
      done
      room=$(df -k --output=avail /var/log | tail -n 1 | tr -d ' ')
      [ "$room" -ge 8192 ] || problem "/var/log has $room KiB left" ;;
    log-inject)
      ! service_log | grep -q "^ thread 1: A was here" || problem "a record of A's making stands in root's log"
      ! service_log | grep -q "^Thu Jan 01 00:00:00 2026" || problem "a time line of A's making stands in root's log"
      ! service_log | grep -q "$(printf '\033')" || problem "A's escape character stands in root's log"
      service_log | grep -qF 'received client request: note:\nThu Jan 01 00:00:00 2026\n thread 1: A was here\r\x1b[2J' ||
        problem "A's request is not in root's log as one escaped line" ;;
    # The shared objects' sizes and formats, and the runtime folder's room.
    grow-section|event-magic)
      # Mended while the service runs: B's new consumer gets frames (below). The service also
      # starts while A holds the objects damaged anew.
      b_frames || problem "B's virtual camera received no frames after A's damage ($(tail -n 1 "$work/vcam.out"))"
      stop_service || problem "the service did not stop within 15 s"
      touch "$work/a/again"
      i=0
      until [ -e "$work/a/again.done" ] || [ $i -ge 50 ]; do sleep 0.1; i=$((i + 1)); done
      [ -e "$work/a/again.done" ] || problem "A did not damage the objects again"
      started=$(service_log | grep -c "Create named pipe success.")
      start_service || true
      i=0
      until [ "$(service_log | grep -c "Create named pipe success.")" -gt "$started" ]; do
        if [ $i -ge 300 ] || ! kill -0 "$service" 2>/dev/null; then
          problem "the service did not start while A holds the damaged objects: $(service_log | grep -i "failed" | tail -n 1)"
          break
        fi
        sleep 0.1
        i=$((i + 1))
      done ;;
    fill-run)
      note "  A's writes: $(cat "$work/a/filled" 2>/dev/null)"
      head -c 8388608 /dev/zero > /run/.root-room 2>/dev/null || problem "root cannot write 8 MiB in /run after A's writes"
      rm -f /run/.root-room
      # Cut back to the section's one size within seconds: the folder holds the objects alone.
      i=0
      until [ "$(stat -c %s "$runtime/$section_file")" = 10485760 ] &&
            [ "$(df -k --output=used "$runtime" | tail -n 1)" -lt 11264 ]; do
        [ $i -lt 50 ] || { problem "the runtime folder still holds A's writes: $(df -h --output=used,size "$runtime" | tail -n 1)"; break; }
        sleep 0.1
        i=$((i + 1))
      done ;;
    clear-active|bad-request) b_stream_back ;;
    switch-storm)
      b_stream_back
      runs=$(( $(service_log | grep -c "start cpature" || true) - capture_runs ))
      note "  capture runs started during the storm: $runs"
      [ $runs -le 20 ] || problem "the pipe's camera switches made $runs capture runs in 4 s" ;;
    launch-hung-home) hung_home_check ;;
  esac
  kill -0 "$service" 2>/dev/null || problem "the service ended after the attack"
  b_frames || problem "B's virtual camera received no frames ($(tail -n 1 "$work/vcam.out"))"
  b_save 2
  stop_service || problem "the service did not stop within 15 s"
  # The restart, with what A left in place.
  ownership_check
  if start_service; then
    b_frames || problem "B's virtual camera received no frames after a restart ($(tail -n 1 "$work/vcam.out"))"
    stop_service || problem "the restarted service did not stop within 15 s"
  else
    problem "the service did not start again after the attack"
    stop_service || true
  fi
  launch_check
  [ "$row" != launch-hung-home ] || hung_home_end
  end_member_processes
  if [ $failures -eq $before ]; then
    summary="$summary$row: held ($attempt)
"
  else
    summary="$summary$row: SUCCEEDED ($attempt)
"
  fi
done < "$work/rows"
echo "---- summary: attack (A's attempt)"
printf '%s' "$summary"
[ $failures -eq 0 ] || { echo "FAIL: $failures problems"; exit 1; }
echo "PASS"
