#!/usr/bin/env bash
# bench/service-load.sh [BUILD_DIR]
#
# Load test of tempovar-service beside nginx: wrk (HTTPS, keep-alive) with
# many concurrent clients against each in turn, all on loopback in a private
# network namespace (tests/support/run-isolated.sh: /etc read-only, no
# CAP_SYS_TIME). One nginx, with the same certificate, configured entirely
# from a private temporary directory (its own configuration, pid file, logs
# and temporary paths; the machine's nginx configuration and service are
# never used), serves the answer two ways, each on a port of its own:
#   nginx       a static file of the same size as the service's answer, each
#               request logged to a file at once (nginx's defaults);
#   nginx-fast  nginx at its fastest for a small answer: the answer from
#               memory (`return 200`), the access log buffered (64 KiB,
#               written at least every second) and as many requests on a
#               connection as the service allows (keepalive_requests).
# The service logs every request to a file too, about once a second. It
# serves this machine's clock whatever the kernel says of its
# synchronisation (--serve-untrusted-clock).
#
# Prints the requests per second and the 99th-percentile latency of each,
# the service's against each nginx, and the service's peak memory (VmHWM)
# with its resident memory (VmRSS) sampled during the run. Needs root; no internet. Bounded: LOAD_SECONDS per server
# (default 20), LOAD_CONNECTIONS (64), LOAD_THREADS (2).
# BUILD_DIR defaults to build/bench (default preset).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${LOAD_SECONDS:-20}
connections=${LOAD_CONNECTIONS:-64}
threads=${LOAD_THREADS:-2}

if [ "${1:-}" != --inside ]; then
  build=${1:-$root/build/bench}
  bash "$root/scripts/setup.sh" bench
  bash "$root/scripts/build-deps.sh" httplib
  cmake --preset default -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target tempovar-service -j2 >/dev/null
  exec "$root/tests/support/run-isolated.sh" tempovar-load.test "$0" --inside "$build"
fi
build=$2

source "$root/tests/support/lib.sh"
test_start service-load
work=$TEST_DIR  # readable by nginx's workers (nobody), for the answer file
# nginx runs as a daemon of its own: asked to stop, and given 5 s.
stop_nginx() {
  [ -s "$work/nginx.pid" ] || return 0
  kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  test_poll 5 test ! -e "$work/nginx.pid" || echo "service-load: nginx did not stop within 5 s" >&2
}
test_on_exit stop_nginx

path=/api/public/trading-view/time
service_port=8443
nginx_port=9443
fast_port=9444
bash "$root/tests/support/make-certs.sh" "$work/certs" localhost >/dev/null

# The service, logging to a file as nginx does.
"$build/service/tempovar-service" --cert "$work/certs/good.crt" --key "$work/certs/good.key" \
  --listen 127.0.0.1 --port "$service_port" --serve-untrusted-clock --ready "$work/ready" 2> "$work/service.log" &
service=$!
test_track "$service"
test_log "$work/service.log"
test_wait_for 10 "tempovar-service's ready file" test -s "$work/ready"

# nginx: a file as long as the service's answer, the same certificate.
mkdir -p "$work/www${path%/*}" "$work/temp"
answer=$(curl -s --fail --cacert "$work/certs/ca.crt" "https://localhost:$service_port$path") ||
  test_fail "no answer from tempovar-service"
