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

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screenshot-run: $*" >&2
  [ ! -s "$work/run.log" ] || { echo "--- run.sh:"; tail -n 20 "$work/run.log"; } >&2
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND, fails naming WHAT.
wait_for() {
  local tenths=$(($1 * 10)) what=$2 i
  shift 2
  for ((i = 0; i < tenths; i++)); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

# A display number of its own, away from the low ones that other X servers
# pick (run.sh's window reaches it through its socket in /tmp/.X11-unix).
display=$((200 + $$ % 500))
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1480x660x24 -nolisten tcp 2> "$work/xvfb.log" &
pids+=($!)
wait_for 10 "Xvfb did not start: $(cat "$work/xvfb.log")" test -S "/tmp/.X11-unix/X$display"
export DISPLAY=":$display"

# The terminal on the left; the window centres itself to its right.
xterm -geometry 74x40+0+0 -fa 'DejaVu Sans Mono' -fs 8 -bg white -fg black -T run.sh \
  -e bash -c 'bash scripts/run.sh 2>&1 | tee "$0"' "$work/run.log" &
pids+=($!)

caption=$(printf '\xd8\xaa\xd9\x86\xd8\xb8\xdb\x8c\xd9\x85 \xd8\xb3\xd8\xa7\xd8\xb9\xd8\xaa')  # the dialog's caption
answered() { grep -q 'trading-view/time 200 ' "$work/run.log"; }
wait_for 600 "run.sh did not get the window measured" answered
window=$(timeout 20 xdotool search --sync --onlyvisible --name "^$caption\$" | head -n1) || true
[ -n "$window" ] || fail "the window did not appear: $(xwininfo -root -children | tail -n +5)"
sleep 1  # painted

# shot NAME: the screen up to the window's right edge, in few colours.
shot() {
  /usr/bin/import -window root -crop 950x660+0+0 +repage +dither -colors 32 "png8:$out/$1"
  echo "wrote $out/$1"
}
shot screenshot-run-measured.png
timeout 10 xdotool windowfocus --sync "$window" key Return
printed() { [ "$(grep -c 'command line:' "$work/run.log")" -eq 3 ]; }
wait_for 20 "the command lines were not printed" printed
sleep 1  # the result box
shot screenshot-run-pressed.png
