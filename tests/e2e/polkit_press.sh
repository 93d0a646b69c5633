#!/bin/bash
# polkit_press.sh SCENARIO BUILD_DIR HELPER TLS_TEST_SERVER CERTS
#
# A press of the real, installed window through the real pkexec and polkitd,
# inside support/polkit-namespace.sh: one helper session a press
# (`tempovar-cmd --session`, docs/tempovar-cmd.md). The build is installed
# with its own prefix; the installed helper (HELPER, the path its action
# names) is then replaced by a recorder that speaks the session protocol and
# logs when it got each line, as whom and with what, so nothing is ever set.
# The window runs as the unprivileged user under Xvfb, with a TZ other than
# the system's, against tls-test-server on 443 whose clock is ahead of this
# machine's; polkit-agent.py, registered for the window's process, answers
# each password prompt only after PROMPT_DELAY seconds (4 by default, 0.5 in
# not-kept).
#
# Scenarios:
#   kept        five presses (PRESSES) of the measured window (the zone command fails
#               in the first four, so the dialog stays): one prompt for them
#               all; each press's date, time and zone lines recorded, run as
#               root; the date line names the corrected date (this machine's
#               clock plus the service's lead); the second each time line
#               names starts within 100 ms of the service's clock when the
#               helper got it (printed, with the 25 ms goal); the success
#               box, then the end
#   not-kept    the same with a rule that does not keep the authorisation
#               (POLKIT_NS_RESULT=AUTH_ADMIN, set by the caller): one prompt
#               per press, never more; each time line within 100 ms
#   cancelled   the prompt is cancelled: no line recorded, the failure box,
#               the dialog stays; Esc ends it
#   closed      the window's close box while the prompt is up (answered only
#               after 30 s): pkexec is ended, no line recorded, the failure
#               box at once, the dialog stays; Esc ends it
# In cancelled and closed, while the prompt is up, no other process of the
# user can list the window's descriptors (it is not dumpable while the press
# holds the helper's socket); before and after the press it can.
#
# Every wait is bounded and says what it waited for.
set -euo pipefail
scenario=$1
build=$2
helper=$3
tls_test_server=$4
certs=$5

if [ -z "${POLKIT_NS_DIR:-}" ] || [ "$(findmnt -n -o FSTYPE /usr)" != overlay ]; then
  echo "run this only inside support/polkit-namespace.sh" >&2
  exit 2
fi

work=$POLKIT_NS_DIR/press
mkdir -p "$work/certs"
# The service's clock is 2 h 1 min 1.5 s ahead of this machine's.
lead_ms=7261500
source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
test_start "$scenario"
test_log "$work/agent.log" "$work/agent.out" "$work/recorded" "$work/app.log" "$work/server.log" \
  "$POLKIT_NS_DIR/logs/polkitd.log"
test_on_fail test_x_windows

cmake --install "$build" > "$work/install.log"
[ -x "$helper" ] || test_fail "the build did not install $helper"
program=$(dirname "$helper")/tempovar
[ -x "$program" ] || test_fail "the build did not install $program"
known() { pkaction --action-id org.ombrix.tempovar.cmd > /dev/null 2>&1; }
test_wait_for 10 "polkitd to know org.ombrix.tempovar.cmd" known

# The recorder in place of the installed helper, a session as tempovar-cmd
# keeps it: for each line the moment it got it, as whom, its arguments and the
# line; the zone command fails until the last press.
presses=${PRESSES:-5}
cat > "$helper" <<RECORDER
#!/usr/bin/python3
import os, sys, time
print("ready", flush=True)
with open("$work/recorded", "a", buffering=1) as log:
    for line in sys.stdin:
        got = time.time()
        line = line.rstrip("\n")
        log.write("%.6f\t%d\t%s\t%s\n" % (got, os.getuid(), " ".join(sys.argv[1:]), line))
        ms = time.clock_gettime_ns(time.CLOCK_BOOTTIME) // 1000000
        if line.startswith("tzutil"):
            zones = sum(1 for entry in open("$work/recorded") if "\ttzutil" in entry)
            print("0 %d" % ms if zones >= $presses else "1 %d tempovar-cmd: the recorder refuses the zone" % ms, flush=True)
            break
        print("0 %d" % ms, flush=True)
RECORDER
: > "$work/recorded"

