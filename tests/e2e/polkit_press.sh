#!/bin/bash
# polkit_press.sh SCENARIO BUILD_DIR HELPER TLS_TEST_SERVER CERTS
#
# A press of the real, installed window through the real pkcheck, pkexec and
# polkitd, inside support/polkit-namespace.sh. The build is installed with
# its own prefix; the installed helper (HELPER, the path its action names) is
# then replaced by a recorder that logs when it ran, as whom and with what, so
# nothing is ever set. The window runs as the unprivileged user under Xvfb,
# with a TZ other than the system's, against tls-test-server on 443 whose
# clock is ahead of this machine's; polkit-agent.py, registered for the
# window's process, answers the password prompt only after 4 s.
#
# Scenarios:
#   kept        Enter on the measured window: one prompt for the whole press;
#               the date, time and zone lines recorded, run as root; the
#               instant the date and time lines name is the corrected instant
#               (this machine's clock plus the service's lead) of a moment
#               after the prompt was answered, to the second, and not after
#               the date command ran; the success box, then the program ends
#   cancelled   the prompt is cancelled: no line recorded, the failure box,
#               the dialog stays; Esc ends it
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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL ($scenario): $*" >&2
  for log in "$work/agent.log" "$work/agent.out" "$work/recorded" "$work/app.log" "$work/server.log" \
             "$POLKIT_NS_DIR/logs/polkitd.log"; do
    [ -s "$log" ] && { echo "--- $log:"; tail -n 40 "$log"; } >&2
  done
  if [ -n "${DISPLAY:-}" ]; then
    echo "--- X windows:" >&2
    for w in $(timeout 5 xdotool search --onlyvisible --name '.*' 2>/dev/null); do
      echo "  $w $(timeout 2 xdotool getwindowname "$w" 2>/dev/null)" >&2
    done
  fi
  exit 1
}

# wait_for, xdo (xdotool bounded), button_enabled and start_xvfb.
source "$(dirname "$(readlink -f "$0")")/../support/e2e-common.sh"

cmake --install "$build" > "$work/install.log"
[ -x "$helper" ] || fail "the build did not install $helper"
program=$(dirname "$helper")/tempovar
[ -x "$program" ] || fail "the build did not install $program"
known() { pkaction --action-id org.ombrix.tempovar.cmd > /dev/null 2>&1; }
wait_for 10 "polkitd to know org.ombrix.tempovar.cmd" known

# The recorder in place of the installed helper.
cat > "$helper" <<RECORDER
#!/bin/sh
printf '%s\t%s\t%s\t%s\n' "\$(date +%s.%N)" "\$(id -u)" "\$1" "\$2" >> "$work/recorded"
RECORDER
: > "$work/recorded"

# The time service, ahead of this machine.
install -m 644 "$certs/ca.crt" "$certs/good.crt" "$certs/good.key" "$work/certs/"
"$tls_test_server" --cert "$work/certs/good.crt" --key "$work/certs/good.key" --port 443 \
  --offset-ms "$lead_ms" --ready "$work/ready" --record "$work/request" 2> "$work/server.log" &
pids+=($!)
wait_for 10 "the TLS test server" test -s "$work/ready"

# The X server, open to the user's window (this namespace has no one else).
start_xvfb 800x700x24 -ac

# The window as the user would start it, with a zone of its own: the lines
# must still be local times of the system's zone, which tempovar-cmd reads.
home=$(getent passwd "$POLKIT_NS_USER" | cut -d: -f6)
setpriv --reuid="$POLKIT_NS_USER" --regid="$POLKIT_NS_USER" --init-groups --reset-env \
  env DISPLAY="$DISPLAY" HOME="$home" LANG=C.UTF-8 TZ=America/New_York QT_QPA_PLATFORM=xcb \
  SSL_CERT_FILE="$work/certs/ca.crt" "$program" > "$work/app.log" 2>&1 &
app=$!
pids+=($app)
alive() { kill -0 "$app" 2>/dev/null; }
ended() { ! alive; }

caption=$(printf '\xd8\xaa\xd9\x86\xd8\xb8\xdb\x8c\xd9\x85 \xd8\xb3\xd8\xa7\xd8\xb9\xd8\xaa')
dialog_shown() { xdo search --onlyvisible --name "^$caption\$" > "$work/window" 2>/dev/null; }
wait_for 15 "the dialog" dialog_shown
window=$(head -n1 "$work/window")
[ "$(stat -c %u "/proc/$app")" != 0 ] || fail "the window runs as root"

start=$(awk '{ sub(/.*\) /, ""); print $20 }' "/proc/$app/stat")
answer=password
[ "$scenario" = cancelled ] && answer=cancel
"$POLKIT_NS_AGENT" --process "$app,$start" --log "$work/agent.log" --delay 4 --answers "$answer" \
  --timeout 90 > "$work/agent.out" 2>&1 &
