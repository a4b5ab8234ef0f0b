#!/bin/sh
# Runs a test program on a private virtual X display, so tests of real windows run the
# same on a desktop and on a headless CI machine.
set -eu
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"
