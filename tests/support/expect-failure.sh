#!/bin/bash
# expect-failure.sh SECONDS PATTERN COMMAND [ARG...]
#
# Checks a test harness against a stall it cannot get past: COMMAND must fail
# (exit status 1) on its own within SECONDS, and say what it was waiting for:
# its output must match the extended regular expression PATTERN.
set -euo pipefail
seconds=$1
pattern=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$SECONDS
status=0
timeout -k 5 "$seconds" "$@" >"$out" 2>&1 || status=$?
elapsed=$((SECONDS - start))
cat "$out"
echo "--- ended with status $status after $elapsed s"
# The harness skips (77) where it cannot run at all; so does this test.
[ "$status" -ne 77 ] || { echo "skipped: the harness cannot run here"; exit 77; }
[ "$status" -ne 124 ] && [ "$status" -ne 137 ] || { echo "FAIL: still running after $seconds s"; exit 1; }
[ "$status" -eq 1 ] || { echo "FAIL: status $status, expected the harness's failure (1)"; exit 1; }
grep -Eq "$pattern" "$out" || { echo "FAIL: the output does not say /$pattern/"; exit 1; }
echo "ok: failed on its own after $elapsed s, naming what it awaited"
