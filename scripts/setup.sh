#!/bin/bash
# Installs, as root with apt-get, the Debian packages that Tempovar needs and
# that are not installed yet. `setup.sh run` installs what building and running
# the program and scripts/run.sh need; `setup.sh test` also what the tests need (the Windows
# builds and Wine among them); `setup.sh windows` what building the Windows
# programs and running them under Wine need; `setup.sh bench` what
# bench/run.sh and bench/fuzz.sh need; `setup.sh deb` what scripts/build-deb.sh
# needs to build the Debian package and check it.
set -euo pipefail

# The HTTPS client is compiled from cpp-httplib's source package
# (scripts/build-deps.sh fetches it with apt-get and dpkg-source; the build
# patches and splits it with patch and python3).
# The window's font is Noto Sans Arabic UI (fonts-noto-ui-core), with Noto Sans
# (fonts-noto-core) for the Latin letters that measure it; the window gives
# fontconfig (libfontconfig-dev) those two files alone. The texts Qt draws
# itself (a message box's button) come in the user's language from Qt's
# translations (qt6-translations-l10n). The service's
# certificate is checked against the roots of ca-certificates. tempovar-service
# is built on Boost.Asio and Boost.Beast (header-only, libboost-dev).
build=(
  cmake g++ make pkg-config
  libssl-dev libicu-dev ca-certificates libboost-dev
  dpkg-dev debian-archive-keyring xz-utils patch python3
  qt6-base-dev libfontconfig-dev fonts-noto-ui-core fonts-noto-core
  qt6-translations-l10n
  pkexec polkitd libpolkit-gobject-1-dev
)
# scripts/run.sh: certificates for the run, the private namespaces, and a
# virtual display with its screenshots where there is no display; the
# screenshot scripts (scripts/screenshot-*.sh) also run a small window manager
# (jwm) there, so that windows and boxes sit where a desktop puts them.
show=(
  openssl iproute2 util-linux
  xvfb xdotool imagemagick jwm
)
# The tests (haproxy for the service's fleet test), and the checks CI runs on
# the code: clang-format and clang-tidy, and clang with libFuzzer for the fuzz
# preset.
test=(
  libgtest-dev libgmock-dev googletest
  openssl curl locales tzdata iproute2 nftables util-linux
  xvfb xdotool imagemagick xterm libfaketime
  zlib1g-dev libbrotli-dev
  dbus-daemon dbus-bin python3
  systemd man-db haproxy
  clang-format clang-tidy clang libclang-rt-14-dev
  ccache faketime
)

# The Windows programs, 32-bit and 64-bit: the cross compilers, what builds
# OpenSSL from Debian's sources, NSIS for their installers, and Wine to test
# them (32-bit, and 64-bit with the libraries of its X driver).
windows=(
  g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  perl python3 nsis
  wine wine32:i386 fonts-wine fonts-dejavu-core libgnutls30:i386
  libxrender1:i386 libxext6:i386 libxi6:i386 libxrandr2:i386 libxcursor1:i386
  libxinerama1:i386 libxcomposite1:i386 libxfixes3:i386
  wine64 libgnutls30:amd64 libxrender1:amd64 libxext6:amd64 libxi6:amd64
  libxrandr2:amd64 libxcursor1:amd64 libxinerama1:amd64 libxcomposite1:amd64
  libxfixes3:amd64
)

# scripts/build-deb.sh, on top of the build packages: debhelper and
# dpkg-buildpackage, and the checkers of the package, the desktop entry and the
# AppStream file.
deb=(
  debhelper dpkg-dev lintian desktop-file-utils appstream
)

# bench/run.sh, bench/service-load.sh and bench/fuzz.sh, on top of the test
# packages (their builds configure the tests too): timing, peak memory, a
# client to compare with, a load generator and a server to compare with, the
# private namespace, and clang with libFuzzer.
bench=(
  hyperfine time curl openssl iproute2 util-linux python3
  wrk nginx-light
  clang libclang-rt-14-dev
)

packages=("${build[@]}" "${show[@]}")
case ${1:-run} in
  run) ;;
  bench) packages+=("${test[@]}" "${bench[@]}") ;;
  test) packages+=("${test[@]}" "${windows[@]}") ;;
  windows) packages+=("${windows[@]}") ;;
  deb) packages+=("${deb[@]}") ;;
  *)
    echo "setup.sh: unknown group \"$1\" (run, test, windows, deb or bench)" >&2
    exit 2
    ;;
esac
if [[ " ${packages[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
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
