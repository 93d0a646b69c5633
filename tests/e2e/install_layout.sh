#!/bin/bash
# install_layout.sh BUILD_DIR VERSION PREFIX HELPER
#
# Stages the install in a temporary directory (DESTDIR: the build's prefix
# PREFIX and polkit's action directory are absolute, and nothing may land on
# the machine), lists what it wrote, and checks that nothing but the polkit
# action (in polkit's own directory, where polkitd reads it) lies outside
# PREFIX, and that it is installed like a desktop program: the
# executable with tempovar-cmd beside it at HELPER, the polkit action naming
# HELPER in the directory polkitd reads, a desktop entry that starts it, the
# icons in the hicolor theme and the AppStream file, both with their Persian
# names, the manual page with its version.
set -euo pipefail
build=$1
version=$2
prefix=$3
helper=$4
policydir=$(pkg-config --variable=policydir polkit-gobject-1)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ -n "$stage" ] && [ "$stage" != / ] || fail "no staging directory"
installed=$(DESTDIR=$stage cmake --install "$build" | sed -n 's/^-- \(Installing\|Up-to-date\): //p')
[ -n "$installed" ] || fail "the install named no file"
# Every installed file is under the staging directory.
outside=$(grep -v "^$stage/" <<< "$installed" || true)
[ -z "$outside" ] || fail "installed outside DESTDIR: $outside"
echo "installed (without DESTDIR):"
sed "s|^$stage|  |" <<< "$installed"
# Everything lies under the prefix but the polkit action.
outside=$(sed "s|^$stage||" <<< "$installed" | grep -v "^$prefix/" |
  grep -vx "$policydir/org.ombrix.tempovar.cmd.policy" || true)
[ -z "$outside" ] || fail "installed outside $prefix: $outside"

root=$stage$prefix
[ "$helper" = "$prefix/bin/tempovar-cmd" ] || fail "the helper's path $helper is not in $prefix/bin"
[ -x "$root/bin/tempovar" ] || fail "no bin/tempovar"
[ -x "$stage$helper" ] || fail "no bin/tempovar-cmd beside it"

policy=$stage$policydir/org.ombrix.tempovar.cmd.policy
[ -n "$policydir" ] && [ -f "$policy" ] || fail "no polkit action in polkit's action directory ($policydir)"
grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" ||
  fail "the action does not name $helper: $(grep exec.path "$policy")"

desktop=$root/share/applications/org.ombrix.Tempovar.desktop
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'Type=Application' "$desktop" || fail "desktop entry: not an application"
grep -qx 'Exec=tempovar' "$desktop" || fail "desktop entry does not start tempovar"
grep -qx 'Icon=tempovar' "$desktop" || fail "desktop entry: wrong icon"
for key in 'Name\[fa\]' 'GenericName\[fa\]' 'Comment\[fa\]' 'Keywords\[fa\]'; do
  grep -q "^$key=." "$desktop" || fail "desktop entry: no $key"
done

for size in 16 24 32 48 256; do
  icon=$root/share/icons/hicolor/${size}x${size}/apps/tempovar.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon"
  [ "$(/usr/bin/identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon has another size"
done

metainfo=$root/share/metainfo/org.ombrix.Tempovar.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream file"
grep -q '<name>Tempovar</name>' "$metainfo" || fail "AppStream: name"
grep -q '<developer_name>Ombrix</developer_name>' "$metainfo" || fail "AppStream: developer"
grep -qE "<release version=\"${version//./\\.}\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"/>" "$metainfo" ||
  fail "AppStream: version and date: $(grep '<release ' "$metainfo")"
grep -q '<launchable type="desktop-id">org.ombrix.Tempovar.desktop</launchable>' "$metainfo" || fail "AppStream: launchable"
for element in '<name xml:lang="fa">' '<summary xml:lang="fa">' '<url type="homepage">https://' '<screenshot type="default">'; do
  grep -qF "$element" "$metainfo" || fail "AppStream: no $element"
done

manual=$root/share/man/man1/tempovar.1
grep -qE "^\.TH TEMPOVAR 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"Tempovar ${version//./\\.}\"" "$manual" ||
  fail "tempovar(1): no date and version in $(head -n1 "$manual")"
echo ok
