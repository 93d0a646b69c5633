#!/bin/bash
# build-deps.sh [httplib|win32|win64] [CACHE]
#
# Fetches what both programs' HTTPS client is compiled from and Debian has no
# fitting binary package of, from Debian's source packages through a private
# deb-src list (the system's apt configuration is left alone):
#   httplib  the full single cpp-httplib header and its split.py, as Debian's
#            source package has them (its own patches applied by the
#            unpacking); our patches go on top when the build is configured
#            (cmake/httplib.cmake). This is all the Linux build needs.
#   win32    that, and a static OpenSSL cross-built for 32-bit Windows.
#   win64    that, and a static OpenSSL cross-built for 64-bit Windows.
#
# CACHE (default /var/cache/tempovar-deps) holds each result under a directory
# named by its versions: CACHE/httplib points at the header's, CACHE/win32 and
# CACHE/win64 at the OpenSSL builds' (include/, lib/). A rerun with the same versions does
# nothing; without the network it keeps what is there.
set -euo pipefail

part=${1:-httplib}
cache=${2:-/var/cache/tempovar-deps}
# The cross compiler and OpenSSL's name for the target of each Windows part.
case $part in
  httplib) ;;
  win32) host=i686-w64-mingw32 openssl_target=mingw ;;
  win64) host=x86_64-w64-mingw32 openssl_target=mingw64 ;;
  *) echo "usage: build-deps.sh [httplib|win32|win64] [CACHE]" >&2; exit 2 ;;
esac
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

# What this part needs, already in the cache.
have_part() {
  [ -e "$cache/httplib/stamp" ] && { [ "$part" = httplib ] || [ -e "$cache/$part/stamp" ]; }
}

if ! apt-get "${apt_opts[@]}" -qq update; then
  # Offline rerun: keep whatever was fetched and built before.
  if have_part; then
    echo "build-deps: no source index; using what $cache holds" >&2
    exit 0
  fi
  exit 1
fi

src_version() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n1
}

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The header: the same for both platforms.
httplib_version=$(src_version cpp-httplib)
[ -n "$httplib_version" ] || { echo "build-deps: cpp-httplib sources not found" >&2; exit 1; }
key="cpp-httplib-$httplib_version"
if [ -e "$cache/$key/stamp" ]; then
  echo "build-deps: up to date ($key)"
else
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source "cpp-httplib/bookworm" >/dev/null)
  rm -rf "${cache:?}/$key"
  mkdir -p "$cache/$key"
  cp "$work"/cpp-httplib-*/httplib.h "$work"/cpp-httplib-*/split.py "$work"/cpp-httplib-*/LICENSE "$cache/$key/"
  date -u +%FT%TZ > "$cache/$key/stamp"
  echo "build-deps: fetched $key"
fi
ln -sfn "$key" "$cache/httplib"
[ "$part" != httplib ] || exit 0

# OpenSSL for the Windows program of this part.
openssl_version=$(src_version openssl)
gcc_version=$($host-g++-posix -dumpfullversion)
[ -n "$openssl_version" ] || { echo "build-deps: openssl sources not found" >&2; exit 1; }
key="$part-openssl-${openssl_version}_gcc-${gcc_version}"
prefix=$cache/$key
if [ -e "$prefix/stamp" ]; then
  ln -sfn "$key" "$cache/$part"
  echo "build-deps: up to date ($key)"
  exit 0
fi

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
cd "$work"
apt-get "${apt_opts[@]}" -qq source "openssl/bookworm" >/dev/null

# Debian's position-independent-code patch breaks the 32-bit MinGW assembly;
# both Windows builds use the sources without it.
cd openssl-*/
patch -R -p1 -s < debian/patches/pic.patch
log=$work/openssl.log
{
  ./Configure $openssl_target no-shared no-tests --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib &&
    make -j2 build_libs &&
    make install_dev
} > "$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
rm -rf "$prefix/lib/pkgconfig"

date -u +%FT%TZ > "$prefix/stamp"
ln -sfn "$key" "$cache/$part"
echo "build-deps: built $key"
