#!/bin/bash
# Installs what is missing, builds every configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
# cpp-httplib's source for every build, and OpenSSL cross-built for the
# Windows ones.
bash scripts/build-deps.sh win32
bash scripts/build-deps.sh win64
# The Debian package, checked by lintian and the rest; the default preset's
# deb_package test installs, uses and purges it.
bash scripts/build-deb.sh

for preset in default asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$(nproc)"
  ctest --preset "$preset"
  if [ "$preset" = default ]; then
    # clang-format and clang-tidy in check mode, with the default build's
    # compile commands.
    echo "=== lint ==="
    bash scripts/lint.sh build/default
  fi
done

# clang with libFuzzer, warnings as errors; each target replays its committed
# corpus once (-runs=0: every input, no new ones).
echo "=== fuzz ==="
cmake --preset fuzz
cmake --build --preset fuzz -j"$(nproc)"
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  timeout 300 "build/fuzz/fuzz/fuzz_$name" -runs=0 "$corpus" 2>&1 | tail -n 2 ||
    { echo "fuzz_$name failed (or ran past 300 s) on its corpus" >&2; exit 1; }
done

# The Windows programs, cross-built and run under Wine: the 32-bit one (under
# 32-bit Wine, where the kernel runs 32-bit code), then the 64-bit one (under
# 64-bit Wine, everywhere); their tests use the default build's TLS test
# server, and the 64-bit one's the 32-bit one's installer.
for preset in win32 win64; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j"$(nproc)"
  ctest --preset "$preset"
done

# Which Windows builds ran their Wine scenarios. A skipped one printed
# "SKIP (SCENARIO): WHY" into the test log; where the kernel runs no 32-bit
# code that is every scenario of win32 (from "prefix" on), and win64's
# installer-replace.
summary=() why=
for preset in win32 win64; do
  skips=$(sed -n 's/^SKIP (\([^)]*\)): \(.*\)$/\1|\2/p' "build/$preset/Testing/Temporary/LastTest.log" | sort -u)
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