# The time service, ahead of this machine.
install -m 644 "$certs/ca.crt" "$certs/good.crt" "$certs/good.key" "$work/certs/"
"$tls_test_server" --cert "$work/certs/good.crt" --key "$work/certs/good.key" --port 443 \
  --offset-ms "$lead_ms" --ready "$work/ready" --record "$work/request" 2> "$work/server.log" &
test_track $!
test_wait_for 10 "the TLS test server" test -s "$work/ready"

# The X server, open to the user's window (this namespace has no one else).
test_xvfb 800x700x24 -ac

# The window as the user would start it, with a zone of its own: the lines
# must still be local times of the system's zone, which tempovar-cmd reads.
home=$(getent passwd "$POLKIT_NS_USER" | cut -d: -f6)
setpriv --reuid="$POLKIT_NS_USER" --regid="$POLKIT_NS_USER" --init-groups --reset-env \
  env DISPLAY="$DISPLAY" HOME="$home" LANG=C.UTF-8 TZ=America/New_York QT_QPA_PLATFORM=xcb \
  SSL_CERT_FILE="$work/certs/ca.crt" "$program" > "$work/app.log" 2>&1 &
app=$!
test_track "$app"
alive() { kill -0 "$app" 2>/dev/null; }
ended() { ! alive; }

test_wait_for 15 "the dialog" test_find_window "$TEST_DIALOG_CAPTION"
window=$TEST_WINDOW
[ "$(stat -c %u "/proc/$app")" != 0 ] || test_fail "the window runs as root"
# Another process of the user reaches the window's descriptors, until a press
# holds the helper's socket.
reach_descriptors() {
  setpriv --reuid="$POLKIT_NS_USER" --regid="$POLKIT_NS_USER" --init-groups ls "/proc/$app/fd" > /dev/null 2>&1
}
reach_descriptors || test_fail "the user's other processes cannot list the window's descriptors before a press"

start=$(awk '{ sub(/.*\) /, ""); print $20 }' "/proc/$app/stat")
answer=password
[ "$scenario" = cancelled ] && answer=cancel
delay=4
[ "$scenario" = not-kept ] && delay=0.5
[ "$scenario" = closed ] && delay=30
delay=${PROMPT_DELAY:-$delay}
"$POLKIT_NS_AGENT" --process "$app,$start" --log "$work/agent.log" --delay "$delay" --answers "$answer" \
  --timeout 90 > "$work/agent.out" 2>&1 &
test_track $!
registered() { grep -q ' registered$' "$work/agent.log" 2>/dev/null; }
test_wait_for 15 "the agent to register" registered

# The button is enabled once the service has answered; until then Enter
# does nothing, and once the press waits for the prompt a further Enter is
# dropped. So Enter again until the prompt shows.
test_wait_for 15 "the time query" test -s "$work/request"
prompted() { grep -q ' prompt ' "$work/agent.log"; }
for ((try = 0; ; try++)); do
  test_xdo windowfocus --sync "$window" key Return
  for ((i = 0; i < 20; i++)); do prompted && break 2; sleep 0.1; done
  [ "$try" -lt 10 ] || test_fail "no password prompt after $try presses"
done
alive || test_fail "the program ended during the prompt"
if [ "$scenario" = cancelled ] || [ "$scenario" = closed ]; then
  # The prompt is up for seconds here: the session is open.
  ! reach_descriptors || test_fail "the user's other processes reach the window's descriptors during the press"
fi
[ ! -s "$work/recorded" ] || test_fail "a command ran before the authorisation: $(cat "$work/recorded")"