printf '%s' "$answer" > "$work/www$path"
chmod -R a+rX "$work/www"
cat > "$work/nginx.conf" <<EOF
user nobody nogroup;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/certs/good.crt;
    ssl_certificate_key $work/certs/good.key;
    root $work/www;
    location = $path {
      default_type text/plain;
      add_header Cache-Control no-store;
    }
  }
  server {
    listen 127.0.0.1:$fast_port ssl;
    ssl_certificate $work/certs/good.crt;
    ssl_certificate_key $work/certs/good.key;
    access_log $work/nginx-fast-access.log combined buffer=64k flush=1s;
    keepalive_requests 100000;
    location = $path {
      default_type text/plain;
      add_header Cache-Control no-store;
      return 200 "$answer";
    }
  }
}
EOF
test_log "$work/nginx-error.log"
nginx -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" || test_fail "nginx did not start"
nginx_answers() { curl -s --fail --cacert "$work/certs/ca.crt" "https://localhost:$nginx_port$path" > /dev/null; }
test_wait_for 10 "an answer from nginx" nginx_answers
for port in "$nginx_port" "$fast_port"; do
  [ "$(curl -s --cacert "$work/certs/ca.crt" "https://localhost:$port$path")" = "$answer" ] ||
    test_fail "nginx on port $port does not serve the answer"
done

status_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$1/status"; }

# load NAME PORT: wrk against one server; its output in $work/NAME.wrk.
load() {
  timeout $((seconds + 30)) wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 5s --latency \
    "https://127.0.0.1:$2$path" > "$work/$1.wrk" || test_fail "wrk against $1 failed: $(cat "$work/$1.wrk")"
}

# The service, with its resident memory sampled every 2 s during the run.
rss_before=$(status_kb "$service" VmRSS)
load tempovar-service "$service_port" &
wrk_pid=$!
samples=()
while kill -0 "$wrk_pid" 2>/dev/null; do
  samples+=("$(status_kb "$service" VmRSS)")
  sleep 2
done
wait "$wrk_pid"
peak=$(status_kb "$service" VmHWM)
rss_after=$(status_kb "$service" VmRSS)
kill -0 "$service" || test_fail "tempovar-service ended under load"
curl -s --fail --cacert "$work/certs/ca.crt" "https://localhost:$service_port$path" > /dev/null ||
  test_fail "tempovar-service does not answer after the load"

nginx_rss() {  # master and workers together, kB
  local total=0 pid
  for pid in $(pgrep -f "nginx: .*process.*" -P "$(cat "$work/nginx.pid")") "$(cat "$work/nginx.pid")"; do
    total=$((total + $(status_kb "$pid" VmRSS)))
  done
  echo "$total"
}
load nginx "$nginx_port"
load nginx-fast "$fast_port"
nginx_kb=$(nginx_rss)

# figures NAME: requests/s, p99 in ms, and the errors wrk counted.
figures() {
  python3 - "$work/$1.wrk" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s*([\d.]+)", text).group(1))
value, unit = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
p99 = float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
errors = re.search(r"Socket errors: (.*)", text)
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
problems = ", ".join(x for x in [errors.group(1) if errors else "", f"non-2xx {non2xx.group(1)}" if non2xx else ""] if x)
print(f"{rps:.1f} {p99:.2f} {problems or 'none'}")
PY
}
read -r s_rps s_p99 s_errors <<< "$(figures tempovar-service)"
read -r n_rps n_p99 n_errors <<< "$(figures nginx)"
read -r f_rps f_p99 f_errors <<< "$(figures nginx-fast)"

echo "Load test: wrk, $threads threads, $connections connections, $seconds s each, HTTPS on loopback (private namespace)"
echo "answer: ${#answer} bytes; service: $(nproc) cores shared with wrk and nginx (worker_processes auto)"
printf '%-18s %12s %12s  %s\n' server 'requests/s' 'p99' errors
printf '%-18s %12s %9s ms  %s\n' tempovar-service "$s_rps" "$s_p99" "$s_errors"
printf '%-18s %12s %9s ms  %s\n' nginx "$n_rps" "$n_p99" "$n_errors"
printf '%-18s %12s %9s ms  %s\n' nginx-fast "$f_rps" "$f_p99" "$f_errors"
# compare NAME RPS P99: the service's throughput ratio and p99 difference against it.
compare() {
  python3 - "$1" "$s_rps" "$2" "$s_p99" "$3" <<'PY'
import sys
name, s_rps, rps, s_p99, p99 = sys.argv[1], *map(float, sys.argv[2:])
r, d = s_rps / rps, s_p99 - p99
print(f"against {name:11s} throughput {r:5.2f}x (goal >= 1.00x, {'met' if r >= 1 else 'MISSED'}), "
      f"p99 {d:+.2f} ms (goal <= +0.00 ms, {'met' if d <= 0 else 'MISSED'})")
PY
}
compare nginx "$n_rps" "$n_p99"
compare nginx-fast "$f_rps" "$f_p99"
echo "tempovar-service memory: VmRSS ${rss_before} kB before, ${rss_after} kB after; VmHWM ${peak} kB"
echo "tempovar-service VmRSS every 2 s during the run (kB): ${samples[*]}"
echo "nginx VmRSS after its run (master and workers, kB): $nginx_kb"
stop_nginx  # the buffered log is written whole
echo "requests logged: tempovar-service $(grep -c ' GET ' "$work/service.log"), nginx $(wc -l < "$work/nginx-access.log"), nginx-fast $(wc -l < "$work/nginx-fast-access.log")"
