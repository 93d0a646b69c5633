#!/bin/bash
# service_limits.sh SERVICE CERTS
#
# tempovar-service refuses, before it listens, options that its limits do not
# allow: more connections than it may open files (prlimit), more threads than
# its control group may start (a private cgroup with pids.max, where cgroup v2
# can be written), a bad option. Each is one line naming the option and the
# limit, exit status 2, never a crash.
set -uo pipefail
service=$1
certs=$2

source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
test_start service_limits

# expect_refusal WHAT PATTERN COMMAND...: exit status 2 within 10 s, a message matching PATTERN.
expect_refusal() {
  local what=$1 pattern=$2 status
  shift 2
  output=$(timeout 10 "$@" 2>&1)
  status=$?
  [ "$status" -ne 124 ] || test_fail "$what: did not end within 10 s"
  [ "$status" -eq 2 ] || test_fail "$what: exit status $status, not 2: $output"
  grep -qE -- "$pattern" <<< "$output" || test_fail "$what: the message does not match '$pattern': $output"
  echo "$what: status 2: $output"
}

run=("$service" --cert "$certs/good.crt" --key "$certs/good.key" --listen 127.0.0.1 --port 0)

expect_refusal "open files" "^tempovar-service: --max-connections 1024 with --threads 2 needs 1046 open files, but only 512 " \
  prlimit --nofile=512:512 "${run[@]}" --threads 2 --max-connections 1024
expect_refusal "per client over all" "--max-per-client 300 is more than --max-connections 200" \
  "${run[@]}" --max-connections 200 --max-per-client 300
expect_refusal "threads out of range" "bad number for --threads: 5000" "${run[@]}" --threads 5000
expect_refusal "clock error bound out of range" "bad number for --max-clock-error-ms: 0" \
  "${run[@]}" --max-clock-error-ms 0
expect_refusal "an option that is gone" "unknown option --max-waiting" "${run[@]}" --max-waiting 10

# TasksMax: a control group of our own with pids.max (cgroup v2, or the pids
# hierarchy of cgroup v1), where this machine lets us make one; otherwise
# said and skipped.
group=
for root in /sys/fs/cgroup /sys/fs/cgroup/pids; do
  if [ -f "$root/cgroup.procs" ] && [ -w "$root" ] && { [ -f "$root/pids.max" ] || [ "$root" = /sys/fs/cgroup/pids ]; }; then
    group=$(mktemp -d "$root/tempovar-limits.XXXXXX" 2>/dev/null) && [ -f "$group/pids.max" ] && break
    [ -n "$group" ] && rmdir "$group" 2>/dev/null
    group=
  fi
done
if [ -n "$group" ]; then
  test_on_exit 'rmdir "$group" 2>/dev/null'
  echo 16 > "$group/pids.max"
  expect_refusal "tasks" "^tempovar-service: --threads 40 needs 42 tasks, but only 1[0-9] may start here" \
    sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' sh "$group" "${run[@]}" --threads 40
else
  echo "tasks: skipped (no control group with pids.max can be made here)"
fi
test_pass
