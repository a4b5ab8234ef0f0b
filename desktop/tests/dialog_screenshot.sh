#!/bin/sh
# The real program on a virtual display, as a person would use it: the settings menu, "关于",
# then "用户协议"; the agreement page from the local web folder shows in the dialog's web view.
# The screenshot lands in <bin>/artifacts/desktop/agreement_in_program.png.
# Usage: dialog_screenshot.sh <build/bin>
set -eu
real_program_sh=$(cd "$(dirname "$0")" && pwd)/real_program.sh
. "$real_program_sh"
begin_past_first_run "$1"

cat > "$work/inner.sh" <<'INNER'
set -eu
work=$1
out=$2
keep_profile_in "$work"
start_program "$work/NorvaneQuorviaDaxo"
wait_window NorvaneQuorviaDaxo
frame=$window
eval "$(xdotool getwindowgeometry --shell "$frame")"
# The caption's menu button, then, once the pop-up shows, its third item ("关于").
before=$(visible_windows)
xdotool mousemove $((X + WIDTH - 100)) $((Y + 27)) click 1
within 60 more_windows_than "$before" || { echo "the settings pop-up did not open" >&2; exit 1; }
xdotool mousemove $((X + WIDTH - 116)) $((Y + 164)) click 1
wait_window latest
about=$window
eval "$(xdotool getwindowgeometry --shell "$about")"
# "用户协议" in the about dialog.
xdotool mousemove $((X + 124)) $((Y + 326)) click 1
wait_window agreement
agree=$window
eval "$(xdotool getwindowgeometry --shell "$agree")"
# The page's text: dark pixels on a light page in the web view below the dialog's caption (a
# window not yet painted is black, or shows what lay behind it).
crop="$((WIDTH - 2))x$((HEIGHT - 46))+$((X + 1))+$((Y + 45))"
page_shown() {
  import -window root "$out/agreement_in_program.png"
  dark=$(/usr/bin/convert "$out/agreement_in_program.png" -crop "$crop" \
         -colorspace gray -threshold 50% -negate -format '%[fx:int(mean*w*h+0.5)]' info:)
  light=$(/usr/bin/convert "$out/agreement_in_program.png" -crop "$crop" \
          -colorspace gray -threshold 90% -format '%[fx:int(mean*100+0.5)]' info:)
  [ "$dark" -gt 2000 ] && [ "$light" -ge 80 ]
}
dark=0
light=0
within 60 page_shown || true
echo "agreement dialog $agree at $X,$Y ${WIDTH}x$HEIGHT, page text pixels $dark, light page $light %"
[ "$dark" -gt 2000 ] && [ "$light" -ge 80 ] || { echo "the agreement page is not on the screen" >&2; exit 1; }
INNER

cd "$work"
on_display "$work/inner.sh" "$work" "$shots"
