#!/bin/bash
# press_midnight.sh [PRESSES]
#
# The computer's own midnight between the lines, with the real window: its
# clock is faked by libfaketime (an offset from this machine's clock, read
# afresh from a file at every reading; the monotonic clocks left real), the
# same faked clock that MIDNIGHT_RECORDER, the COMSPEC, carries the lines out
# on with the interpreter's rules (tests/e2e/midnight_recorder.cpp). Just
# before each Enter the faked clock is put at 23:59:58.8 (Asia/Tehran), so
# its midnight falls between the date line and the time line of a press
# planned at once; the service (the TLS test server) is an hour ahead of this
# machine's clock. After the press, the faked clock less the service's is the
# press's error: PRESSES presses (default 5), each within 25 ms
# (TIMING_LIMIT_MS), printed.
#
# Meant to run inside support/run-isolated.sh. Environment: TEMPOVAR_APP,
# TLS_TEST_SERVER, TEMPOVAR_TEST_CERTS, MIDNIGHT_RECORDER. Every wait is
# bounded and says what it waited for.
set -euo pipefail

presses=${1:-5}
limit_ms=${TIMING_LIMIT_MS:-25}
: "${TEMPOVAR_APP:?}" "${TLS_TEST_SERVER:?}" "${TEMPOVAR_TEST_CERTS:?}" "${MIDNIGHT_RECORDER:?}"
here=$(dirname "$(readlink -f "$0")")
lead_ms=3600000
zone=Asia/Tehran
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1

source "$here/../support/lib.sh"
test_start "press across the computer's midnight"
[ -r "$faketime_lib" ] || test_skip "libfaketime is not installed (package libfaketime)"
work=$TEST_DIR
test_log "$work/app.log" "$work/server.log" "$work/commands"
test_xvfb 800x660x24

export RECORDER_LOG=$work/commands FAKE_OFFSET_FILE=$work/offset

"$TLS_TEST_SERVER" --cert "$TEMPOVAR_TEST_CERTS/good.crt" --key "$TEMPOVAR_TEST_CERTS/good.key" \
  --offset-ms "$lead_ms" --ready "$work/server-ready" 2> "$work/server.log" &
test_track $!
test_wait_for 10 "the TLS test server" test -s "$work/server-ready"
python3 "$here/../support/delay-proxy.py" --listen 443 --to "$(head -n1 "$work/server-ready")" --delay-ms 0 \
  --ready "$work/proxy-ready" 2> "$work/proxy.log" &
test_track $!
test_wait_for 10 "the proxy" test -s "$work/proxy-ready"

# The faked clock at `seconds` before the next midnight of the zone that is
# at least two minutes away: its offset from this machine's clock, written.
fake_before_midnight() {
  python3 - "$1" "$zone" > "$FAKE_OFFSET_FILE.new" <<'PY'
import sys, time, datetime, zoneinfo
before, zone = float(sys.argv[1]), zoneinfo.ZoneInfo(sys.argv[2])
now = time.time()
day = datetime.datetime.fromtimestamp(now + 120, zone).date() + datetime.timedelta(days=1)
midnight = datetime.datetime(day.year, day.month, day.day, tzinfo=zone).timestamp()
print("%+.6f" % (midnight - before - time.time()))
PY
  mv "$FAKE_OFFSET_FILE.new" "$FAKE_OFFSET_FILE"
}

name=$(basename "$TEMPOVAR_APP")
ended() { ! kill -0 "$app" 2>/dev/null; }
box_shown() { test_xdo search --onlyvisible --name "^$name\$" > "$work/box" 2>/dev/null; }
lines() { [ "$(wc -l < "$RECORDER_LOG")" -eq "$1" ]; }

: > "$RECORDER_LOG"
: > "$work/errors"
for ((press = 1; press <= presses; press++)); do
  fake_before_midnight 60
  LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$FAKE_OFFSET_FILE FAKETIME_NO_CACHE=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1 DONT_FAKE_MONOTONIC=1 TZ=$zone \
    SSL_CERT_FILE="$TEMPOVAR_TEST_CERTS/ca.crt" COMSPEC="$MIDNIGHT_RECORDER" QT_QPA_PLATFORM=xcb \
    "$TEMPOVAR_APP" > "$work/app.log" 2>&1 &
  app=$!
  test_track "$app"
  test_wait_for 15 "the dialog (press $press)" test_find_window "$TEST_DIALOG_CAPTION"
  window=$TEST_WINDOW
  test_wait_for 15 "the apply button to be enabled (press $press)" test_button_enabled "$window"
  test_xdo windowfocus --sync "$window"
  fake_before_midnight 1.2
  test_xdo key --window "$window" Return
  test_wait_for 15 "the three commands (press $press)" lines $((3 * press))
  test_wait_for 10 "the success box (press $press)" box_shown
  test_xdo windowfocus --sync "$(head -n1 "$work/box")" key Return
  test_wait_for 10 "the program to end (press $press)" ended

  # The date line ran after the faked midnight (it names the new day), and
  # the faked clock less the service's, both running with this machine's.
  read -r _ date_faked date_line < <(sed -n "$((3 * press - 2))p" "$RECORDER_LOG")
  [[ $(TZ=$zone date -d "@${date_faked%.*}" +%H%M) == 0000 ]] ||
    test_fail "the date line ran at $(TZ=$zone date -d "@${date_faked%.*}" +%T), not just after midnight: $date_line"
  awk -v o="$(cat "$FAKE_OFFSET_FILE")" -v l="$lead_ms" 'BEGIN { printf "%.1f\n", o * 1000 - l }' >> "$work/errors"
done

test_time_errors "$work/errors" "$limit_ms" \
  "the faked clock less the service's after a press across its midnight (ms, + = ahead)"
test_pass "$presses presses across the computer's midnight within ${limit_ms} ms"
