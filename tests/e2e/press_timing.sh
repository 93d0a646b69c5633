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

work=$(mktemp -d)
pids=()
app=
cleanup() {
  local pid
  for pid in "${pids[@]}" $app; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  {
    echo "FAIL (press timing): $*"
    for log in app server proxy; do
      [ -s "$work/$log.log" ] && { echo "--- $log:"; tail -n 20 "$work/$log.log"; }
    done
    [ ! -s "$work/commands" ] || { echo "--- commands:"; cat "$work/commands"; }
  } >&2
  exit 1
}

# poll, wait_for, xdo, button_enabled and start_xvfb.
source "$here/../support/e2e-common.sh"

start_xvfb 800x660x24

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
pids+=($!)
wait_for 10 "the TLS test server" test -s "$work/server-ready"
python3 "$here/../support/delay-proxy.py" --listen 443 --to "$(head -n1 "$work/server-ready")" --delay-ms 40 \
  --ready "$work/proxy-ready" 2> "$work/proxy.log" &
pids+=($!)
wait_for 10 "the delaying proxy" test -s "$work/proxy-ready"

caption=$(printf '\xd8\xaa\xd9\x86\xd8\xb8\xdb\x8c\xd9\x85 \xd8\xb3\xd8\xa7\xd8\xb9\xd8\xaa')
name=$(basename "$TEMPOVAR_APP")
alive() { kill -0 "$app" 2>/dev/null; }
ended() { ! alive; }
dialog_shown() { xdo search --onlyvisible --name "^$caption\$" > "$work/window" 2>/dev/null; }
box_shown() { xdo search --onlyvisible --name "^$name\$" > "$work/box" 2>/dev/null; }
lines() { [ "$(wc -l < "$RECORDER_LOG")" -eq "$1" ]; }

: > "$RECORDER_LOG"
: > "$work/errors"
for ((press = 1; press <= presses; press++)); do
  SSL_CERT_FILE="$TEMPOVAR_TEST_CERTS/ca.crt" COMSPEC="$work/recorder" QT_QPA_PLATFORM=xcb \
    "$TEMPOVAR_APP" > "$work/app.log" 2>&1 &
  app=$!
  wait_for 15 "the dialog (press $press)" dialog_shown
  window=$(head -n1 "$work/window")
  wait_for 15 "the apply button to be enabled (press $press)" button_enabled "$window"
  xdo windowfocus --sync "$window" key Return
  wait_for 15 "the three commands (press $press)" lines $((3 * press))
  wait_for 10 "the success box (press $press)" box_shown
  xdo windowfocus --sync "$(head -n1 "$work/box")" key Return
  wait_for 10 "the program to end (press $press)" ended
  app=

  # The date and time lines of this press, in this machine's zone.
  date_line=$(sed -n "$((3 * press - 2))p" "$RECORDER_LOG")
  time_line=$(sed -n "$((3 * press - 1))p" "$RECORDER_LOG")
  [[ $date_line =~ \ date\ ([0-9]{2})/([0-9]{2})/([0-9]{2})$ ]] || fail "date line: $date_line"
  day="20${BASH_REMATCH[3]}-${BASH_REMATCH[1]}-${BASH_REMATCH[2]}"
  [[ $time_line =~ ^([0-9.]+)\ time\ ([0-9]{2}:[0-9]{2}:[0-9]{2})$ ]] || fail "time line: $time_line"
  ran=${BASH_REMATCH[1]}
  named=$(date -d "$day ${BASH_REMATCH[2]}" +%s)
  # The named second's start less the service's clock when the line ran.
  awk -v n="$named" -v r="$ran" -v l="$lead_ms" 'BEGIN { printf "%.1f\n", (n - r) * 1000 - l }' >> "$work/errors"
done

errors=$(paste -sd' ' "$work/errors")
echo "time line errors over an 80 ms round trip (ms, + = set ahead of the service): $errors"
[ -z "${TIMING_OUT:-}" ] || cp "$work/errors" "$TIMING_OUT"
awk -v limit="$limit_ms" '{ if ($1 > limit || $1 < -limit) bad = bad " " $1 } END { exit bad != "" }' "$work/errors" ||
  fail "errors beyond ${limit_ms} ms: $errors"
echo "ok (press timing, $presses presses within ${limit_ms} ms)"
