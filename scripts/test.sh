#!/bin/bash
# Installs what is missing, builds every configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test
# cpp-httplib's source for every build, and OpenSSL cross-built for the
# Windows one.
bash scripts/build-deps.sh win32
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

# The 32-bit Windows program, cross-built and run under Wine; its tests use
# the default build's TLS test server.
echo "=== win32 ==="
cmake --preset win32
cmake --build --preset win32 -j"$(nproc)"
ctest --preset win32
