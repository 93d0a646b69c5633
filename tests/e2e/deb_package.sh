#!/bin/bash
# deb_package.sh DEB TLS_TEST_SERVER CERTS HOST
#
# The Debian package (scripts/build-deb.sh) installed, used and purged as an
# administrator would, without touching the machine: /etc and /var are
# overlays kept in memory, and inside them support/polkit-namespace.sh adds
# one over /usr, private pid and network namespaces (HOST is 127.0.0.1, no
# other network), CAP_SYS_TIME dropped, a private system bus and polkitd
# (no systemd: /run/systemd is hidden, so the package's scripts reach no
# running manager). There:
#   - `apt-get install ./DEB` (apt works offline here: every dependency must
#     already be installed; scripts/setup.sh test installs them, and the test
#     names any that is missing);
#   - the files are where they belong, nothing outside /usr and /lib; the
#     service's unit is installed and not enabled, and the install started
#     nothing although its scripts saw a running service manager (a stand-in
#     for systemctl, support/systemctl-standin.sh, with /run/systemd/system);
#   - `pkaction --verbose` shows org.ombrix.tempovar.cmd with exec.path
#     /usr/bin/tempovar-cmd and the maker's site https://HOST/;
#   - the installed /usr/bin/tempovar, run as an unprivileged user under Xvfb
#     with /etc read-only, measures against tls-test-server on 443 of HOST
#     (CERTS holds its certificate and the CA trusted for the run): its button
#     becomes enabled; Esc ends it;
#   - the unit is ordered after time-sync.target (without pulling it in) and
#     the package recommends a time daemon;
#   - the service, enabled and started with a certificate for HOST, answers on
#     443 (the time, or 503 as /health says when the kernel does not report
#     the clock synchronised); an upgrade to a rebuilt package (the same files, a higher version)
#     restarts it (a new process that answers; the old one ended within 2 s of
#     SIGTERM); `apt-get remove` stops it (within 2 s);
#   - `apt-get purge tempovar` leaves no file of the package, the files under
#     /usr, /etc and /var/lib are the ones before the install (but for one of
#     PackageKit's, see `unchanged` below), and polkitd forgets the action.
# Without DEB the test is skipped (status 77). Every wait is bounded and says
# what it waited for.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
source "$here/../support/lib.sh"

