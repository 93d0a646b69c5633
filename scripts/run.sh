#!/bin/bash
# Installs what is missing, builds the program and shows its whole job: the
# real window measures a local tempovar-service that runs 4321 ms ahead of
# this machine's clock, and a press of its button prints the three command
# lines it runs. Everything runs in private network, mount and pid namespaces
# (tests/support/run-isolated.sh): the service's host name is 127.0.0.1
# there, the certificate is made for the run, the command interpreter is a
# recorder, CAP_SYS_TIME is dropped and /etc is read-only, so nothing can
# change this machine's clock or zone.
#
# The window opens on the display in DISPLAY (a local one: XAUTHORITY is
# passed on). Without one it runs on a virtual X server (Xvfb), the button is
# pressed for you, and screenshots are saved under build/default/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/default
offset_ms=4321

if [ "${1:-}" != --inside ]; then
  bash scripts/setup.sh run
  bash scripts/build-deps.sh httplib
  cmake --preset default
  cmake --build --preset default -j"$(nproc)"
  host=$(sed -n 's/^TEMPOVAR_SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")
  certs=$(mktemp -d /tmp/tempovar-run.XXXXXX)
  trap 'rm -rf "$certs"' EXIT
  bash tests/support/make-certs.sh "$certs" "$host" > /dev/null
  status=0
  tests/support/run-isolated.sh "$host" "$0" --inside "$host" "$certs" || status=$?
  exit "$status"
fi
host=$2
certs=$3

work=$(mktemp -d /tmp/tempovar-run.XXXXXX)
cleanup() {
  # Everything started here ends with this namespace's first process (this one).
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND, fails naming WHAT.
wait_for() {
  local tenths=$(($1 * 10)) what=$2 i
  shift 2
  for ((i = 0; i < tenths; i++)); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

# The display: the user's if it is a local one (its socket under
# /tmp/.X11-unix is reachable from this network namespace; a TCP display is
# not), else a virtual one.
headless=
if [[ ${DISPLAY:-} =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] && [ -S "/tmp/.X11-unix/X${BASH_REMATCH[2]}" ]; then
  echo "Showing the window on display $DISPLAY."
else
  echo "No local display (DISPLAY=${DISPLAY:-unset}): the window runs on a virtual X server (Xvfb)," \
       "its button is pressed for you and screenshots are saved."
  headless=1
  exec 3> "$work/display"
  Xvfb -displayfd 3 -screen 0 800x700x24 -nolisten tcp 2> "$work/xvfb.log" &
  exec 3>&-
  wait_for 10 "Xvfb did not start: $(cat "$work/xvfb.log")" test -s "$work/display"
  export DISPLAY=":$(head -n1 "$work/display")"
fi

# The time service on port 443 of the host the program asks, ahead by the offset.
"$build/service/tempovar-service" --cert "$certs/good.crt" --key "$certs/good.key" --port 443 \
  --offset-ms "$offset_ms" --ready "$work/ready" 2> >(sed -u 's/^/  service: /' | tee "$work/service.log") &
wait_for 10 "tempovar-service did not start" test -s "$work/ready"

# The command interpreter: prints each line it is given, here and to a log, and succeeds.
export RECORDER_LOG=$work/commands
: > "$RECORDER_LOG"
cat > "$work/recorder" <<'REC'
#!/bin/sh
printf '  command line: %s\n' "$2" | tee -a "$RECORDER_LOG"
REC
chmod +x "$work/recorder"

echo "Tempovar against tempovar-service at https://$host/ (127.0.0.1 here), $offset_ms ms ahead of this clock."
echo "The button's command lines are printed below and run nowhere; close the window to end."
SSL_CERT_FILE=$certs/ca.crt COMSPEC=$work/recorder QT_QPA_PLATFORM=xcb "$build/app/tempovar" 2> "$work/app.log" &
app=$!
if [ -z "$headless" ]; then
  wait "$app" || true
  exit 0
fi

# Without a display of the user's: the same job, driven and photographed.
caption=$(printf '\xd8\xaa\xd9\x86\xd8\xb8\xdb\x8c\xd9\x85 \xd8\xb3\xd8\xa7\xd8\xb9\xd8\xaa')  # the dialog's caption
answered() { grep -q ' 200 ' "$work/service.log"; }
wait_for 20 "the window did not ask the service: $(cat "$work/app.log")" answered
window=$(timeout 10 xdotool search --sync --onlyvisible --name "^$caption\$" | head -n1)
[ -n "$window" ] || fail "the window did not appear"
sleep 1  # painted
/usr/bin/import -window root "$build/run-measured.png"
echo "Screenshot of the measured window: $build/run-measured.png"
timeout 10 xdotool windowfocus --sync "$window" key Return
commands_ran() { [ "$(wc -l < "$RECORDER_LOG")" -eq 3 ]; }
wait_for 20 "the button did not run three command lines: $(cat "$RECORDER_LOG")" commands_ran
sleep 1  # the result box
/usr/bin/import -window root "$build/run-pressed.png"
echo "Screenshot after the press: $build/run-pressed.png"
kill "$app" 2> /dev/null || true
