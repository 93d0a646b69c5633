#!/bin/bash
# build-win32-deps.sh [CACHE]
#
# Builds, for the 32-bit Windows cross compiler, what the Windows program links
# and Debian has no MinGW package of: a static OpenSSL and the full single
# cpp-httplib header. Both come from Debian's source packages, fetched through a
# private deb-src list; the system's apt configuration is left alone.
#
# The result goes to CACHE/<versions>/ (include/, lib/) and CACHE/current points
# at it; a rerun with the same versions does nothing. CACHE defaults to
# /var/cache/tempovar-win32.
set -euo pipefail

cache=${1:-/var/cache/tempovar-win32}
host=i686-w64-mingw32
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"

# The same mirrors and suite as the system's own list, as a source list of our own.
uris=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
uris=${uris:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] $uris bookworm main
EOF
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir"
  -o "Dir::Cache::archives=$apt_dir/archives"
  -o "APT::Sandbox::User=root"
)

if ! apt-get "${apt_opts[@]}" -qq update; then
  # Offline rerun: keep whatever was built before.
  if [ -e "$cache/current/stamp" ]; then
    echo "build-win32-deps: no source index; using $(readlink -f "$cache/current")" >&2
    exit 0
  fi
  exit 1
fi

src_version() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n1
}
openssl_version=$(src_version openssl)
httplib_version=$(src_version cpp-httplib)
gcc_version=$($host-g++-posix -dumpfullversion)
[ -n "$openssl_version" ] && [ -n "$httplib_version" ] || { echo "build-win32-deps: sources not found" >&2; exit 1; }

key="openssl-${openssl_version}_cpp-httplib-${httplib_version}_gcc-${gcc_version}"
prefix=$cache/$key
if [ -e "$prefix/stamp" ]; then
  ln -sfn "$key" "$cache/current"
  echo "build-win32-deps: up to date ($key)"
  exit 0
fi

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"

cd "$work"
apt-get "${apt_opts[@]}" -qq source "openssl/bookworm" "cpp-httplib/bookworm" >/dev/null

# The full single header, with Debian's patches applied by the unpacking.
cp cpp-httplib-*/httplib.h "$prefix/include/httplib.h"

# Debian's position-independent-code patch breaks the 32-bit MinGW assembly.
cd openssl-*/
patch -R -p1 -s < debian/patches/pic.patch
log=$work/openssl.log
{
  ./Configure mingw no-shared no-tests --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib &&
    make -j"$(nproc)" build_libs &&
    make install_dev
} > "$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
rm -rf "$prefix/lib/pkgconfig"

date -u +%FT%TZ > "$prefix/stamp"
ln -sfn "$key" "$cache/current"
echo "build-win32-deps: built $key"