case ${1:-} in
  --overlays)
    # In a private mount namespace: /etc and /var in memory, /run/systemd hidden.
    shift
    # A /tmp of its own, where the checkout and the paths given stay reachable.
    test_private_tmp "$(readlink -f "$here/../..")" "$@"
    for dir in etc var; do
      mkdir -p "/tmp/$dir-upper" "/tmp/$dir-work"
      mount -t overlay overlay -o "lowerdir=/$dir,upperdir=/tmp/$dir-upper,workdir=/tmp/$dir-work" "/$dir"
    done
    if [ -d /run/systemd ]; then mount -t tmpfs -o mode=755 tmpfs /run/systemd; fi
    exec "$here/../support/polkit-namespace.sh" "$4" "$0" --inside "$@"
    ;;
  --inside) shift ;;
  *)
    [ $# -eq 4 ] || { echo "usage: $0 DEB TLS_TEST_SERVER CERTS HOST" >&2; exit 2; }
    [ -f "$1" ] || test_skip "no package at $1 (scripts/build-deb.sh builds it)"
    test_need_root "its private world (namespaces, mounts, polkitd)"
    paths=("$(readlink -f "$1")" "$(readlink -f "$2")" "$(readlink -f "$3")")
    exec unshare --mount --propagation private "$0" --overlays "${paths[@]}" "$4"
    ;;
esac

deb=$1
tls_test_server=$2
certs=$3
host=$4
package=tempovar
action=org.ombrix.tempovar.cmd
helper=/usr/bin/tempovar-cmd
unit=/lib/systemd/system/tempovar-service.service
work=$POLKIT_NS_DIR/deb
mkdir -p "$work/certs"

test_start deb_package
test_log "$work/apt.log" "$work/app.log" "$work/server.log" "$POLKIT_NS_DIR/logs/polkitd.log"

# apt SECONDS ARG...: apt-get with ARG, its output in apt.log, within SECONDS.
apt() {
  local seconds=$1 status=0
  shift
  DEBIAN_FRONTEND=noninteractive timeout -k 5 "$seconds" apt-get "$@" > "$work/apt.log" 2>&1 || status=$?
  [ "$status" -ne 124 ] && [ "$status" -ne 137 ] || test_fail "apt-get $* did not end within $seconds s"
  [ "$status" -eq 0 ] || test_fail "apt-get $* failed (status $status)"
}

for dir in /usr /etc /var; do
  [ "$(findmnt -n -o FSTYPE "$dir" | sort -u)" = overlay ] || test_fail "$dir is not a private overlay here"
done
mount -o remount,bind,rw /etc  # the overlay in memory under polkit-namespace.sh's read-only view

# A service manager as the package's scripts see one: /run/systemd/system,
# and a stand-in for systemctl that starts and stops the service itself.
standin=/run/systemd/standin
mkdir -p /run/systemd/system "$standin"
cp /usr/bin/systemctl "$standin/systemctl.real"
mount --bind "$here/../support/systemctl-standin.sh" /usr/bin/systemctl
# As on an administrator's system, no policy keeps the scripts from acting
# (a container's policy-rc.d would refuse every start and stop).
if [ -e /usr/sbin/policy-rc.d ]; then mount --bind /bin/true /usr/sbin/policy-rc.d; fi
service=tempovar-service.service

# The files before, to compare with those after the purge.
snapshot() { find /usr /etc /var/lib | LC_ALL=C sort > "$1"; }
snapshot "$work/before"

# apt reads the package as its own sandbox user.
install -m 644 "$deb" "$work/"
deb=$work/$(basename "$deb")

# Offline, apt can add nothing the machine lacks: say what that would be.
simulated=$(timeout -k 5 60 apt-get -s install --no-install-recommends "$deb" 2>&1) ||
  test_fail "apt-get -s install failed or did not end within 60 s: $simulated"
missing=$(sed -n 's/^Inst \([^ ]*\) .*/\1/p' <<< "$simulated" | grep -vx "$package" || true)
[ -z "$missing" ] || test_fail "dependencies not installed on this machine (scripts/setup.sh test installs them): ${missing//$'\n'/ }"

start=$SECONDS
apt 90 install -y --no-install-recommends "$deb"
echo "apt-get install: $((SECONDS - start)) s"
install_calls=$(cat "$standin/calls")
dpkg-query -L "$package" > "$work/listed"
files=()
while read -r path; do [ -d "$path" ] || files+=("$path"); done < "$work/listed"  # /lib is a link to a directory
echo "installed files:"
printf '  %s\n' "${files[@]}"

# Where each thing belongs.
expected=(
  /usr/bin/tempovar "$helper" /usr/bin/tempovar-service "$unit"
  "/usr/share/polkit-1/actions/$action.policy"
  /usr/share/applications/org.ombrix.Tempovar.desktop
  /usr/share/metainfo/org.ombrix.Tempovar.metainfo.xml
  /usr/share/man/man1/tempovar.1.gz /usr/share/man/man1/tempovar-cmd.1.gz /usr/share/man/man1/tempovar-service.1.gz
  /usr/share/doc/tempovar/copyright
)
for size in 16 24 32 48 256; do expected+=("/usr/share/icons/hicolor/${size}x$size/apps/tempovar.png"); done
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/listed" || test_fail "the package has no $path"
  [ -f "$path" ] || test_fail "$path is listed but not installed"
done
for program in /usr/bin/tempovar "$helper" /usr/bin/tempovar-service; do
  [ -x "$program" ] || test_fail "$program is not executable"
done
outside=$(grep -vE '^/(\.|usr|usr/.*|lib|lib/systemd.*)$' "$work/listed" || true)
[ -z "$outside" ] || test_fail "installed outside /usr and /lib/systemd: ${outside//$'\n'/ }"
! grep -q '^/usr/local' "$work/listed" || test_fail "installed in /usr/local: $(grep '^/usr/local' "$work/listed")"

# The unit starts the installed service, after the time daemon (ordered, not
# pulled in), and nothing enables it; the package recommends a time daemon.
grep -qx "ExecStart=/usr/bin/tempovar-service --cert %d/cert.pem --key %d/key.pem" "$unit" ||
  test_fail "the unit starts something else: $(grep ExecStart "$unit")"
grep -qx "After=network.target time-sync.target" "$unit" || test_fail "the unit's ordering: $(grep '^After=' "$unit")"
! grep -qE '^(Wants|Requires|BindsTo)=.*time-sync' "$unit" || test_fail "the unit pulls time-sync.target in"
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "systemd-timesyncd | chrony | time-daemon" ] || test_fail "the package recommends: $recommends"
echo "the unit: $(grep '^After=' "$unit"); the package recommends: $recommends"
enabled=$(timeout -k 5 10 systemctl is-enabled tempovar-service.service 2>&1 || true)
[ "$enabled" = disabled ] || test_fail "systemctl is-enabled tempovar-service: $enabled, not disabled"
links=$(find /etc/systemd -name tempovar-service.service)
[ -z "$links" ] || test_fail "the unit is enabled: $links"
grep -q "is-enabled.*$service" <<< "$install_calls" || test_fail "the install did not ask whether $service is enabled: $install_calls"
! grep -qE "^(--[a-z]+ )*(start|restart)" <<< "$install_calls" || test_fail "the install started something: $install_calls"
! systemctl is-active --quiet "$service" || test_fail "the install started $service"
echo "fresh install: $service not enabled, not started"

