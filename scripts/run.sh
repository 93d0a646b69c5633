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
#
# TEMPOVAR_JOBS sets how many compile jobs run at once (default: the number of
# processors, nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/default
offset_ms=4321

if [ "${1:-}" != --inside ]; then
  bash scripts/setup.sh run
  bash scripts/build-deps.sh httplib
  cmake --preset default
  cmake --build --preset default -j"${TEMPOVAR_JOBS:-$(nproc)}"
  host=$(sed -n 's/^TEMPOVAR_SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")
  certs=$(mktemp -d /tmp/tempovar-run.XXXXXX)
  trap 'rm -rf "$certs"' EXIT
  bash tests/support/make-certs.sh "$certs" "$host" > /dev/null
  status=0
  tests/support/run-isolated.sh "$host" "$root/scripts/run.sh" --inside "$host" "$certs" || status=$?
  exit "$status"
fi
host=$2
certs=$3

# Bounded waits, failure reports, the X server, and the end of everything
# started here when this script ends.
source "$root/tests/support/lib.sh"
test_start run.sh
work=$TEST_DIR
test_log "$work/app.log"
# Run as root outside a desktop session there is no runtime directory, which
# Qt would warn about; the window gets one of its own for the run.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi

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
  test_xvfb 800x700x24
fi

# The time service on port 443 of the host the program asks, ahead by the
# offset. It serves this machine's clock as it is, even when the kernel does
# not report it synchronised (it would answer 503 otherwise).
"$build/service/tempovar-service" --cert "$certs/good.crt" --key "$certs/good.key" --port 443 \
  --offset-ms "$offset_ms" --serve-untrusted-clock --ready "$work/ready" 2> >(sed -u 's/^/  service: /' | tee "$work/service.log") &
test_track $!
test_wait_for 10 "tempovar-service's ready file" test -s "$work/ready"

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
test_track "$app"
if [ -z "$headless" ]; then
  wait "$app" || true
  exit 0
fi

# Without a display of the user's: the same job, driven and photographed.
answered() { grep -q ' 200 ' "$work/service.log"; }
test_wait_for 20 "the window's request to the service" answered
test_window 10 "$TEST_DIALOG_CAPTION"
window=$TEST_WINDOW
sleep 1  # painted
/usr/bin/import -window root "$build/run-measured.png"
echo "Screenshot of the measured window: $build/run-measured.png"
test_xdo windowfocus --sync "$window" key Return
commands_ran() { [ "$(wc -l < "$RECORDER_LOG")" -eq 3 ]; }
test_log "$RECORDER_LOG"
test_wait_for 20 "three command lines from the button" commands_ran
sleep 1  # the result box
/usr/bin/import -window root "$build/run-pressed.png"
echo "Screenshot after the press: $build/run-pressed.png"
