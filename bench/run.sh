#!/usr/bin/env bash
# bench/run.sh [BUILD_DIR]
#
# Prints Tempovar's speed and memory figures, each the median of repeated
# runs, beside a baseline:
#   - one FetchServerTimeMs as a whole process (bench_fetch) beside `curl -s`
#     of the same URL with the same CA;
#   - starting the dialog until its enabled apply button is painted, beside a
#     bare Qt dialog of the same size until its first paint (offscreen), and
#     the peak memory (maximum resident set) of both; and the same bare dialog
#     with one label of the window's Persian text, the floor of any window
#     that shows text;
#   - one press of the apply button with a recorder as COMSPEC, less the
#     1000 ms pause between the commands and the wait for the start of the
#     second that the time line names;
#   - the applied-clock error of a press (applied_clock_error below);
#   - then bench/service-load.sh: tempovar-service under load beside nginx.
# Needs root (for the private namespace) and no internet. Everything runs
# inside tests/support/run-isolated.sh: a private loopback where the service's
# host name is 127.0.0.1, /etc read-only and CAP_SYS_TIME dropped, so nothing
# can change the clock or the zone; COMSPEC is always a recorder.
# BUILD_DIR defaults to build/bench (default preset, bench targets only).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${BENCH_RUNS:-20}

# applied_clock_error BUILD HOST: how far from the service's clock a press
# leaves the clock, BENCH_PRESSES presses (default 10) on each path the
# machine allows: through a recorder as COMSPEC behind an 80 ms round trip
# (tests/e2e/press_timing.sh, the real window under Xvfb), and through the
# real pkexec and polkitd, one helper session a press, with the authorisation
# kept (auth_admin_keep) and asked at each press (auth_admin) (tests/e2e/
# polkit_press.sh in the polkit world, the installed helper recording); the
# median and the worst of the errors beside the goal of 25 ms.
applied_clock_error() {
  local build=$1 host=$2 presses=${BENCH_PRESSES:-10} out=$1/applied-clock
  rm -rf "$out"
  mkdir -p "$out"
  cmake --build "$build" -j"$(nproc)" >/dev/null
  bash "$root/tests/support/make-certs.sh" "$out/certs" "$host" >/dev/null
  "$root/tests/support/run-isolated.sh" "$host" env TEMPOVAR_APP="$build/app/tempovar" \
    TLS_TEST_SERVER="$build/tests/tls-test-server" TEMPOVAR_TEST_CERTS="$out/certs" TIMING_OUT="$out/recorder" \
    TIMING_LIMIT_MS=1000000 "$root/tests/e2e/press_timing.sh" "$presses" > "$out/recorder.log" 2>&1 ||
    echo "bench: the timed presses through the recorder did not run (see $out/recorder.log)" >&2
  local prefix cmd_path status scenario result
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  cmd_path=$prefix/$(sed -n 's/^CMAKE_INSTALL_BINDIR:PATH=//p' "$build/CMakeCache.txt")/tempovar-cmd
  for scenario in kept not-kept; do
    result=AUTH_ADMIN_KEEP
    [ "$scenario" = not-kept ] && result=AUTH_ADMIN
    status=0
    POLKIT_NS_RESULT=$result PRESSES=$presses TIMING_OUT="$out/pkexec-$scenario" TIMING_LIMIT_MS=1000000 \
      "$root/tests/support/polkit-namespace.sh" "$host" "$root/tests/e2e/polkit_press.sh" "$scenario" "$build" \
      "$cmd_path" "$build/tests/tls-test-server" "$out/certs" > "$out/pkexec-$scenario.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 77 ] ||
      echo "bench: the timed presses through pkexec ($scenario) did not run (see $out/pkexec-$scenario.log)" >&2
  done
  python3 - "$out" "$presses" "$(sed -n 's/^SKIP ([^)]*): //p' "$out/pkexec-kept.log" | head -n1)" <<'PY'
import os, statistics, sys
out, presses, why = sys.argv[1], sys.argv[2], sys.argv[3]
print(f"Applied-clock error, {presses} presses a path (the time line's second less the service's clock when it ran)")
print(f"{'path':<34}{'median':>12}{'worst':>12}  goal")
for name, label, goal in (("recorder", "recorder, 80 ms round trip", 25),
                          ("pkexec-kept", "pkexec, auth_admin_keep", 25),
                          ("pkexec-not-kept", "pkexec, auth_admin", 25)):
    path = os.path.join(out, name)
    errors = [abs(float(line)) for line in open(path) if line.strip()] if os.path.exists(path) else []
    if not errors:
        print(f"{label:<34}{'-':>12}{'-':>12}  <= {goal} ms  not run" + (f" ({why})" if name != "recorder" and why else ""))
        continue
    median, worst = statistics.median(errors), max(errors)
    print(f"{label:<34}{median:>9.1f} ms{worst:>9.1f} ms  <= {goal} ms  {'met' if worst <= goal else 'MISSED'}")
PY
}

if [ "${1:-}" != --inside ]; then
  build=${1:-$root/build/bench}
  bash "$root/scripts/setup.sh" bench
  bash "$root/scripts/build-deps.sh" httplib
  cmake --preset default -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target bench_fetch bench_dialog tls-test-server -j"$(nproc)" >/dev/null
  host=$(sed -n 's/^TEMPOVAR_SERVICE_HOST:STRING=//p' "$build/CMakeCache.txt")
  "$root/tests/support/run-isolated.sh" "$host" "$0" --inside "$build" "$host"
  echo
  applied_clock_error "$build" "$host"
  echo
  exec bash "$root/bench/service-load.sh" "$build"