# polkitd reads the action from the package.
known() { pkaction --action-id "$action" > /dev/null 2>&1; }
test_wait_for 10 "polkitd knowing $action after the install" known
shown=$(timeout 10 pkaction --verbose --action-id "$action") || test_fail "pkaction --verbose failed or hung"
echo "$shown"
field() { sed -n "s/^  $1: *//p" <<< "$shown"; }
[ "$(field annotation)" = "org.freedesktop.policykit.exec.path -> $helper" ] || test_fail "annotation: $(field annotation)"
[ "$(field vendor_url)" = "https://$host/" ] ||
  test_fail "vendor_url $(field vendor_url): the package was built for another host than https://$host/"

# The installed window measures against the TLS test server on 443 of HOST.
install -m 644 "$certs/ca.crt" "$certs/good.crt" "$certs/good.key" "$work/certs/"
"$tls_test_server" --cert "$work/certs/good.crt" --key "$work/certs/good.key" --port 443 \
  --ready "$work/ready" --record "$work/request" 2> "$work/server.log" &
server=$!
test_track "$server"
test_wait_for 10 "the TLS test server" test -s "$work/ready"

test_xvfb 800x660x24 -ac  # open to the user's window (no one else is in this namespace)

mount -o remount,bind,ro /etc
! touch /etc/.tempovar-probe 2>/dev/null || test_fail "/etc is writable while the program runs"
home=$(getent passwd "$POLKIT_NS_USER" | cut -d: -f6)
setpriv --reuid="$POLKIT_NS_USER" --regid="$POLKIT_NS_USER" --init-groups --reset-env \
  env DISPLAY="$DISPLAY" HOME="$home" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb SSL_CERT_FILE="$work/certs/ca.crt" \
  /usr/bin/tempovar > "$work/app.log" 2>&1 &
app=$!
test_track "$app"
alive() { kill -0 "$app" 2>/dev/null; }
ended() { ! alive; }

test_wait_for 15 "the dialog" test_find_window "$TEST_DIALOG_CAPTION"
window=$TEST_WINDOW
test_wait_for 30 "the program's request to the TLS test server" test -s "$work/request"
test_wait_for 10 "the apply button to be enabled by the measurement" test_button_enabled "$window"
alive || test_fail "the program ended on its own"
test_xdo windowfocus --sync "$window" key Escape
test_wait_for 10 "the program to end after Esc" ended
status=0
wait "$app" || status=$?
[ "$status" -lt 128 ] || test_fail "the program died by a signal ($status)"
echo "the installed program measured against https://$host/ and ended on Esc"
mount -o remount,bind,rw /etc

