#!/bin/bash
# Installs, as root with apt-get, the Debian packages that Tempovar needs and
# that are not installed yet. `setup.sh run` installs what building and running
# the program needs; `setup.sh test` also what the tests need.
set -euo pipefail

build=(
  cmake g++ make pkg-config
  libcpp-httplib-dev libssl-dev libicu-dev
  qt6-base-dev fonts-noto-core
  pkexec polkitd
)
test=(
  libgtest-dev libgmock-dev googletest
  openssl curl locales tzdata iproute2 nftables util-linux
  xvfb xdotool imagemagick
  zlib1g-dev libbrotli-dev
)

# bench/run.sh and bench/fuzz.sh: timing, peak memory, a client to compare
# with, the private namespace, and clang with libFuzzer.
bench=(
  hyperfine time curl openssl iproute2 util-linux python3
  clang libclang-rt-14-dev
)

packages=("${build[@]}")
if [ "${1:-run}" = bench ]; then
  packages+=("${bench[@]}")
elif [ "${1:-run}" = test ]; then
  packages+=("${test[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