fi
build=$2
host=$3

source "$root/tests/support/lib.sh"
test_start bench
work=$TEST_DIR

# Certificates made fresh, and the time service on 127.0.0.1:443.
bash "$root/tests/support/make-certs.sh" "$work/certs" "$host" >/dev/null
"$build/tests/tls-test-server" --cert "$work/certs/good.crt" --key "$work/certs/good.key" \
  --port 443 --ready "$work/ready" &
test_track $!
test_wait_for 5 "the TLS test server's ready file" test -s "$work/ready"

export SSL_CERT_FILE=$work/certs/ca.crt SSL_CERT_DIR=$work/certs
export QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$work/xdg"
export XDG_RUNTIME_DIR=$work/xdg
# A recorder, never a real interpreter: it logs each command line and succeeds,
# and notes when a date line ended and when a time line began (between the
# two, the press waits for the start of the second its time line names).
cat > "$work/recorder" <<REC
#!/bin/bash
case \$2 in time\ *) printf '%s\n' "\$EPOCHREALTIME" >> "$work/time-began" ;; esac
printf '%s\n' "\$*" >> "$work/recorded"
case \$2 in date\ *) printf '%s\n' "\$EPOCHREALTIME" >> "$work/date-ended" ;; esac
REC
chmod +x "$work/recorder"
export COMSPEC=$work/recorder

url="https://$host/api/public/trading-view/time"
fetch=$build/bench/bench_fetch
dialog=$build/bench/bench_dialog

# Each command must work before it is timed.
"$fetch" >/dev/null || test_fail "bench_fetch got no time"
curl -s --fail --cacert "$SSL_CERT_FILE" "$url" >/dev/null || test_fail "curl got no time"
size=$("$dialog" start | sed -n 's/^size=//p')
[ -n "$size" ] || test_fail "the dialog did not reach its enabled button"
width=${size%x*}
height=${size#*x}

hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$work/fetch.json" \
  "$fetch" "curl -s --cacert $SSL_CERT_FILE $url" >/dev/null
hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$work/start.json" \
  "$dialog start" "$dialog bare $width $height" "$dialog label $width $height" >/dev/null

peak() {  # peak FILE COMMAND...: appends the maximum resident set (KiB) of each run
  local file=$1 i
  shift
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f %M -a -o "$file" "$@" >/dev/null
  done
}
peak "$work/peak-start" "$dialog" start
peak "$work/peak-bare" "$dialog" bare "$width" "$height"
peak "$work/peak-label" "$dialog" label "$width" "$height"

: > "$work/recorded"
: > "$work/press"
: > "$work/date-ended"
: > "$work/time-began"
for ((i = 0; i < runs / 2; i++)); do
  "$dialog" press | sed -n 's/^press_ms=//p' >> "$work/press"
done
presses=$(wc -l < "$work/press")
commands=$(wc -l < "$work/recorded")
[ "$presses" -gt 0 ] && [ "$commands" -eq $((3 * presses)) ] &&
  [ "$(wc -l < "$work/date-ended")" -eq "$presses" ] && [ "$(wc -l < "$work/time-began")" -eq "$presses" ] ||
  test_fail "the presses did not run the three command lines each"

python3 - "$work" "$runs" "$presses" "$width" "$height" <<'PY'
import json, statistics, sys
work, runs, presses, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]

def medians(name):
    results = json.load(open(f"{work}/{name}.json"))["results"]
    return [statistics.median(r["times"]) * 1000 for r in results]

def numbers(name):
    return [float(line) for line in open(f"{work}/{name}") if line.strip()]

fetch, curl = medians("fetch")
start, bare, label = medians("start")
peak_start = statistics.median(numbers("peak-start")) / 1024
peak_bare = statistics.median(numbers("peak-bare")) / 1024
peak_label = statistics.median(numbers("peak-label")) / 1024
# Each press less its 1000 ms pause and its wait for the time line's second.
waits = [(began - ended) * 1000 for ended, began in zip(numbers("date-ended"), numbers("time-began"))]
press = statistics.median(p - 1000 - w for p, w in zip(numbers("press"), waits))

def verdict(ok):
    return "met" if ok else "MISSED"

print(f"Tempovar benchmark: medians of {runs} runs ({presses} presses); dialog {width}x{height}, offscreen")
print(f"{'figure':<34}{'Tempovar':>12}{'baseline':>12}{'ratio/diff':>13}  goal")
print(f"{'fetch, whole process vs curl -s':<34}{fetch:>9.1f} ms{curl:>9.1f} ms{fetch / curl:>12.2f}x  <= 1.10x  {verdict(fetch <= 1.1 * curl)}")
print(f"{'start to enabled button vs bare':<34}{start:>9.1f} ms{bare:>9.1f} ms{start - bare:>+10.1f} ms  <= +20 ms  {verdict(start - bare <= 20)}")
print(f"{'peak memory vs bare dialog':<34}{peak_start:>9.1f} MB{peak_bare:>9.1f} MB{peak_start / peak_bare:>12.2f}x  <= 1.20x  {verdict(peak_start <= 1.2 * peak_bare)}")
print(f"{'bare dialog with one Persian label':<34}{label:>9.1f} ms{bare:>9.1f} ms{label - bare:>+10.1f} ms  (the floor of any text)")
print(f"{'  its peak memory':<34}{peak_label:>9.1f} MB{peak_bare:>9.1f} MB{peak_label / peak_bare:>12.2f}x")
print(f"{'one press less pause and wait':<34}{press:>9.1f} ms{'':>12}{'':>13}  <= 50 ms  {verdict(press <= 50)}")
PY
