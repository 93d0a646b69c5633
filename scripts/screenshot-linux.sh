#!/bin/bash
# screenshot-linux.sh [BUILD_DIR] [OUT]
#
# Takes docs/screenshot-linux.png: the real program under Xvfb in the measured
# state, against a local TLS time service in a private network namespace
# (tests/support/run-isolated.sh). Needs a built tree (default build/default).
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

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every tenth of a second until
# it succeeds; after SECONDS, fails naming WHAT.
wait_for() {
  local tenths=$(($1 * 10)) what=$2 i
  shift 2
  for ((i = 0; i < tenths; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  echo "screenshot-linux.sh: no $what after $((tenths / 10)) s" >&2
  return 1
}

exec 3> "$work/display"
# -noreset: a connection made while the server resets after its last client
# has left is refused.
Xvfb -displayfd 3 -screen 0 800x700x24 -nolisten tcp -noreset 2> /dev/null &
pids+=($!)
disown
exec 3>&-
wait_for 10 "display number from Xvfb" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"

"$build/tests/tls-test-server" --cert "$CERTS/good.crt" --key "$CERTS/good.key" --port 443 \
  --ready "$work/ready" --record "$work/request" &
pids+=($!)
disown
wait_for 10 "ready file from the TLS test server" test -s "$work/ready"

SSL_CERT_FILE="$CERTS/ca.crt" QT_QPA_PLATFORM=xcb "$build/app/tempovar" 2> "$work/app.log" &
pids+=($!)
disown
if ! wait_for 10 "request from the program at the TLS test server" test -s "$work/request"; then
  cat "$work/app.log" >&2
  exit 1
fi
caption=$(printf '\xd8\xaa\xd9\x86\xd8\xb8\xdb\x8c\xd9\x85 \xd8\xb3\xd8\xa7\xd8\xb9\xd8\xaa')
find_window() {
  window=$(timeout 5 xdotool search --onlyvisible --name "^$caption\$" | head -n1)
  [ -n "$window" ]
}
wait_for 10 "visible window titled $caption" find_window
sleep 1  # the answer shown and painted
/usr/bin/import -window "$window" "$out"
echo "wrote $out ($(timeout 5 xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p'))"
