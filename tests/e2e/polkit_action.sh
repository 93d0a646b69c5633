#!/bin/bash
# polkit_action.sh BUILD_DIR HELPER HOST
#
# Inside support/polkit-namespace.sh: installs the build with the prefix it
# was configured with and checks that polkitd then knows the action
# org.ombrix.tempovar.cmd as pkaction shows it: exec.path the installed
# helper HELPER, auth_admin_keep for active sessions, the vendor Ombrix with
# the maker's site https://HOST/, the program's icon, and the description and
# message in English and, for a Persian user, in Persian.
set -euo pipefail
build=$1
helper=$2
host=$3
action=org.ombrix.tempovar.cmd

# Install nothing unless inside the private polkit world.
if [ -z "${POLKIT_NS_DIR:-}" ] || [ "$(findmnt -n -o FSTYPE /usr)" != overlay ]; then
  echo "run this only inside support/polkit-namespace.sh" >&2
  exit 2
fi

source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
test_start polkit_action

known() { pkaction --action-id "$action" > /dev/null 2>&1; }
! known || test_fail "polkitd knows $action before the install"

cmake --install "$build" > "$POLKIT_NS_DIR/install.log"
[ -x "$helper" ] || test_fail "no installed helper at $helper; installed: $(grep -v '^--' "$POLKIT_NS_DIR/install.log")"
test_poll 10 known || test_fail "polkitd does not know $action 10 s after the install; it says:
$(pkaction --action-id "$action" 2>&1)
installed: $(cat "$POLKIT_NS_DIR/install.log")"

shown=$(timeout 10 pkaction --verbose --action-id "$action")
echo "$shown"
field() { sed -n "s/^  $1: *//p" <<< "$shown"; }
[ "$(field 'implicit active')" = auth_admin_keep ] || test_fail "implicit active: $(field 'implicit active')"
[ "$(field 'implicit any')" = auth_admin ] || test_fail "implicit any: $(field 'implicit any')"
[ "$(field 'implicit inactive')" = auth_admin ] || test_fail "implicit inactive: $(field 'implicit inactive')"
[ "$(field vendor)" = Ombrix ] || test_fail "vendor: $(field vendor)"
[ "$(field vendor_url)" = "https://$host/" ] || test_fail "vendor_url: $(field vendor_url)"
[ "$(field annotation)" = "org.freedesktop.policykit.exec.path -> $helper" ] || test_fail "annotation: $(field annotation)"
[ "$(field icon)" = tempovar ] || test_fail "icon: $(field icon)"
[ "$(field description)" = "Set the system date, time and time zone" ] || test_fail "description: $(field description)"
# What a Persian session's agent is given: pkaction asks in no locale, so ask
# polkitd as an agent's prompt does, with the session's locale.
persian=$(timeout 10 dbus-send --system --print-reply --dest=org.freedesktop.PolicyKit1 \
  /org/freedesktop/PolicyKit1/Authority org.freedesktop.PolicyKit1.Authority.EnumerateActions string:fa_IR.UTF-8) ||
  test_fail "polkitd's EnumerateActions in fa_IR.UTF-8 failed or hung"
for text in "تنظیم تاریخ، ساعت و منطقه زمانی سیستم" "برای تنظیم تاریخ، ساعت و منطقه زمانی سیستم، احراز هویت لازم است"; do
  grep -qF "string \"$text\"" <<< "$persian" || test_fail "polkitd does not give a Persian session \"$text\""
done
echo "in fa_IR.UTF-8: the Persian description and message"
test_pass
