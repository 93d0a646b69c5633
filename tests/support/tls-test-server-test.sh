#!/bin/bash
# tls-test-server-test.sh SERVER CERTS_DIR
#
# The command-line contract of tls-test-server that other tests rely on:
# --ready, --count, --record, --sni, --respond, --pad, --stall and
# --no-close-notify, and its exit status.
set -euo pipefail
server=$1
certs=$2
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# start NAME ARGS...: starts the server in the background and waits for --ready.
start() {
  local name=$1
  shift
  "$server" --cert "$certs/good.crt" --key "$certs/good.key" --ready "$work/$name.ready" "$@" &
  pid=$!
  for _ in $(seq 100); do
    [ -s "$work/$name.ready" ] && break
    sleep 0.05
  done
  port=$(cat "$work/$name.ready") || fail "$name: never ready"
}

# finish: waits (up to 10 s) for the server to exit on its own and checks it succeeded.
finish() {
  local status=0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the server did not exit within 10 s of its last connection"
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "server exited with $status"
}

# 1. Default answer: 200 with the time in ms; records the request and the SNI
#    name, and exits after --count connections.
start default --count 1 --record "$work/default.request" --sni "$work/default.sni"
before=$(date +%s%3N)
body=$(curl -sS --max-time 10 --cacert "$certs/ca.crt" "https://localhost:$port/probe")
after=$(date +%s%3N)
finish
[[ "$body" =~ ^[0-9]+$ ]] && [ "$body" -ge "$before" ] && [ "$body" -le "$after" ] ||
  fail "default body '$body' is not the time between $before and $after"
head -n 1 "$work/default.request" | grep -qx $'GET /probe HTTP/1.1\r' || fail "request not recorded"
[ "$(cat "$work/default.sni")" = localhost ] || fail "SNI not recorded"

# 2. --respond: the file's bytes reach the client unchanged; the SNI is the
#    name the client asked for.
printf 'HTTP/1.1 418 Teapot\r\nX-Odd:  spaced \r\n\r\nnot a number\n' > "$work/answer"
start respond --count 1 --respond "$work/answer" --sni "$work/respond.sni"
printf 'GET /x HTTP/1.1\r\nHost: h\r\n\r\n' |
  timeout 10 openssl s_client -quiet -connect "127.0.0.1:$port" -servername ombrix.example \
    -CAfile "$certs/ca.crt" > "$work/received" 2>/dev/null || true
finish
cmp -s "$work/answer" "$work/received" || fail "answer not passed through byte for byte"
[ "$(cat "$work/respond.sni")" = ombrix.example ] || fail "SNI of the answer test not recorded"

# 3. --stall before-handshake: the client gets nothing; SIGTERM ends the server
#    with status 0.
start stall --stall before-handshake
status=0
curl -sS --max-time 1 --cacert "$certs/ca.crt" "https://localhost:$port/" > /dev/null 2>&1 || status=$?
[ "$status" -eq 28 ] || fail "a stalled handshake gave curl status $status, not a timeout"
kill -TERM "$pid"
finish

# 4. --pad: as many spaces as asked after the answer's bytes, sent whole; with
#    --no-close-notify the connection then ends without the TLS close
#    notification, which OpenSSL 3 reports as an unexpected end.
printf 'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n1623761107999' > "$work/padded"
for close in notify no-notify; do
  args=(--count 1 --respond "$work/padded" --pad 3000000)
  [ "$close" = notify ] || args+=(--no-close-notify)
  start "pad-$close" "${args[@]}"
  status=0
  printf 'GET / HTTP/1.1\r\nHost: h\r\n\r\n' |
    timeout 10 openssl s_client -quiet -connect "127.0.0.1:$port" -servername localhost \
      -CAfile "$certs/ca.crt" > "$work/pad-$close.out" 2> "$work/pad-$close.err" || status=$?
  finish
  if [ "$close" = notify ]; then
    [ "$status" -eq 0 ] || fail "--pad: s_client status $status: $(cat "$work/pad-$close.err")"
  else
    grep -q 'unexpected eof' "$work/pad-$close.err" ||
      fail "--no-close-notify: the client saw no unexpected end (status $status): $(cat "$work/pad-$close.err")"
  fi
  size=$(stat -c %s "$work/pad-$close.out")
  [ "$size" -eq $((3000000 + $(stat -c %s "$work/padded"))) ] || fail "--pad with close $close: $size bytes received"
  cmp -s -n "$(stat -c %s "$work/padded")" "$work/padded" "$work/pad-$close.out" ||
    fail "--pad: the answer's own bytes do not come first"
  [ "$(tail -c 3 "$work/pad-$close.out")" = "   " ] || fail "--pad: the padding is not spaces"
done

# 5. Usage errors: status 2.
status=0
"$server" --cert "$certs/good.crt" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "missing --key gave status $status"
status=0
"$server" --cert "$certs/good.crt" --key "$certs/good.key" --pad -1 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "--pad -1 gave status $status"
echo "tls-test-server: all checks passed"
