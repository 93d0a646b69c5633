#!/bin/bash
# install_layout.sh BUILD_DIR VERSION
#
# Installs the build into a temporary prefix and checks that it is installed
# like a desktop program: the executable with tempovar-cmd beside it, a desktop
# entry that starts it, the icons in the hicolor theme and the AppStream file.
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" > /dev/null

[ -x "$prefix/bin/tempovar" ] || fail "no bin/tempovar"
[ -x "$prefix/bin/tempovar-cmd" ] || fail "no bin/tempovar-cmd beside it"

desktop=$prefix/share/applications/org.ombrix.Tempovar.desktop
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'Type=Application' "$desktop" || fail "desktop entry: not an application"
grep -qx 'Exec=tempovar' "$desktop" || fail "desktop entry does not start tempovar"
grep -qx 'Icon=tempovar' "$desktop" || fail "desktop entry: wrong icon"

for size in 16 24 32 48 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/tempovar.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  [ "$(/usr/bin/identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon has another size"
done

metainfo=$prefix/share/metainfo/org.ombrix.Tempovar.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream file"
grep -q '<name>Tempovar</name>' "$metainfo" || fail "AppStream: name"
grep -q '<developer_name>Ombrix</developer_name>' "$metainfo" || fail "AppStream: developer"
grep -q "<release version=\"$version\"/>" "$metainfo" || fail "AppStream: version"
grep -q '<launchable type="desktop-id">org.ombrix.Tempovar.desktop</launchable>' "$metainfo" || fail "AppStream: launchable"
echo ok
