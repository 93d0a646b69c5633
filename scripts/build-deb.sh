#!/bin/bash
# build-deb.sh: builds the Debian package of Tempovar and checks it.
#
# As root on Debian 12: installs what the build needs (setup.sh deb), fetches
# cpp-httplib's source (build-deps.sh httplib), builds the package with
# dpkg-buildpackage in a copy of this tree in a temporary directory under /tmp
# (the checkout stays clean; its path may hold spaces, and its parents need
# not be readable by others, as root's home is not) and leaves
# build/deb/tempovar_<version>_<arch>.deb with its .changes, .buildinfo and
# the build's log. Then lintian (as nobody, in that temporary directory)
# checks the package, desktop-file-validate its desktop entry and appstreamcli
# its AppStream file (pedantically), as the package holds them; any finding
# fails. TEMPOVAR_SERVICE_HOST in the environment builds it for that host (see
# docs/install.md, "Building for a real service"). TEMPOVAR_JOBS sets how many
# compile jobs run at once (default: the number of processors, nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh deb
bash scripts/build-deps.sh httplib
deps=/var/cache/tempovar-deps/httplib

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
out=$root/build/deb
tmp=$(mktemp -d /tmp/tempovar-deb.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
src=$tmp/tempovar-$version
deb=$tmp/tempovar_${version}_$arch.deb

fail() {
  echo "build-deb: $*" >&2
  exit 1
}

# The tree as it is now, committed or not, without builds and git's data; the
# HTTP library's source in deps/httplib, where debian/rules looks for it.
rm -rf "$out"
mkdir -p "$out" "$src/deps"
tar -C "$root" --exclude=./build --exclude=./.git --exclude=./bench/out -cf - . | tar -C "$src" -xf -
cp -rL "$deps" "$src/deps/httplib"

# Compiled through ccache where it is installed, into the caller's own cache
# (debhelper gives the build a HOME of its own); the temporary directory's
# name counts for nothing in the cache's keys.
cache=()
if command -v ccache > /dev/null; then
  cache=(TEMPOVAR_CCACHE=ON "CCACHE_DIR=$(ccache -k cache_dir)")
fi

echo "build-deb: building $(basename "$deb") in $src (log: $out/build.log)"
start=$SECONDS
status=0
(cd "$src" && env "${cache[@]}" DEB_BUILD_OPTIONS="nocheck parallel=${TEMPOVAR_JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b) > "$out/build.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$out/build.log" >&2
  fail "dpkg-buildpackage failed (see $out/build.log)"
fi
echo "build-deb: built in $((SECONDS - start)) s"
[ -f "$deb" ] || fail "no $deb after the build; built: $(ls "$tmp")"

# lintian, unprivileged (it reads the packages, and warns when run as root),
# where it can read them.
changes=$tmp/tempovar_${version}_$arch.changes
chmod -R a+rX "$tmp"
echo "build-deb: lintian $(basename "$changes")"
lintian_status=0
(cd "$tmp" && setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
  env HOME=/nonexistent lintian --display-info --fail-on error,warning,info "$changes") || lintian_status=$?
[ "$lintian_status" -eq 0 ] || fail "lintian found the problems above (status $lintian_status)"

# The desktop entry and the AppStream file as the package installs them.
contents=$tmp/contents
dpkg-deb -x "$deb" "$contents"
desktop=$contents/usr/share/applications/org.ombrix.Tempovar.desktop
metainfo=$contents/usr/share/metainfo/org.ombrix.Tempovar.metainfo.xml
found=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $found"
[ -z "$found" ] || fail "desktop-file-validate: $found"
# Pedantically and offline (no network here): it exits 0 with infos and
# pedantic hints, so any line of a finding fails here, but for one hint: the
# id's upper-case T, which is the desktop entry's name and stays.
found=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $found"
findings=$(grep -E '^[EWIP]: ' <<< "$found" | grep -vE '^P: [^ ]+ cid-contains-uppercase-letter ' || true)
[ -z "$findings" ] || fail "appstreamcli validate --pedantic: $found"
cp "$deb" "$changes" "$tmp/tempovar_${version}_$arch.buildinfo" "$out/"
echo "build-deb: ok, $out/$(basename "$deb")"