pids+=($!)
registered() { grep -q ' registered$' "$work/agent.log" 2>/dev/null; }
wait_for 15 "the agent to register" registered

# The button is enabled once the service has answered; until then Enter
# does nothing, and once the press waits for the prompt a further Enter is
# dropped. So Enter again until the prompt shows.
wait_for 15 "the time query" test -s "$work/request"
prompted() { grep -q ' prompt ' "$work/agent.log"; }
for ((try = 0; ; try++)); do
  xdo windowfocus --sync "$window" key Return
  for ((i = 0; i < 20; i++)); do prompted && break 2; sleep 0.1; done
  [ "$try" -lt 10 ] || fail "no password prompt after $try presses"
done
alive || fail "the program ended during the prompt"
[ ! -s "$work/recorded" ] || fail "a command ran before the authorisation: $(cat "$work/recorded")"

box_shown() { xdo search --onlyvisible --name '^tempovar$' > "$work/box" 2>/dev/null; }
case $scenario in
  kept)
    three() { [ "$(wc -l < "$work/recorded")" -eq 3 ]; }
    wait_for 30 "the three commands" three
    wait_for 15 "the success box" box_shown
    xdo windowfocus --sync "$(head -n1 "$work/box")" key Return
    wait_for 15 "the program to end after the success box" ended

    prompts=$(grep -c ' prompt ' "$work/agent.log")
    [ "$prompts" -eq 1 ] || fail "$prompts password prompts for one press, not 1"
    mapfile -t lines < <(cut -f4 "$work/recorded")
    [ "$(cut -f2,3 "$work/recorded" | sort -u)" = $'0\t/c' ] || fail "not run as root with /c: $(cat "$work/recorded")"
    [[ ${lines[0]} =~ ^date\ ([0-9]{2})/([0-9]{2})/([0-9]{2})$ ]] || fail "date line: ${lines[0]}"
    named_date="20${BASH_REMATCH[3]}-${BASH_REMATCH[1]}-${BASH_REMATCH[2]}"
    [[ ${lines[1]} =~ ^time\ ([0-9]{2}:[0-9]{2}:[0-9]{2})$ ]] || fail "time line: ${lines[1]}"
    named_time=${BASH_REMATCH[1]}
    [ "${lines[2]}" = 'tzutil /s "Iran Standard Time"' ] || fail "zone line: ${lines[2]}"
    # In the system's zone, as tempovar-cmd reads it (pkexec drops TZ).
    named=$(env -u TZ date -d "$named_date $named_time" +%s)
    ran=$(head -n1 "$work/recorded" | cut -f1)
    prompt_at=$(awk '$2 == "prompt" { print $1; exit }' "$work/agent.log")
    answered_at=$(awk '$2 == "answered" { print $1; exit }' "$work/agent.log")
    # The window reads the clock once the prompt is answered and before the
    # date command runs, and the lines name that reading's whole second. So
    # the instant they name lies within a second before the corrected instant
    # at the answer, and no later than the corrected instant when date ran
    # (how long pkexec takes to start the helper is no part of it).
    read -r behind waited after_answer < <(awk -v ran="$ran" -v lead="$lead_ms" -v named="$named" -v p="$prompt_at" \
      -v a="$answered_at" 'BEGIN { printf "%.3f %.3f %.3f\n", ran + lead / 1000 - named, a - p, named - (a + lead / 1000) }')
    echo "the prompt waited ${waited} s; the lines name ${named_date} ${named_time}, ${behind} s behind the corrected instant when the date command ran, ${after_answer} s from it at the answer"
    awk -v b="$behind" -v f="$after_answer" 'BEGIN { exit !(b >= -0.05 && f > -1.0) }' ||
      fail "the lines name an instant ${behind} s behind the corrected instant when the date command ran, ${after_answer} s from it when the prompt was answered (the clock read before the answer?)"
    ;;
  cancelled)
    wait_for 15 "the failure box" box_shown
    [ ! -s "$work/recorded" ] || fail "commands ran: $(cat "$work/recorded")"
    xdo windowfocus --sync "$(head -n1 "$work/box")" key Return
    box_gone() { ! box_shown; }
    wait_for 10 "the box to go" box_gone
    alive || fail "the program ended after a cancelled authorisation"
    xdo windowfocus --sync "$window" key Escape
    wait_for 10 "the program to end after Esc" ended
    [ ! -s "$work/recorded" ] || fail "commands ran: $(cat "$work/recorded")"
    [ "$(grep -c ' prompt ' "$work/agent.log")" -eq 1 ] || fail "not one prompt: $(cat "$work/agent.log")"
    ;;
  *) fail "unknown scenario" ;;
esac
echo "ok ($scenario)"
