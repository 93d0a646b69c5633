#!/bin/bash
# Installs what is missing, builds every configuration and runs every test.
# TEMPOVAR_JOBS sets how many compile jobs each build runs at once (default:
# the number of processors, nproc).
set -euo pipefail
export TEMPOVAR_JOBS=${TEMPOVAR_JOBS:-$(nproc)}
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
# cpp-httplib's source for every build, and OpenSSL cross-built for the
# Windows ones.
bash scripts/build-deps.sh win32
bash scripts/build-deps.sh win64
# The Debian package, checked by lintian and the rest; the default preset's
# deb_package test installs, uses and purges it.
bash scripts/build-deb.sh

echo "=== default ==="
cmake --preset default
cmake --build --preset default -j"$TEMPOVAR_JOBS"

# The other configurations are checked and built in the background, one after
# another at the lowest priority, while the tests of the earlier ones run: the
# tests spend most of their time waiting (on Wine, polkit, the network, their
# own timeouts), and a build in the idle scheduling class (SCHED_IDLE, below
# any nice level) yields the processor to them the moment they want it.
# Each step leaves its output in build/stages/STEP.log and its exit status in
# STEP.status; the steps after a failed one do not run.
stages=build/stages
rm -rf "$stages"
mkdir -p "$stages"
steps=(lint win32 win64 asan tsan fuzz)
setsid chrt --idle 0 bash -c '
  stages=$1
  shift
  for step in "$@"; do
    if [ "$step" = lint ]; then
      # clang-format and clang-tidy in check mode, with the default build'"'"'s
      # compile commands.
      bash scripts/lint.sh build/default
    else
      cmake --preset "$step" && cmake --build --preset "$step" -j"$TEMPOVAR_JOBS"
    fi > "$stages/$step.log" 2>&1
    status=$?
    echo "$status" > "$stages/$step.status"
    [ "$status" -eq 0 ] || exit
  done
' background "$stages" "${steps[@]}" < /dev/null &
background=$!
trap 'kill -TERM -- -"$background" 2>/dev/null || true' EXIT

# stage STEP: waits for the background's STEP (at most 45 minutes), then
# prints its output; fails when it failed.
source tests/support/lib.sh
ended() { [ -s "$stages/$1.status" ] || ! kill -0 "$background" 2> /dev/null; }
stage() {
  local step=$1
  echo "=== $step ==="
  test_poll 2700 ended "$step" || {
    echo "test.sh: the background's $step step has not ended within 2700 s (see $stages/$step.log)" >&2
    exit 1
  }
  [ -s "$stages/$step.status" ] || {
    echo "test.sh: the background builds ended before $step had run (see $stages)" >&2
    exit 1
  }
  cat "$stages/$step.log"
  [ "$(cat "$stages/$step.status")" -eq 0 ] || { echo "test.sh: $step failed" >&2; exit 1; }
}

# The tests that time a press run alone with the background builds stopped
# (SIGSTOP to their process group, SIGCONT after): even in the idle class a
# compiler beside them moved a press by tens of milliseconds now and then.
timed='^(press_timing_delayed_path|press_midnight|polkit_press_(kept|kept_fast|not_kept|not_kept_slow)|polkit_session_.*|wine_press_timing)$'
background_stopped() {
  kill -STOP -- -"$background" 2> /dev/null || true
  local status=0
  "$@" || status=$?
  kill -CONT -- -"$background" 2> /dev/null || true
  return "$status"
}
tests() {
  local logs="build/$1/Testing/Temporary"
  ctest --preset "$1" -E "$timed"
  cp "$logs/LastTest.log" "$logs/LastTest-untimed.log"
  background_stopped ctest --preset "$1" -R "$timed"
}

tests default
stage lint

# The Windows programs, cross-built and run under Wine: the 32-bit one (under
# 32-bit Wine, where the kernel runs 32-bit code), then the 64-bit one (under
# 64-bit Wine, everywhere); their tests use the default build's TLS test
# server, and the 64-bit one's the 32-bit one's installer. They come before
# the sanitizers: their tests wait the most, which leaves the processor to
# the sanitizer builds behind them.
for preset in win32 win64; do
  stage "$preset"
  tests "$preset"
done

for preset in asan tsan; do
  stage "$preset"
  ctest --preset "$preset"
done

# clang with libFuzzer, warnings as errors; each target replays its committed
# corpus once (-runs=0: every input, no new ones).
stage fuzz
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  timeout 300 "build/fuzz/fuzz/fuzz_$name" -runs=0 "$corpus" 2>&1 | tail -n 2 ||
    { echo "fuzz_$name failed (or ran past 300 s) on its corpus" >&2; exit 1; }
done

# Which Windows builds ran their Wine scenarios. A skipped one printed
# "SKIP (SCENARIO): WHY" into the test log; where the kernel runs no 32-bit
# code that is every scenario of win32 (from "prefix" on), and win64's
# installer-replace.
summary=() why=
for preset in win32 win64; do
  skips=$(sed -n 's/^SKIP (\([^)]*\)): \(.*\)$/\1|\2/p' "build/$preset/Testing/Temporary/LastTest"{-untimed,}.log |
    sort -u)
  [ -z "$skips" ] || why=$(head -n1 <<<"$skips" | cut -d'|' -f2)
  if grep -q '^prefix|' <<<"$skips"; then
    summary+=("$preset skipped them")
  elif [ -n "$skips" ]; then
    summary+=("$preset ran them but $(cut -d'|' -f1 <<<"$skips" | paste -sd, -)")
  else
    summary+=("$preset ran them")
  fi
done
line=$(printf '%s; ' "${summary[@]}")
echo "Wine scenarios of the Windows builds: ${line%; }${why:+ ($why)}"
