#!/bin/sh
# The real program on a virtual display, as a person would use it: the settings menu, "关于",
# then "用户协议"; the agreement page from the local web folder shows in the dialog's web view.
# The screenshot lands in <bin>/artifacts/desktop/agreement_in_program.png.
# Usage: dialog_screenshot.sh <build/bin>
set -eu
bin=$(cd "$1" && pwd)
out="$bin/artifacts/desktop"
mkdir -p "$out"

# A folder of its own: the program, its skins and pages, a settings file past the first run,
# and the browser profile and registry away from the user's.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$bin/NorvaneQuorviaDaxo" "$work/"
cp -r "$bin/skin" "$bin/web" "$work/"
ldd "$bin/NorvaneQuorviaDaxo" | awk -v dir="$bin/" 'index($3, dir) == 1 {print $3}' | while read -r lib; do
  cp "$lib" "$work/"
done
printf '[system]\ninit=1\n' > "$work/vantra.ini"

cat > "$work/inner.sh" <<'INNER'
set -eu
work=$1
out=$2
export XDG_DATA_HOME="$work/data" VANTRA_REGISTRY_ROOT="$work/registry"
"$work/NorvaneQuorviaDaxo" &
app=$!
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true' EXIT
# Waits for a visible window titled $1; prints its id.
window() {
  i=0
  while [ $i -lt 600 ]; do
    w=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    kill -0 $app 2>/dev/null || { echo "the program ended early" >&2; return 1; }
    sleep 0.1
    i=$((i + 1))
  done
  echo "no window titled $1" >&2
  return 1
}
frame=$(window NorvaneQuorviaDaxo)
eval "$(xdotool getwindowgeometry --shell "$frame")"
# The caption's menu button, then the pop-up's third item ("关于").
xdotool mousemove $((X + WIDTH - 100)) $((Y + 27)) click 1
sleep 0.3
xdotool mousemove $((X + WIDTH - 116)) $((Y + 164)) click 1
about=$(window latest)
eval "$(xdotool getwindowgeometry --shell "$about")"
# "用户协议" in the about dialog.
xdotool mousemove $((X + 124)) $((Y + 326)) click 1
agree=$(window agreement)
eval "$(xdotool getwindowgeometry --shell "$agree")"
# The page's text (dark pixels) in the web view below the dialog's caption.
i=0
dark=0
while [ $i -lt 100 ]; do
  import -window root "$out/agreement_in_program.png"
  dark=$(/usr/bin/convert "$out/agreement_in_program.png" -crop "$((WIDTH - 2))x$((HEIGHT - 46))+$((X + 1))+$((Y + 45))" \
         -colorspace gray -threshold 50% -negate -format '%[fx:int(mean*w*h+0.5)]' info:)
  [ "$dark" -gt 2000 ] && break
  sleep 0.1
  i=$((i + 1))
done
echo "agreement dialog $agree at $X,$Y ${WIDTH}x$HEIGHT, page text pixels $dark"
[ "$dark" -gt 2000 ] || { echo "the agreement page is not on the screen" >&2; exit 1; }
INNER

cd "$work"
xvfb-run -a -s "-screen 0 1280x800x24" sh "$work/inner.sh" "$work" "$out"
