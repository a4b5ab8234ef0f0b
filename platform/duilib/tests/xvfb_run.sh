#!/bin/sh
# Runs a program on a private virtual X display, so tests of real windows run the same on a
# desktop and on a headless CI machine; every test of real windows goes through here.
# Xvfb picks a free display itself and writes its number to us once it takes clients
# (-displayfd): two tests that start at once never race for one number, and nothing waits
# for a ready signal that may come before the wait. The display admits only holders of a
# fresh cookie (XAUTHORITY); it ends with the program, whose exit status is ours.
# Usage: xvfb_run.sh PROGRAM [ARG...]
set -eu
export NO_AT_BRIDGE=1
folder=$(mktemp -d)
xvfb=
stop_xvfb() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap stop_xvfb EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server reads its cookies at start-up whatever display they name; the entry for its
# real number, which clients look up, follows once the number is known.
cookie=$(mcookie)
touch "$folder/auth"
xauth -q -f "$folder/auth" add :0 . "$cookie"
mkfifo "$folder/displayfd"
Xvfb -displayfd 3 -auth "$folder/auth" -nolisten tcp -screen 0 1280x800x24 \
  3>"$folder/displayfd" >"$folder/xvfb.log" 2>&1 &
xvfb=$!
# Blocks until Xvfb takes clients, or ends: then the pipe closes empty.
number=
read -r number <"$folder/displayfd" || true
case $number in
  '' | *[!0-9]*)
    echo "xvfb_run.sh: Xvfb did not start:" >&2
    cat "$folder/xvfb.log" >&2
    exit 1
    ;;
esac
xauth -q -f "$folder/auth" add ":$number" . "$cookie"

status=0
DISPLAY=":$number" XAUTHORITY="$folder/auth" "$@" || status=$?
exit $status
