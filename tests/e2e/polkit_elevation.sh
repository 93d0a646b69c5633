#!/bin/bash
# polkit_elevation.sh SCENARIO BUILD_DIR HELPER
#
# The authorisation protocol of a press, with the real pkcheck, pkexec and
# polkitd, inside support/polkit-namespace.sh. The build is installed with
# its own prefix (HELPER is the tempovar-cmd path it was configured with, the
# one its action names), then the installed helper is replaced by a recorder
# that logs the time, its uid, its path and its arguments, so nothing is ever
# set. window-standin.sh, as the unprivileged user, asks polkit once for its
# own process (pkcheck --allow-user-interaction) and then starts the helper
# through pkexec for the three command lines; polkit-agent.py, registered for
# the stand-in, answers each password prompt after 3 s.
#
# Scenarios:
#   kept        one prompt for the four calls; the three lines recorded, in
#               order, run as root
#   cancelled   the prompt is cancelled: pkcheck fails and nothing runs
#   other-path  after the kept authorisation of `kept`, pkexec of a copy of
#               the helper at another path (not the one the action names)
#               asks again; that prompt is cancelled and the copy never runs
#
# To drive the real window instead of the stand-in: start Xvfb here, start the
# program as "$POLKIT_NS_USER" (setpriv ... --reset-env env DISPLAY=...) with
# nothing in COMSPEC, register the agent for its pid as below, press the
# button with xdotool as tests/e2e/app_e2e.sh does, and read the same recorder
# and agent logs.
set -euo pipefail
scenario=$1
build=$2
helper=$3

source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
test_start "$scenario"

# Install and run nothing unless inside the private polkit world.
if [ -z "${POLKIT_NS_DIR:-}" ] || [ "$(findmnt -n -o FSTYPE /usr)" != overlay ]; then
  echo "run this only inside support/polkit-namespace.sh" >&2
  exit 2
fi

work=$TEST_DIR
test_log "$work/agent.log" "$work/standin/results" "$work/standin/calls.log" "$work/recorded" \
  "$POLKIT_NS_DIR/logs/polkitd.log"
mkdir -p "$work/standin"
chown "$POLKIT_NS_USER:" "$work/standin"
# A copy the user can run wherever the source tree is.
install -m 755 "$(dirname "$(readlink -f "$0")")/window-standin.sh" "$work/window-standin.sh"

cmake --install "$build" > "$work/install.log"
[ -x "$helper" ] || test_fail "the build did not install $helper"
test_poll 10 pkaction --action-id org.ombrix.tempovar.cmd > /dev/null 2>&1 ||
  test_fail "polkitd does not know org.ombrix.tempovar.cmd 10 s after the install"

# The recorder in place of the installed helper, and a copy of it elsewhere.
cat > "$helper" <<RECORDER
#!/bin/sh
printf '%s\t%s\t%s\t%s\t%s\n' "\$(date +%s.%N)" "\$(id -u)" "\$0" "\$1" "\$2" >> "$work/recorded"
RECORDER
: > "$work/recorded"
other=
if [ "$scenario" = other-path ]; then
  other=/usr/local/libexec/tempovar-copy/tempovar-cmd
  mkdir -p "$(dirname "$other")"
  cp "$helper" "$other"
fi

answers=password
[ "$scenario" = cancelled ] && answers=cancel
[ "$scenario" = other-path ] && answers=password,cancel

setpriv --reuid="$POLKIT_NS_USER" --regid="$POLKIT_NS_USER" --init-groups --reset-env \
  "$work/window-standin.sh" "$work/standin" "$helper" $other > "$work/standin.out" 2>&1 &
standin=$!
test_track "$standin"
test_poll 10 test -s "$work/standin/subject" || test_fail "the stand-in did not start"
read -r pid start uid < "$work/standin/subject"
[ "$pid" = "$standin" ] || test_fail "the stand-in is process $pid, not $standin"
[ "$uid" != 0 ] || test_fail "the stand-in runs as root"

"$POLKIT_NS_AGENT" --process "$pid,$start" --log "$work/agent.log" --delay 3 --answers "$answers" \
  --timeout 60 > "$work/agent.out" 2>&1 &
test_track $!
registered() { grep -q ' registered$' "$work/agent.log" 2>/dev/null; }
test_poll 15 registered || test_fail "the agent did not register: $(cat "$work/agent.out")"

touch "$work/standin/go"
test_poll 60 test -e "$work/standin/done" || test_fail "the stand-in did not finish within 60 s"
wait "$standin" || test_fail "the stand-in failed: $(cat "$work/standin.out")"

prompts=$(grep -c ' prompt ' "$work/agent.log" || true)
mapfile -t results < "$work/standin/results"
mapfile -t recorded < <(cut -f4- "$work/recorded")

case $scenario in
  kept)
    [ "$prompts" -eq 1 ] || test_fail "$prompts password prompts for one press, not 1"
    grep -q ' prompt org.ombrix.tempovar.cmd$' "$work/agent.log" || test_fail "the prompt was not for our action"
    [ "${results[*]}" = "pkcheck 0 pkexec 0 date 09/18/21 pkexec 0 time 17:29:46 pkexec 0 tzutil /s \"Iran Standard Time\"" ] ||
      test_fail "calls: ${results[*]}"
    [ "${#recorded[@]}" -eq 3 ] || test_fail "${#recorded[@]} lines recorded, not 3"
    [ "${recorded[0]}" = $'/c\tdate 09/18/21' ] || test_fail "first line: ${recorded[0]}"
    [ "${recorded[1]}" = $'/c\ttime 17:29:46' ] || test_fail "second line: ${recorded[1]}"
    [ "${recorded[2]}" = $'/c\ttzutil /s "Iran Standard Time"' ] || test_fail "third line: ${recorded[2]}"
    [ "$(cut -f2,3 "$work/recorded" | sort -u)" = $'0\t'"$helper" ] || test_fail "not the helper run as root: $(cut -f2,3 "$work/recorded")"
    ;;
  cancelled)
    [ "$prompts" -eq 1 ] || test_fail "$prompts password prompts, not 1"
    grep -q ' cancelled$' "$work/agent.log" || test_fail "the agent did not cancel"
    [[ ${results[*]} =~ ^pkcheck\ [1-9][0-9]*$ ]] || test_fail "calls: ${results[*]}"
    [ "${#recorded[@]}" -eq 0 ] || test_fail "lines recorded: ${recorded[*]}"
    ;;
  other-path)
    [ "$prompts" -eq 2 ] || test_fail "$prompts password prompts, not 2 (the other path must ask again)"
    [ "$(grep ' prompt ' "$work/agent.log" | cut -d' ' -f3 | paste -sd' ')" = \
      "org.ombrix.tempovar.cmd org.freedesktop.policykit.exec" ] || test_fail "the prompts were not for our action, then pkexec's own"
    [ "${results[0]}" = "pkcheck 0" ] && [ "${results[3]}" = "pkexec 0 tzutil /s \"Iran Standard Time\"" ] ||
      test_fail "calls: ${results[*]}"
    [[ ${results[4]} =~ ^other\ [1-9][0-9]*$ ]] || test_fail "pkexec of the other path: ${results[4]}"
    [ "${#recorded[@]}" -eq 3 ] || test_fail "${#recorded[@]} lines recorded, not the three of the kept authorisation"
    ! grep -qF "$other" "$work/recorded" || test_fail "the copy at the other path ran"
    ;;
  *) test_fail "unknown scenario" ;;
esac
test_pass "$prompts prompt(s); calls: ${results[*]}"