# The service's lifecycle: enabled and started, upgraded, removed.
kill -TERM "$server"  # the TLS test server leaves 443 to the service
wait "$server" 2>/dev/null || true
install -d -m 755 /etc/tempovar-service
install -m 644 "$work/certs/good.crt" /etc/tempovar-service/cert.pem
install -m 600 "$work/certs/good.key" /etc/tempovar-service/key.pem
systemctl enable "$service" > /dev/null 2>&1 || test_fail "systemctl enable $service failed"
systemctl start "$service" || test_fail "systemctl start $service failed"
# The unit serves the clock only while the kernel reports it synchronised:
# the time path answers as the health path says, 200 or 503 (this machine's
# kernel may well report its clock unsynchronised).
status_of() {
  curl -s --max-time 5 --cacert "$work/certs/ca.crt" -o /dev/null -w '%{http_code}' "https://$host$1"
}
answers() {
  local health time
  health=$(status_of /health) && time=$(status_of /api/public/trading-view/time) || return 1
  [ "$health" = "$time" ] && { [ "$health" = 200 ] || [ "$health" = 503 ]; }
}
service_log() { cat "$standin/$service.log" 2>/dev/null; }
test_wait_for 10 "the started service answering on https://$host/ (its log: $(service_log))" answers
first=$(cat "$standin/$service.pid")
echo "enabled and started: pid $first answers; /health says:" \
  "$(curl -s --max-time 5 --cacert "$work/certs/ca.crt" -w ' (%{http_code})' "https://$host/health" | tr -d '\n')"

# An upgrade: the same package rebuilt with a higher version.
dpkg-deb -R "$deb" "$work/rebuilt"
sed -i 's/^Version: .*/&+rebuilt1/' "$work/rebuilt/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/rebuilt" "$work/upgrade.deb" > /dev/null || test_fail "cannot rebuild the package"
chmod 644 "$work/upgrade.deb"
: > "$standin/calls"
start=$SECONDS
apt 90 install -y --no-install-recommends "$work/upgrade.deb"
echo "apt-get install (upgrade): $((SECONDS - start)) s"
grep -qE "(^| )restart( |.* )$service" "$standin/calls" || test_fail "the upgrade did not restart $service: $(cat "$standin/calls")"
systemctl is-active --quiet "$service" || test_fail "$service is not running after the upgrade: $(service_log)"
second=$(cat "$standin/$service.pid")
[ "$second" != "$first" ] || test_fail "the upgrade left the old process $first"
test_wait_for 10 "the restarted service answering (its log: $(service_log))" answers
stopped=$(tail -n1 "$standin/$service.stops")
[ "$stopped" != killed ] && [ "$stopped" -le 2000 ] || test_fail "the old service took too long to stop: $stopped (its log: $(service_log))"
echo "upgraded: pid $first stopped in $stopped ms, pid $second answers"

start=$SECONDS
apt 90 remove -y "$package"
echo "apt-get remove: $((SECONDS - start)) s"
! systemctl is-active --quiet "$service" || test_fail "$service still runs after the removal"
if [ -d "/proc/$second" ] && ! grep -qE '^[0-9]+ \(.*\) Z' "/proc/$second/stat"; then
  test_fail "the service's process $second still runs after the removal"
fi
stopped=$(tail -n1 "$standin/$service.stops")
[ "$stopped" != killed ] && [ "$stopped" -le 2000 ] || test_fail "the service took too long to stop: $stopped (its log: $(service_log))"
echo "removed: stopped in $stopped ms"
# What the administrator added is theirs to remove.
rm -r /etc/tempovar-service

start=$SECONDS
apt 90 purge -y "$package"
echo "apt-get purge: $((SECONDS - start)) s"
unknown() { ! known; }
test_wait_for 10 "polkitd forgetting $action after the purge" unknown
left=()
for path in "${files[@]}"; do [ ! -e "$path" ] && [ ! -L "$path" ] || left+=("$path"); done
[ ${#left[@]} -eq 0 ] || test_fail "left after the purge: ${left[*]}"
[ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" != "install ok installed" ] ||
  test_fail "dpkg still has $package installed"

# Files that are there after the purge and not before, or the other way round.
# Not the package's: PackageKit's transaction database, which its daemon
# creates when apt's hook (/etc/apt/apt.conf.d/20packagekit, where PackageKit
# is installed) tells it over the system bus that the packages changed.
unchanged() { grep -vx /var/lib/PackageKit/transactions.db || true; }
snapshot "$work/after"
changed=$({ diff "$work/before" "$work/after" || true; } | sed -n 's/^[<>] //p' | unchanged)
[ -z "$changed" ] || test_fail "the purge did not leave the files as they were before the install:"$'\n'"$changed"
test_pass
