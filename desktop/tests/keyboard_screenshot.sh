#!/bin/sh
# The real program under a real window manager (openbox on a virtual display), used with the
# keyboard as a person would: Tab shows the focus mark, Space opens the settings pop-up (its
# rounded corners show the page below, not a white square), Escape closes it, Shift+Tab and
# Enter open "关于", which holds the frame until Escape closes it; minimising takes the focus
# away and closes the pop-up; restoring brings the window back. Screenshots land in
# <bin>/artifacts/desktop/real_*.png.
# Usage: keyboard_screenshot.sh <build/bin>
set -eu
real_program_sh=$(cd "$(dirname "$0")" && pwd)/real_program.sh
. "$real_program_sh"
begin_past_first_run "$1"

cat > "$work/inner.sh" <<'INNER'
set -eu
work=$1
out=$2
keep_profile_in "$work"
start_window_manager "$work"
start_program "$work/NorvaneQuorviaDaxo"
trap 'kill $app 2>/dev/null || true; wait $app 2>/dev/null || true; kill $wm 2>/dev/null || true' EXIT
wait_window NorvaneQuorviaDaxo
frame=$window
xdotool windowactivate --sync "$frame" >/dev/null 2>&1 || true
eval "$(xdotool getwindowgeometry --shell "$frame")"

shot() { import -window root "$out/real_$1.png"; }
count() { pixels "$out/real_$1.png" "$2" "$3" "$4" "$5" "$6"; }
until_count() {
  name=$1
  shift
  shoot_until "$out/real_$name.png" "$@"
}

# The caption's buttons: menu, minimise, close at the top right.
caption_x=$((X + WIDTH - 120))
caption_y=$Y
# The pop-up: 172 x 152 at 176 from the right, 48 below the top.
popup_x=$((X + WIDTH - 176))
popup_y=$((Y + 48))
# The focus ring's outer line; its inner line is white.
ring='#1A1A1A'

until_count caption "$ring" $caption_x $caption_y 120 54 -ge 0
before=$n
xdotool key Tab
until_count focus_mark "$ring" $caption_x $caption_y 120 54 -ge $((before + 60))
echo "focus mark: $((n - before)) more ring pixels on the caption's first button"

xdotool key space
until_count settings_popup '#505050' $popup_x $((popup_y + 16)) 172 120 -ge 200
# The pop-up's bottom-left corner lies over the page's grey picture: no white square there.
white=$(fuzz=1 count settings_popup '#FFFFFF' $popup_x $((popup_y + 146)) 5 5)
echo "settings pop-up open; white pixels in its bottom-left corner: $white/25"
[ "$white" -lt 5 ] || { echo "a white square shows behind the pop-up's corner" >&2; exit 1; }

xdotool key Escape
until_count popup_escape '#505050' $popup_x $((popup_y + 16)) 172 120 -lt 200
echo "Escape closed the pop-up"

# The pop-up again, then the last control in Tab order (its "关于") and Enter.
xdotool key space
until_count settings_popup_again '#505050' $popup_x $((popup_y + 16)) 172 120 -ge 200
xdotool key shift+Tab Return
wait_window latest
about=$window
shot about_dialog
# While it is open the frame takes no clicks: the menu button opens nothing.
xdotool mousemove $((X + WIDTH - 100)) $((Y + 27)) click 1
sleep 0.5
shot about_holds_frame
[ "$(count about_holds_frame '#505050' $popup_x $((popup_y + 16)) 172 120)" -lt 200 ] || {
  echo "the frame took a click under its modal dialog" >&2
  exit 1
}
xdotool windowactivate --sync "$about" >/dev/null 2>&1 || true
xdotool key Escape
about_closed() { ! xdotool search --onlyvisible --name '^latest$' >/dev/null 2>&1; }
within 30 about_closed || { echo "Escape did not close the about dialog" >&2; exit 1; }
echo "Escape closed the about dialog"

# Focus loss: the pop-up closes when the window is minimised; restoring shows the page.
xdotool windowactivate --sync "$frame" >/dev/null 2>&1 || true
xdotool mousemove $((X + WIDTH - 100)) $((Y + 27)) click 1
until_count popup_before_minimise '#505050' $popup_x $((popup_y + 16)) 172 120 -ge 200
xdotool windowminimize --sync "$frame"
sleep 0.3
xdotool windowactivate --sync "$frame" >/dev/null 2>&1 || xdotool windowmap --sync "$frame"
wait_window NorvaneQuorviaDaxo
until_count restored '#505050' $popup_x $((popup_y + 16)) 172 120 -lt 200
echo "minimise and restore: the window is back, the pop-up closed with the focus"
INNER

cd "$work"
on_display "$work/inner.sh" "$work" "$shots"
