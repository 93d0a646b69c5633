# Sourced by the end-to-end scripts: bounded waits, xdotool that cannot hang,
# and whether the measured dialog's button is enabled. The script that sources
# it defines `fail MESSAGE` (prints what it saw and exits 1).

# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; status 1
# once SECONDS have passed without.
poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# wait_for SECONDS WHAT COMMAND...: poll, failing with what it waited for.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  poll "$seconds" "$@" || fail "$what did not come within $seconds s"
}

# xdo ARG...: xdotool, never waiting for ever: one that does not answer fails.
xdo() {
  local status=0
  timeout -k 2 10 xdotool "$@" || status=$?
  [ "$status" -ne 124 ] && [ "$status" -ne 137 ] || fail "xdotool $1 did not answer within 10 s"
  return "$status"
}

# button_enabled WINDOW: the dialog's apply button, grey while it is disabled,
# has its caption drawn in the text colour once the measurement has enabled
# it. Read from the window's pixels, in the button's band (214..249 of the
# dialog's 256 units).
button_enabled() {
  local geometry w h darkest
  geometry=$(xdo getwindowgeometry "$1" | sed -n 's/.*Geometry: //p')
  w=${geometry%x*}
  h=${geometry#*x}
  darkest=$(timeout 10 /usr/bin/import -window "$1" png:- 2>/dev/null |
    timeout 10 /usr/bin/convert - -crop "$((w * 255 / 269))x$((h * 35 / 256))+$((w * 7 / 269))+$((h * 214 / 256))" \
      -colorspace gray -format '%[fx:minima]' info:) || return 1
  awk -v d="$darkest" 'BEGIN { exit !(d != "" && d < 0.4) }'
}

# start_xvfb GEOMETRY [ARG...]: an X server on a display number it picks
# itself, its pid in `pids`, its log in $work/xvfb.log, DISPLAY set. -noreset:
# by default it resets whenever its last client leaves, and a connection made
# meanwhile (the program's, while xdotool looks for its window) is refused.
start_xvfb() {
  local geometry=$1
  shift
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset "$@" 2> "$work/xvfb.log" &
  pids+=($!)
  exec 3>&-
  wait_for 10 "Xvfb" test -s "$work/display"
  export DISPLAY=":$(head -n1 "$work/display")"
}