box_shown() { test_xdo search --onlyvisible --name '^tempovar$' > "$work/box" 2>/dev/null; }
case $scenario in
  kept | not-kept)
    : > "$work/errors"
    lines() { [ "$(wc -l < "$work/recorded")" -ge "$1" ]; }
    for ((press = 1; press <= presses; press++)); do
      test_wait_for 60 "the three commands of press $press" lines $((3 * press))
      test_wait_for 15 "the box after press $press" box_shown
      box=$(head -n1 "$work/box")
      if ((press < presses)); then
        test_xdo windowfocus --sync "$box" key Return
        box_gone() { ! box_shown; }
        test_wait_for 10 "the failure box to go (press $press)" box_gone
        test_xdo windowfocus --sync "$window" key Return
      fi
    done
    test_xdo windowfocus --sync "$box" key Return
    test_wait_for 15 "the program to end after the success box" ended

    prompts=$(grep -c ' prompt ' "$work/agent.log")
    expected_prompts=1
    [ "$scenario" = not-kept ] && expected_prompts=$presses
    [ "$prompts" -eq "$expected_prompts" ] || test_fail "$prompts password prompts for $presses presses, not $expected_prompts"
    [ "$(cut -f2,3 "$work/recorded" | sort -u)" = $'0\t--session' ] ||
      test_fail "not run as root with --session: $(cat "$work/recorded")"
    [ "$(wc -l < "$work/recorded")" -eq $((3 * presses)) ] || test_fail "not three lines a press: $(cat "$work/recorded")"
    for ((press = 1; press <= presses; press++)); do
      mapfile -t lines < <(sed -n "$((3 * press - 2)),$((3 * press))p" "$work/recorded" | cut -f4)
      [[ ${lines[0]} =~ ^date\ ([0-9]{2})/([0-9]{2})/([0-9]{2})$ ]] || test_fail "date line: ${lines[0]}"
      named_date="20${BASH_REMATCH[3]}-${BASH_REMATCH[1]}-${BASH_REMATCH[2]}"
      [[ ${lines[1]} =~ ^time\ ([0-9]{2}:[0-9]{2}:[0-9]{2})$ ]] || test_fail "time line: ${lines[1]}"
      named_time=${BASH_REMATCH[1]}
      [ "${lines[2]}" = 'tzutil /s "Iran Standard Time"' ] || test_fail "zone line: ${lines[2]}"
      date_ran=$(sed -n "$((3 * press - 2))p" "$work/recorded" | cut -f1)
      time_ran=$(sed -n "$((3 * press - 1))p" "$work/recorded" | cut -f1)
      # In the system's zone, as tempovar-cmd reads it (pkexec drops TZ).
      corrected_date=$(env -u TZ date -d "@$(awk -v r="$date_ran" -v l="$lead_ms" 'BEGIN { printf "%d", r + l / 1000 }')" +%F)
      [ "$named_date" = "$corrected_date" ] || test_fail "press $press: the date line names $named_date, the corrected date was $corrected_date"
      named=$(env -u TZ date -d "$named_date $named_time" +%s)
      awk -v n="$named" -v r="$time_ran" -v l="$lead_ms" 'BEGIN { printf "%.1f\n", (n - r) * 1000 - l }' >> "$work/errors"
    done
    test_time_errors "$work/errors" "${TIMING_LIMIT_MS:-100}" \
      "$scenario, prompts answered after $delay s: $prompts prompt(s); time line errors through pkexec (ms, + = set ahead of the service)" 25
    ;;
  cancelled | closed)
    if [ "$scenario" = closed ]; then
      "$(dirname "$(readlink -f "$0")")/../support/close-window.py" "$window"
      test_wait_for 10 "the failure box after the close box" box_shown
    fi
    test_wait_for 15 "the failure box" box_shown
    [ ! -s "$work/recorded" ] || test_fail "commands ran: $(cat "$work/recorded")"
    test_xdo windowfocus --sync "$(head -n1 "$work/box")" key Return
    box_gone() { ! box_shown; }
    test_wait_for 10 "the box to go" box_gone
    reach_descriptors || test_fail "the window stayed out of reach after the press"
    alive || test_fail "the program ended after a cancelled authorisation"
    test_xdo windowfocus --sync "$window" key Escape
    test_wait_for 10 "the program to end after Esc" ended
    [ ! -s "$work/recorded" ] || test_fail "commands ran: $(cat "$work/recorded")"
    [ "$(grep -c ' prompt ' "$work/agent.log")" -eq 1 ] || test_fail "not one prompt: $(cat "$work/agent.log")"
    # One reason line, naming the authorisation (cancelled, for the close box).
    reasons=$(grep -c '^tempovar: the clock was not set: ' "$work/app.log" || true)
    [ "$reasons" -eq 1 ] || test_fail "$reasons reason lines, not 1: $(cat "$work/app.log")"
    reason=$(grep '^tempovar: the clock was not set: ' "$work/app.log")
    [[ $reason == *"authorisation: "* ]] || test_fail "the reason does not name the authorisation: $reason"
    [ "$scenario" != closed ] || [[ $reason == *cancelled* ]] || test_fail "the close box's reason: $reason"
    echo "$reason"
    ;;
  *) test_fail "unknown scenario" ;;
esac
test_pass
