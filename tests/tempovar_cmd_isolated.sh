#!/bin/bash
# tempovar_cmd_isolated.sh TEMPOVAR_CMD
#
# Runs the real tempovar-cmd where it has no right to change anything (inside
# support/run-isolated.sh: CAP_SYS_TIME dropped, /etc read-only) and checks
# that every change is refused with one line on standard error (in session
# mode, one answer) and that the clock and the zone files are as they were.
set -uo pipefail
cmd=$1

# Refuse to run anywhere the clock could really be set.
eff=$(awk '/^CapEff:/ {print $2}' /proc/self/status)
if (( (16#$eff >> 25) & 1 )); then
  echo "CAP_SYS_TIME is still effective: run this only inside run-isolated.sh" >&2
  exit 2
fi
if touch /etc/.tempovar-probe 2>/dev/null; then
  rm -f /etc/.tempovar-probe
  echo "/etc is writable: run this only inside run-isolated.sh" >&2
  exit 2
fi

failures=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT

# expect_refused LINE PATTERN: non-zero, one line on stderr matching PATTERN.
expect_refused() {
  local line=$1 pattern=$2
  "$cmd" /c "$line" 2> "$err" > /dev/null
  local status=$?
  local lines
  lines=$(wc -l < "$err")
  if [ "$status" -eq 0 ] || [ "$lines" -ne 1 ] || ! grep -q "^tempovar-cmd: .*$pattern" "$err"; then
    echo "FAIL: [$line] gave $status and: $(cat "$err")"
    failures=$((failures + 1))
  else
    echo "ok: [$line] -> $status: $(cat "$err")"
  fi
}

# expect_session INPUT ANSWERS: the session mode reads INPUT (printf %b) and
# answers exactly ANSWERS (extended regular expressions, one a line, after
# "ready"), ending with a non-zero status: nothing after the refused line runs.
expect_session() {
  local input=$1 answers status
  shift
  answers=$(printf '%b' "$input" | "$cmd" --session 2> "$err")
  status=$?
  local expected=("^ready$" "$@") i=0 ok=1
  [ "$status" -ne 0 ] && [ "$(wc -l <<< "$answers")" -eq "${#expected[@]}" ] || ok=0
  while IFS= read -r line; do
    [[ $line =~ ${expected[i]:-^$} ]] || ok=0
    i=$((i + 1))
  done <<< "$answers"
  if [ "$ok" -eq 0 ]; then
    echo "FAIL: session [$input] gave $status and: $answers $(cat "$err")"
    failures=$((failures + 1))
  else
    echo "ok: session [$input] -> $status: $(tail -n1 <<< "$answers")"
  fi
}

zone_before=$(cat /etc/timezone 2>/dev/null; readlink /etc/localtime)
before=$(date +%s)

# A time of day six hours away and a date years away, so that a change would show.
expect_refused "time $(date -d '+6 hours' +%H:%M:%S)" "cannot set the clock: Operation not permitted"
expect_refused "date $(date -d '+3 years' +%m/%d/%y)" "cannot set the clock: Operation not permitted"
expect_refused "tzutil /s \"Iran Standard Time\"" "cannot write /etc/timezone"
expect_refused "date 02/30/21" "no such date"
expect_refused "tzutil /s \"No Such Standard Time\"" "unknown time zone id"
expect_session "time $(date -d '+6 hours' +%H:%M:%S)\n" \
  "^2 [0-9]+ tempovar-cmd: session: the time line before the date line$"
expect_session "date $(date -d '+3 years' +%m/%d/%y)\ntime $(date -d '+6 hours' +%H:%M:%S)\n" \
  "^1 [0-9]+ tempovar-cmd: cannot set the clock: Operation not permitted"
expect_session "tzutil /s \"Iran Standard Time\"\n" "^2 [0-9]+ tempovar-cmd: session: the zone line before the date line$"

after=$(date +%s)
# The clock went on as before: within a generous minute of the first reading.
if (( after < before || after - before > 60 )); then
  echo "FAIL: the clock moved from $before to $after"
  failures=$((failures + 1))
fi
zone_after=$(cat /etc/timezone 2>/dev/null; readlink /etc/localtime)
if [ "$zone_before" != "$zone_after" ]; then
  echo "FAIL: the zone files changed"
  failures=$((failures + 1))
fi
exit $(( failures > 0 ))
