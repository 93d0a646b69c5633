#!/bin/bash
# service_fleet.sh SERVICE CERTS
#
# Two tempovar-service hosts behind HAProxy (Debian's haproxy), as the fleet
# of docs/service.md: HAProxy passes TLS through (TCP mode) and checks each
# host's /health over TLS. Run inside tests/support/run-isolated.sh (a
# private loopback, so its fixed ports meet no other test's). Each service
# reads its clock's state from a file of its own (--clock-state-file), never
# the kernel's, so that the test can switch it; each serves a time of its own
# (a runs 600 s ahead, b 600 s behind), so that every answer says where it
# came from, and each one's log says the same from its side.
#   - a trusted, b unsynchronised: HAProxy marks b down, every query through
#     it is answered by a; b itself answers 503 with Retry-After;
#   - b synchronised: HAProxy marks it up, and it takes queries again;
#   - a unsynchronised: every query goes to b.
# Prints where each query went. Every wait is bounded.
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
test_start service_fleet 120
test_need_cmd haproxy haproxy
test_need_cmd curl curl
service=$1
certs=$2
work=$TEST_DIR
front=8443
stats=8404
path=/api/public/trading-view/time
offset_ms=600000
ca=$certs/ca.crt

# start_service NAME OFFSET_MS: one host on a free port of 127.0.0.1.
start_service() {
  "$service" --cert "$certs/good.crt" --key "$certs/good.key" --listen 127.0.0.1 --port 0 \
    --offset-ms "$2" --clock-state-file "$work/$1.state" --ready "$work/$1.ready" 2> "$work/$1.log" &
  test_track $!
  test_log "$work/$1.log"
  test_wait_for 10 "service $1's ready file" test -s "$work/$1.ready"
}
echo "synchronised 100" > "$work/a.state"
echo "unsynchronised" > "$work/b.state"
start_service a "$offset_ms"
start_service b "-$offset_ms"
port_a=$(cat "$work/a.ready")
port_b=$(cat "$work/b.ready")

# The balancer: TCP in front, each host checked on /health over TLS (its
# certificate verified) every 300 ms, down after one failed check, up after
# one good one; its statistics as CSV on a port of their own.
cat > "$work/haproxy.cfg" <<EOF
defaults
  mode tcp
  timeout connect 2s
  timeout client 10s
  timeout server 10s

frontend time
  bind 127.0.0.1:$front
  default_backend fleet

backend fleet
  balance roundrobin
  option httpchk
  http-check send meth GET uri /health ver HTTP/1.1 hdr Host localhost
  http-check expect status 200
  default-server check check-ssl check-sni localhost ca-file $ca verify required inter 300ms fall 1 rise 1
  server a 127.0.0.1:$port_a
  server b 127.0.0.1:$port_b

listen stats
  mode http
  bind 127.0.0.1:$stats
  stats enable
  stats uri /stats
EOF
haproxy -c -f "$work/haproxy.cfg" > "$work/haproxy-check.log" 2>&1 ||
  test_fail "haproxy refuses its configuration: $(cat "$work/haproxy-check.log")"
haproxy -db -f "$work/haproxy.cfg" 2> "$work/haproxy.log" &
test_track $!
test_log "$work/haproxy.log"

# state SERVER: what HAProxy makes of it (UP, DOWN, ...), from its statistics.
state() {
  curl -s --max-time 2 "http://127.0.0.1:$stats/stats;csv" |
    awk -F, -v s="$1" '$1 == "fleet" && $2 == s { print $18 }'
}
is() { [ "$(state "$1")" = "$2" ]; }
show_states() { echo "HAProxy's view when it failed: a $(state a), b $(state b)"; }
test_on_fail show_states

