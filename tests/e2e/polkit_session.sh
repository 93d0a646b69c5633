#!/bin/bash
# polkit_session.sh SCENARIO DELAY BUILD_DIR HELPER PROBE
#
# The helper session of a press through the real pkexec and polkitd, inside
# support/polkit-namespace.sh. The build is installed with its own prefix
# (HELPER is the tempovar-cmd path its action names); the installed helper is
# then replaced by a recorder that speaks the session protocol (see
# docs/tempovar-cmd.md) and logs each line with the moment it got it, so
# nothing is ever set. PROBE (helper-session-probe) runs as the unprivileged
# user with the window's own session client: five presses (PRESSES), each one
# pkexec of the helper in session mode, its date line, its time line sent at
# the start of a second of this machine's clock, its zone line 1 s later.
# polkit-agent.py, registered for the probe, answers each prompt after DELAY
# seconds.
#
# Scenarios (the policy is POLKIT_NS_RESULT, set by the caller):
#   kept        auth_admin_keep: one prompt for all the presses
#   not-kept    auth_admin: one prompt per press, never more
#   cancelled   each prompt is cancelled: no session starts, nothing recorded
# In kept and not-kept every line is answered 0 and recorded in order, run as
# root; the time line reached the helper within 100 ms of the second it was
# sent for (printed, + = late, with the 25 ms goal).
set -euo pipefail
scenario=$1
delay=$2
build=$3
helper=$4
probe=$5

source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
test_start "$scenario-$delay"

if [ -z "${POLKIT_NS_DIR:-}" ] || [ "$(findmnt -n -o FSTYPE /usr)" != overlay ]; then
  echo "run this only inside support/polkit-namespace.sh" >&2
  exit 2
fi

work=$TEST_DIR
presses=${PRESSES:-5}
[ "$scenario" = cancelled ] && presses=1
test_log "$work/agent.log" "$work/probe/results" "$work/probe.out" "$work/recorded" \
  "$POLKIT_NS_DIR/logs/polkitd.log"
mkdir -p "$work/probe"
chown "$POLKIT_NS_USER:" "$work/probe"
install -m 755 "$probe" "$work/helper-session-probe"

cmake --install "$build" > "$work/install.log"
[ -x "$helper" ] || test_fail "the build did not install $helper"
known() { pkaction --action-id org.ombrix.tempovar.cmd > /dev/null 2>&1; }
test_wait_for 10 "polkitd to know org.ombrix.tempovar.cmd" known

# The recorder: a session as tempovar-cmd keeps it, but nothing is set. Each
# line: the moment it got it (seconds since 1970), its uid, its arguments, the line.
cat > "$helper" <<RECORDER
#!/usr/bin/python3
import os, sys, time
print("ready", flush=True)
with open("$work/recorded", "a", buffering=1) as log:
    for line in sys.stdin:
        got = time.time()
        log.write("%.6f\t%d\t%s\t%s\n" % (got, os.getuid(), " ".join(sys.argv[1:]), line.rstrip("\n")))
        print("0 %d" % (time.clock_gettime_ns(time.CLOCK_BOOTTIME) // 1000000), flush=True)
        if line.startswith("tzutil"):
            break
RECORDER
: > "$work/recorded"

setpriv --reuid="$POLKIT_NS_USER" --regid="$POLKIT_NS_USER" --init-groups --reset-env \
  "$work/helper-session-probe" "$work/probe" "$presses" > "$work/probe.out" 2>&1 &
probe_pid=$!
test_track "$probe_pid"
test_wait_for 10 "the probe to start" test -s "$work/probe/subject"
read -r pid start < "$work/probe/subject"
[ "$pid" = "$probe_pid" ] || test_fail "the probe is process $pid, not $probe_pid"

answers=password
[ "$scenario" = cancelled ] && answers=cancel
# pkttyagent ends with a cancel, as on a terminal: the agent serves one prompt then.
"$POLKIT_NS_AGENT" --process "$pid,$start" --log "$work/agent.log" --delay "$delay" --answers "$answers" \
  --timeout 120 > "$work/agent.out" 2>&1 &
test_track $!
registered() { grep -q ' registered$' "$work/agent.log" 2>/dev/null; }
test_wait_for 15 "the agent to register" registered

touch "$work/probe/go"
test_wait_for 100 "the probe's $presses presses" test -e "$work/probe/done"
wait "$probe_pid" || test_fail "the probe failed: $(cat "$work/probe.out")"

prompts=$(grep -c ' prompt ' "$work/agent.log" || true)
mapfile -t results < "$work/probe/results"
[ "${#results[@]}" -eq "$presses" ] || test_fail "${#results[@]} presses reported, not $presses"
case $scenario in
  kept | not-kept)
    expected=1
    [ "$scenario" = not-kept ] && expected=$presses
    [ "$prompts" -eq "$expected" ] || test_fail "$prompts password prompts for $presses presses, not $expected"
    : > "$work/errors"
    for ((press = 1; press <= presses; press++)); do
      IFS=$'\t' read -r number started date time zone second _ reason <<< "${results[press - 1]}"
      [ "$started$date$time$zone" = 0000 ] || test_fail "press $number: ${results[press - 1]}"
      mapfile -t lines < <(sed -n "$((3 * press - 2)),$((3 * press))p" "$work/recorded")
      [ "${#lines[@]}" -eq 3 ] || test_fail "press $press: ${#lines[@]} lines recorded"
      expected_lines=$'0\t--session\tdate 09/18/21 0\t--session\ttime 17:29:46 0\t--session\ttzutil /s "Iran Standard Time"'
      [ "$(printf '%s\n' "${lines[@]}" | cut -f2- | paste -sd' ')" = "$expected_lines" ] ||
        test_fail "press $press recorded: ${lines[*]}"
      got=$(cut -f1 <<< "${lines[1]}")
      awk -v g="$got" -v s="$second" 'BEGIN { printf "%.1f\n", g * 1000 - s }' >> "$work/errors"
    done
    [ "$(wc -l < "$work/recorded")" -eq $((3 * presses)) ] || test_fail "not three lines a press"
    test_time_errors "$work/errors" "${TIMING_LIMIT_MS:-100}" \
      "$scenario, prompts answered after $delay s: $prompts prompt(s) for $presses presses; the time line reached the helper (ms after its second)" 25
    ;;
  cancelled)
    [ "$prompts" -ge 1 ] || test_fail "no prompt"
    [ ! -s "$work/recorded" ] || test_fail "lines recorded: $(cat "$work/recorded")"
    IFS=$'\t' read -r number started reason <<< "${results[0]}"
    [ "$started" != 0 ] || test_fail "a session started after a cancelled prompt"
    echo "the first press: $reason"
    ;;
  *) test_fail "unknown scenario" ;;
esac
test_pass "$prompts prompt(s); first press: ${results[0]}"
