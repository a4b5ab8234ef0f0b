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
