#!/bin/bash
# screenshot-linux.sh [BUILD_DIR] [OUT]
#
# Takes docs/screenshot-linux.png: the real program under Xvfb in the measured
# state, against a local TLS time service in a private network namespace
# (tests/support/run-isolated.sh). Needs a built tree (default build/default).
#
# With ERROR_BOX=1 there is no service: OUT is the screen around the dialog
# with its connection error box, as a window manager (jwm) places them. LANG
# (with LOCPATH for a locale compiled elsewhere) and QT_SCALE_FACTOR are the
# program's, e.g. LANG=fa_IR.UTF-8 for the box's button in Persian.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
out=$(realpath -m "${2:-docs/screenshot-linux.png}")
host=$(sed -n 's/^TEMPOVAR_SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")

if [ "${INSIDE:-}" != 1 ]; then
  certs=$(mktemp -d)
  trap 'rm -rf "$certs"' EXIT
  tests/support/make-certs.sh "$certs" "$host" > /dev/null
  INSIDE=1 CERTS=$certs tests/support/run-isolated.sh "$host" "$0" "$build" "$out"
  exit
fi

source tests/support/lib.sh
test_start screenshot-linux
work=$TEST_DIR
test_log "$work/app.log"
test_xvfb 1700x1000x24  # room for the window at QT_SCALE_FACTOR=2 too
# A small window manager, as on a desktop; a runtime directory of its own for
# the window, which Qt would otherwise warn about outside a session.
test_need_cmd jwm jwm
jwm > "$work/jwm.log" 2>&1 &
test_track $!
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

if [ -n "${ERROR_BOX:-}" ]; then
  SSL_CERT_FILE="$CERTS/ca.crt" QT_QPA_PLATFORM=xcb "$build/app/tempovar" 2> "$work/app.log" &
  test_track $!
  test_window 15 "$TEST_DIALOG_CAPTION"
  window=$TEST_WINDOW
  test_window 30 tempovar  # the box, titled with the program's name
  sleep 1                  # painted
  # The dialog with jwm's frame (its title bar, 25 px at any scale, sits
  # above the position xdotool reports, which jwm shifts by as much again).
  eval "$(test_xdo getwindowgeometry --shell "$window")"
  /usr/bin/import -window root -crop "$((WIDTH + 16))x$((HEIGHT + 33))+$((X - 8))+$((Y - 61))" +repage \
    +dither -colors 64 "png8:$out"
  echo "wrote $out (the dialog with its error box)"
  exit 0
fi

"$build/tests/tls-test-server" --cert "$CERTS/good.crt" --key "$CERTS/good.key" --port 443 \
  --ready "$work/ready" --record "$work/request" &
test_track $!
test_wait_for 10 "the TLS test server's ready file" test -s "$work/ready"

SSL_CERT_FILE="$CERTS/ca.crt" QT_QPA_PLATFORM=xcb "$build/app/tempovar" 2> "$work/app.log" &
test_track $!
test_wait_for 10 "the program's request at the TLS test server" test -s "$work/request"
test_window 10 "$TEST_DIALOG_CAPTION"
window=$TEST_WINDOW
sleep 1  # the answer shown and painted
/usr/bin/import -window "$window" "$out"
echo "wrote $out ($(test_xdo getwindowgeometry "$window" | sed -n 's/ *Geometry: //p'))"
