#!/bin/bash
# press_timing.sh [PRESSES]
#
# How exact a press is, on a path with a round trip of 80 ms: the TLS test
# server, an hour ahead of this machine's clock, behind support/delay-proxy.py
# (every byte handed on 40 ms after it arrived, each way) on 443, and COMSPEC
# a recorder that logs the moment it began (this machine's clock, which
# nothing in the namespace can set) and its command line. The real program
# runs PRESSES times (default 5), each a fresh measurement and one Enter: the
# second the time line names, less the service's clock at the moment the
# recorder ran it, is the press's error. Prints each error; every one must be
# within 25 ms (TIMING_LIMIT_MS). With TIMING_OUT=FILE, also writes the
# errors there, one a line (bench/run.sh).
#
# Meant to run inside support/run-isolated.sh. Environment: TEMPOVAR_APP,
# TLS_TEST_SERVER, TEMPOVAR_TEST_CERTS. Every wait is bounded and says what it
# waited for.
set -euo pipefail

presses=${1:-5}
limit_ms=${TIMING_LIMIT_MS:-25}
: "${TEMPOVAR_APP:?}" "${TLS_TEST_SERVER:?}" "${TEMPOVAR_TEST_CERTS:?}"
here=$(dirname "$(readlink -f "$0")")
lead_ms=3600000

source "$here/../support/lib.sh"
test_start "press timing"
work=$TEST_DIR
test_log "$work/app.log" "$work/server.log" "$work/proxy.log" "$work/commands"
test_xvfb 800x660x24

# The command interpreter: "<seconds since 1970 when it began> <line>".
cat > "$work/recorder" <<'REC'
#!/bin/bash
began=$EPOCHREALTIME
[ "$1" = /c ] || exit 3
printf '%s %s\n' "$began" "$2" >> "$RECORDER_LOG"
REC
chmod +x "$work/recorder"
export RECORDER_LOG=$work/commands

"$TLS_TEST_SERVER" --cert "$TEMPOVAR_TEST_CERTS/good.crt" --key "$TEMPOVAR_TEST_CERTS/good.key" \
  --offset-ms "$lead_ms" --ready "$work/server-ready" 2> "$work/server.log" &
test_track $!
test_wait_for 10 "the TLS test server" test -s "$work/server-ready"
python3 "$here/../support/delay-proxy.py" --listen 443 --to "$(head -n1 "$work/server-ready")" --delay-ms 40 \
  --ready "$work/proxy-ready" 2> "$work/proxy.log" &
test_track $!
test_wait_for 10 "the delaying proxy" test -s "$work/proxy-ready"

name=$(basename "$TEMPOVAR_APP")
ended() { ! kill -0 "$app" 2>/dev/null; }
box_shown() { test_xdo search --onlyvisible --name "^$name\$" > "$work/box" 2>/dev/null; }
lines() { [ "$(wc -l < "$RECORDER_LOG")" -eq "$1" ]; }

: > "$RECORDER_LOG"
: > "$work/errors"
for ((press = 1; press <= presses; press++)); do
  SSL_CERT_FILE="$TEMPOVAR_TEST_CERTS/ca.crt" COMSPEC="$work/recorder" QT_QPA_PLATFORM=xcb \
    "$TEMPOVAR_APP" > "$work/app.log" 2>&1 &
  app=$!
  test_track "$app"
  test_wait_for 15 "the dialog (press $press)" test_find_window "$TEST_DIALOG_CAPTION"
  window=$TEST_WINDOW
  test_wait_for 15 "the apply button to be enabled (press $press)" test_button_enabled "$window"
  test_xdo windowfocus --sync "$window" key Return
  test_wait_for 15 "the three commands (press $press)" lines $((3 * press))
  test_wait_for 10 "the success box (press $press)" box_shown
  test_xdo windowfocus --sync "$(head -n1 "$work/box")" key Return
  test_wait_for 10 "the program to end (press $press)" ended

  # The date and time lines of this press, in this machine's zone.
  date_line=$(sed -n "$((3 * press - 2))p" "$RECORDER_LOG")
  time_line=$(sed -n "$((3 * press - 1))p" "$RECORDER_LOG")
  [[ $date_line =~ \ date\ ([0-9]{2})/([0-9]{2})/([0-9]{2})$ ]] || test_fail "date line: $date_line"
  day="20${BASH_REMATCH[3]}-${BASH_REMATCH[1]}-${BASH_REMATCH[2]}"
  [[ $time_line =~ ^([0-9.]+)\ time\ ([0-9]{2}:[0-9]{2}:[0-9]{2})$ ]] || test_fail "time line: $time_line"
  ran=${BASH_REMATCH[1]}
  named=$(date -d "$day ${BASH_REMATCH[2]}" +%s)
  # The named second's start less the service's clock when the line ran.
  awk -v n="$named" -v r="$ran" -v l="$lead_ms" 'BEGIN { printf "%.1f\n", (n - r) * 1000 - l }' >> "$work/errors"
done

test_time_errors "$work/errors" "$limit_ms" \
  "time line errors over an 80 ms round trip (ms, + = set ahead of the service)"
test_pass "$presses presses within ${limit_ms} ms"