# query N: one query through the balancer, on a new connection; prints where
# it went and adds it to $went.
went=
query() {
  local answer code body now ms from
  answer=$(curl -s --max-time 5 --cacert "$ca" -w ' %{http_code}' "https://localhost:$front$path") ||
    test_fail "query $1 through HAProxy failed: $answer"
  now=$(date +%s%3N)
  code=${answer##* }
  body=${answer% *}
  [ "$code" = 200 ] || test_fail "query $1 through HAProxy answered $code: $body"
  ms=$((body - now))
  if [ "$ms" -gt $((offset_ms / 2)) ]; then from=a; elif [ "$ms" -lt $((-offset_ms / 2)) ]; then from=b; else
    test_fail "query $1: a time from neither service ($ms ms from this clock)"
  fi
  printf '  query %d: 200 from %s (%+d ms from this clock)\n' "$1" "$from" "$ms"
  went+=$from
}

# answered SERVER: how many times the service logged a time it served.
answered() { grep -c " GET $path 200 " "$work/$1.log" || true; }
# logged SERVER COUNT: wait for its log (handed on about once a second).
logged() { [ "$(answered "$1")" -eq "$2" ]; }

# round WHAT EXPECTED_A EXPECTED_B: eight queries; each service's log must
# count the answers that the queries saw from it.
round() {
  local before_a before_b i
  before_a=$(answered a)
  before_b=$(answered b)
  went=
  echo "$1 (HAProxy: a $(state a), b $(state b)):"
  for i in 1 2 3 4 5 6 7 8; do query "$i"; done
  local to_a=${went//b/} to_b=${went//a/}
  test_wait_for 5 "a's log to count its ${#to_a} answers" logged a $((before_a + ${#to_a}))
  test_wait_for 5 "b's log to count its ${#to_b} answers" logged b $((before_b + ${#to_b}))
  echo "  a answered ${#to_a}, b ${#to_b} (the services' logs agree)"
  case $2 in 0) [ ${#to_a} -eq 0 ] ;; all) [ ${#to_b} -eq 0 ] ;; some) [ ${#to_a} -gt 0 ] ;; esac ||
    test_fail "$1: a answered ${#to_a} of 8"
  case $3 in 0) [ ${#to_b} -eq 0 ] ;; all) [ ${#to_a} -eq 0 ] ;; some) [ ${#to_b} -gt 0 ] ;; esac ||
    test_fail "$1: b answered ${#to_b} of 8"
}

test_step "a trusted, b unsynchronised"
a_up_b_down() { is a UP && is b DOWN; }
test_wait_for 10 "HAProxy to mark a up and b down" a_up_b_down
direct=$(curl -s --max-time 5 --cacert "$ca" -D "$work/b.head" -w ' %{http_code}' "https://localhost:$port_b$path")
[ "${direct##* }" = 503 ] || test_fail "b itself answered ${direct##* }, not 503: $direct"
grep -qi '^Retry-After: 30' "$work/b.head" || test_fail "b's 503 has no Retry-After: $(cat "$work/b.head")"
echo "b itself: 503, $(grep -i '^Retry-After' "$work/b.head" | tr -d '\r'): ${direct% *}"
round "a trusted, b unsynchronised" all 0

test_step "b synchronised"
echo "synchronised 250" > "$work/b.state"
test_wait_for 10 "HAProxy to mark b up again" is b UP
round "both trusted" some some

test_step "a unsynchronised"
echo "unsynchronised" > "$work/a.state"
test_wait_for 10 "HAProxy to mark a down" is a DOWN
round "a unsynchronised, b trusted" 0 all

# Each service logged each change of its clock's state once.
for s in a b; do
  echo "$s's clock lines:"
  grep '^tempovar-service: clock' "$work/$s.log" | sed 's/^/  /'
  [ "$(grep -c '^tempovar-service: clock' "$work/$s.log")" -eq 2 ] || test_fail "$s did not log two states"
done
echo "HAProxy's health check lines:"
grep -E 'Server fleet/[ab] is' "$work/haproxy.log" | sed 's/^/  /' || true
test_pass
