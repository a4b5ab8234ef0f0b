# Helpers of the tests that run the real program on a virtual display (POSIX sh, sourced).
# The test stages the program in a folder of its own and runs an inner script on the display
# with on_display; the inner script starts the program and waits for its windows.
# Set real_program_sh to this file's absolute path before sourcing it.

# begin_test BIN: sets $bin to BIN made absolute, $work to a fresh folder and $shots to the
# folder in it where the test takes and reads its screenshots; when the test ends, end_test
# publishes them to $bin/artifacts/desktop and removes $work. The program's private runtime
# folder (its single-instance lock) and the shared one (the service's events) lie in $work
# too, never in the machine's, and the machine's installed folders are those of an empty
# stand-in machine in $work.
begin_test() {
  bin=$(cd "$1" && pwd)
  work=$(mktemp -d)
  trap end_test EXIT
  shots="$work/shots"
  mkdir "$shots"
  mkdir -m 700 "$work/run"
  mkdir -m 770 "$work/shared"
  export XDG_RUNTIME_DIR="$work/run" VANTRA_RUNTIME_DIR="$work/shared" VANTRA_TEST_SYSTEM_ROOT="$work/machine"
}

# end_test: copies the screenshots to $bin/artifacts/desktop, each replacing its older copy
# in one step (the same test of another run may publish at the same time; the tests read
# only their own copies), and removes $work.
end_test() {
  artifacts="$bin/artifacts/desktop"
  mkdir -p "$artifacts"
  for shot in "$shots"/*.png; do
    [ -f "$shot" ] || continue
    name=${shot##*/}
    cp "$shot" "$artifacts/.$name.$$" && mv -f "$artifacts/.$name.$$" "$artifacts/$name" || true
  done
  rm -rf "$work"
}

# stage_program BIN DIR [FOLDER...]: copies the program, the libraries it loads from BIN and
# the named folders of BIN (skin, web) into DIR.
stage_program() {
  from=$1 to=$2
  shift 2
  cp "$from/NorvaneQuorviaDaxo" "$to/"
  for folder in "$@"; do cp -r "$from/$folder" "$to/"; done
  ldd "$from/NorvaneQuorviaDaxo" | awk -v dir="$from/" 'index($3, dir) == 1 {print $3}' | while read -r lib; do
    cp "$lib" "$to/"
  done
}

# begin_past_first_run BIN: begin_test, then the program with its skins and pages staged in
# $work with a settings file past the first run (the main page shows).
begin_past_first_run() {
  begin_test "$1"
  stage_program "$bin" "$work" skin web
  printf '[system]\ninit=1\n' > "$work/vantra.ini"
}

# keep_profile_in DIR: the browser profile and the registry go to DIR, away from the user's.
keep_profile_in() {
  export XDG_DATA_HOME="$1/data" VANTRA_REGISTRY_ROOT="$1/registry"
}

# on_display SCRIPT [ARG...]: runs SCRIPT with ARGs on a private virtual display (the one
# helper every test of real windows uses), with these helpers defined.
on_display() {
  "${real_program_sh%/*}/../../platform/duilib/tests/xvfb_run.sh" \
    sh -c '. "$0"; script=$1; shift; . "$script"' "$real_program_sh" "$@"
}

# start_program PATH: starts the program in the background as $app; it is stopped when the
# script ends.
start_program() {
  "$1" &
  app=$!
  trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT
}

# within SECONDS COMMAND [ARG...]: runs COMMAND every tenth of a second until it succeeds (0)
# or SECONDS of wall time have passed (1). Bounded by time, not by a count of tries: on a
# loaded machine (the whole suite twice at once) one try, a screenshot or an X query, may
# take seconds.
within() {
  within_end=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$within_end" ] || return 1
    sleep 0.1
  done
}

# wait_window TITLE: waits up to 90 seconds for a visible window titled TITLE while $app runs
# and sets $window to its id. Call it in the script's own shell, not in $(...): there the
# ended program stays unreaped and seems to run on.
wait_window() {
  window=
  within 90 window_or_end "$1" || { echo "no window titled $1" >&2; return 1; }
  [ -n "$window" ] || { echo "the program ended early" >&2; return 1; }
}
window_or_end() {
  window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] || ! kill -0 $app 2>/dev/null
}

