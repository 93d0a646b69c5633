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
done

# The 32-bit Windows program, cross-built and run under Wine; its tests use
# the default build's TLS test server.
echo "=== win32 ==="
cmake --preset win32
cmake --build --preset win32 -j"$(nproc)"
ctest --preset win32
