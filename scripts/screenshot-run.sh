#!/bin/bash
# screenshot-run.sh [OUT_DIR]
#
# Takes the README's pictures of scripts/run.sh: a terminal (xterm) running it
# on a virtual X server (Xvfb) as a user's display, next to the window it
# shows. docs/screenshot-run-measured.png is the measured window with the
# service's log; docs/screenshot-run-pressed.png follows a press of the
# button, with the command lines printed. Needs root and a built tree
# (run.sh builds what is missing first).
set -euo pipefail
cd "$(dirname "$0")/.."

# In a network namespace of its own: X clients try a display's abstract
# socket first, and those are per network namespace, so no other X server
# with the same display number (another test's) can answer them here.
if [ "${1:-}" != --inside ]; then
  exec unshare --net "$0" --inside "$@"
fi
shift
out=$(realpath -m "${1:-docs}")

source tests/support/lib.sh
test_start screenshot-run
work=$TEST_DIR
test_log "$work/run.log"

# run.sh's window reaches this display through its socket in /tmp/.X11-unix.
# A small window manager places the windows and boxes as a desktop does.
test_xvfb 1480x660x24
test_need_cmd jwm jwm
jwm > "$work/jwm.log" 2>&1 &
test_track $!

# The terminal on the left; the window centres itself to its right.
xterm -geometry 74x40+0+0 -fa 'DejaVu Sans Mono' -fs 8 -bg white -fg black -T run.sh \
  -e bash -c 'bash scripts/run.sh 2>&1 | tee "$0"' "$work/run.log" &
test_track $!

answered() { grep -q 'trading-view/time 200 ' "$work/run.log"; }
test_wait_for 600 "the measured window from run.sh" answered
test_on_fail test_x_windows
test_window 20 "$TEST_DIALOG_CAPTION"
window=$TEST_WINDOW
sleep 1  # painted

# shot NAME: the screen up to the window's right edge, in few colours.
shot() {
  /usr/bin/import -window root -crop 950x660+0+0 +repage +dither -colors 32 "png8:$out/$1"
  echo "wrote $out/$1"
}
shot screenshot-run-measured.png
test_xdo windowfocus --sync "$window" key Return
printed() { [ "$(grep -c 'command line:' "$work/run.log")" -eq 3 ]; }
test_wait_for 20 "the three command lines" printed
sleep 1  # the result box
shot screenshot-run-pressed.png