# visible_windows: how many windows are on the screen; more_windows_than N: whether more
# than N are (a pop-up or a list has opened).
visible_windows() { xdotool search --onlyvisible --name '.*' 2>/dev/null | wc -l; }
more_windows_than() { [ "$(visible_windows)" -gt "$1" ]; }

# start_window_manager DIR: starts openbox on the display as $wm (its log in DIR) and waits
# until it manages the screen. The caller stops it (kill $wm) in its EXIT trap.
start_window_manager() {
  openbox --sm-disable --config-file /dev/null >"$1/openbox.log" 2>&1 &
  wm=$!
  within 60 window_manager_runs || { echo "openbox did not start" >&2; return 1; }
}
window_manager_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# pixels FILE COLOUR X Y W H: how many pixels of COLOUR (within $fuzz %, 8 by default) lie in
# the region of the screenshot FILE.
pixels() {
  /usr/bin/convert "$1" -crop "$5x$6+$3+$4" +repage -fuzz "${fuzz:-8}%" -fill black +opaque "$2" \
    -fill white -opaque "$2" -format '%[fx:int(mean*w*h+0.5)]' info:
}

# shoot_until FILE COLOUR X Y W H OP LIMIT: takes screenshots into FILE until its count of
# COLOUR pixels in the region compares to LIMIT (OP as test takes it: -ge, -lt...), for up to
# a minute; $n holds the last count.
shoot_until() {
  n=0
  within 60 shot_compares "$@" && return 0
  echo "${1##*/}: $n pixels of $2, wanted $7 $8" >&2
  return 1
}
shot_compares() {
  import -window root "$1"
  n=$(pixels "$1" "$2" "$3" "$4" "$5" "$6")
  [ "$n" "$7" "$8" ]
}

# stop_recorded_service STATUS: stops a service the application started detached, by the pid
# its status file STATUS records, and waits up to 10 seconds for it to end.
stop_recorded_service() {
  pid=$(sed -n 's/^pid=//p' "$1" 2>/dev/null || true)
  [ -n "$pid" ] && [ "$pid" -gt 0 ] 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  within 10 process_ended "$pid" || true
}
process_ended() { ! kill -0 "$1" 2>/dev/null; }

# begin_with_service BIN: begin_test, then the program staged in $work/app (its own
# "vantra.ini" and logs) with the card camera saved, so it starts on the main page with it,
# and the real service of BIN installed for the service manager in the runtime folder
# $work/rt; the service is stopped when the test ends. Sets $guid and $card (the card
# camera's identifier) for the caller's $work/cameras.json (VANTRA_SYNTHETIC_CAMERAS).
begin_with_service() {
  begin_test "$1"
  trap 'stop_recorded_service "$work/rt/NorvaneQuorviaDaxoService.status"; end_test' EXIT
  mkdir -p "$work/app" "$work/registry"
  mkdir -m 0770 "$work/rt"  # a runtime folder others may enter is refused
  stage_program "$bin" "$work/app" skin
  guid='#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global'
  card='\\\\?\\usb#vid_1d6b&pid_0104&mi_00#1&4&0&0'
  printf '[system]\ninit=1\n[video]\nname=%s\nmode=0\n' '\\?\usb#vid_1d6b&pid_0104&mi_00#1&4&0&0' >"$work/app/vantra.ini"
  printf 'executable=%s\n' "$bin/NorvaneQuorviaDaxoService" >"$work/rt/NorvaneQuorviaDaxoService.service"
  export VANTRA_RUNTIME_DIR="$work/rt" VANTRA_SERVICES_DIR="$work/rt" VANTRA_REGISTRY_ROOT="$work/registry"
  export VANTRA_SYNTHETIC_CAMERAS="$work/cameras.json"
  unset NOTIFY_SOCKET VANTRA_TEST_NOTIFY_DIR VANTRA_TEST_SESSION
}

# The log of the program begin_with_service staged, and waits on it while $app runs.
app_log() { cat "$work"/app/logs/app_*.log 2>/dev/null || true; }
count() { app_log | grep -c "$1" || true; }
# wait_log TEXT SECONDS TIMES: waits for TEXT to appear TIMES times in the application's log.
wait_log() {
  within "$2" logged "$1" "$3" || { echo "no '$1' (x$3) in the application's log" >&2; app_log | tail -30 >&2; exit 1; }
  kill -0 $app 2>/dev/null || { echo "the application ended" >&2; exit 1; }
}
logged() { [ "$(count "$1")" -ge "$2" ] || ! kill -0 $app 2>/dev/null; }
