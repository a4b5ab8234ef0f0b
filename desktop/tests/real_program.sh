# Helpers of the tests that run the real program on a virtual display (POSIX sh, sourced).
# The test stages the program in a folder of its own and runs an inner script on the display
# with on_display; the inner script starts the program and waits for its windows.
# Set real_program_sh to this file's absolute path before sourcing it.

# begin_test BIN: sets $bin to BIN made absolute, $out to its artifacts/desktop folder
# (created) and $work to a fresh folder, removed when the test ends. The program's private
# runtime folder (its single-instance lock) and the shared one (the service's events) lie in
# $work too, never in the machine's.
begin_test() {
  bin=$(cd "$1" && pwd)
  out="$bin/artifacts/desktop"
  mkdir -p "$out"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 700 "$work/run"
  mkdir -m 770 "$work/shared"
  export XDG_RUNTIME_DIR="$work/run" VANTRA_RUNTIME_DIR="$work/shared"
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

# on_display SCRIPT [ARG...]: runs SCRIPT with ARGs on a private virtual display, with these
# helpers defined.
on_display() {
  xvfb-run -a -s "-screen 0 1280x800x24" sh -c '. "$0"; script=$1; shift; . "$script"' "$real_program_sh" "$@"
}

# start_program PATH: starts the program in the background as $app; it is stopped when the
# script ends.
start_program() {
  "$1" &
  app=$!
  trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT
}

# wait_window TITLE: waits for a visible window titled TITLE while $app runs and sets $window
# to its id. A loaded machine (the whole suite at once) may take a while to show it. Call it
# in the script's own shell, not in $(...): there the ended program stays unreaped and seems
# to run on.
wait_window() {
  window=
  i=0
  while [ $i -lt 600 ]; do
    window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && return 0
    kill -0 $app 2>/dev/null || { echo "the program ended early" >&2; return 1; }
    sleep 0.1
    i=$((i + 1))
  done
  echo "no window titled $1" >&2
  return 1
}

# start_window_manager DIR: starts openbox on the display as $wm (its log in DIR) and waits
# until it manages the screen. The caller stops it (kill $wm) in its EXIT trap.
start_window_manager() {
  openbox --sm-disable --config-file /dev/null >"$1/openbox.log" 2>&1 &
  wm=$!
  i=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    i=$((i + 1))
    [ $i -lt 300 ] || { echo "openbox did not start" >&2; return 1; }
    sleep 0.1
  done
}
