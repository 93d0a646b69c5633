#!/bin/bash
# polkit-namespace.sh HOST COMMAND [ARG...]
#
# Runs COMMAND as root in a private polkit world, where a test can install the
# program, ask polkit for the right to run tempovar-cmd and start it through
# the real pkexec, without touching the machine:
#   - private pid, network and mount namespaces: everything started inside
#     ends with COMMAND; the only network is loopback, where HOST resolves to
#     127.0.0.1 (a private /etc/hosts, as in run-isolated.sh);
#   - CAP_SYS_TIME is dropped from the bounding set of everything inside,
#     daemons and pkexec's children included, so nothing can set the clock;
#   - /etc is read-only; private copies of /etc/passwd, /etc/shadow and
#     /etc/group are bound over it, with an unprivileged user (for the window)
#     and an administrator in group sudo with a known password (Debian's admin
#     rule: administrators are the members of sudo, here only this one);
#   - /usr is writable through an overlay kept in memory, so `cmake --install`
#     can put the program in /usr/local or /usr and its polkit action in
#     /usr/share/polkit-1/actions; /tmp is a private tmpfs, where of the
#     machine's /tmp only the checkout and COMMAND's arguments are seen (each
#     bound at its own place, for a checkout kept under /tmp);
#   - a private system bus (dbus-daemon on a tmpfs over /run/dbus) and polkitd,
#     with a test-only rule in a private /etc/polkit-1/rules.d that answers
#     AUTH_ADMIN_KEEP for org.ombrix.tempovar.cmd (AUTH_ADMIN with
#     POLKIT_NS_RESULT=AUTH_ADMIN): a namespace has no logind session, so the
#     action's default for active sessions never applies.
# polkitd picks up actions installed after it started.
#
# COMMAND finds in its environment:
#   POLKIT_NS_USER            the unprivileged user (for the window)
#   POLKIT_NS_ADMIN           the administrator, the only member of sudo
#   POLKIT_NS_ADMIN_PASSWORD  the administrator's password
#   POLKIT_NS_DIR             a private directory (tmpfs) for the test's files;
#                             $POLKIT_NS_DIR/logs has dbus.log and polkitd.log
#   POLKIT_NS_AGENT           polkit-agent.py: an authentication agent for one
#                             process that answers the password prompts
# Each user's home is a fresh directory of its own under POLKIT_NS_DIR.
#
# How a test uses it (tests/e2e/polkit_elevation.sh does all of this):
#   1. `cmake --install BUILD` (into the overlay, with the build's own prefix);
#   2. start the window, or a stand-in for it, as the user:
#        setpriv --reuid="$POLKIT_NS_USER" --regid="$POLKIT_NS_USER" \
#          --init-groups --reset-env PROGRAM &
#      (for the real window: start Xvfb here as tests/e2e/app_e2e.sh does,
#      its socket lands in the private /tmp, and pass DISPLAY, SSL_CERT_FILE
#      and the rest after --reset-env through env; leave COMSPEC unset so
#      that the window starts the installed helper through pkexec);
#   3. start "$POLKIT_NS_AGENT" --process <its pid> --log FILE ... and wait
#      until FILE says "registered";
#   4. let it ask (pkcheck, then pkexec of the installed tempovar-cmd), and
#      count the "prompt" lines in FILE.
# Replace the installed tempovar-cmd by a recorder to see what it was asked
# to do; even the real one could set nothing here.
#
# Every wait is bounded: when the bus or polkitd does not come up within
# 10 s, it fails naming what it waited for, with the daemon's log. Without
# root or polkitd it skips (status 77), saying why.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
# test_fail, test_need_*, test_private_tmp.
source "$here/lib.sh"
TEST_NAME=polkit-namespace

if [ "${1:-}" != --inside ]; then
  [ $# -ge 2 ] || { echo "usage: $0 HOST COMMAND [ARG...]" >&2; exit 2; }
  test_need_root "a private polkit world (namespaces, mounts, polkitd)"
  test_need_cmd unshare util-linux
  [ -x /usr/lib/polkit-1/polkitd ] || test_skip "no polkitd (Debian package polkitd; scripts/setup.sh test installs it)"
  exec unshare --net --mount --pid --fork --mount-proc --propagation private --kill-child \
    setpriv --bounding-set=-sys_time --inh-caps=-sys_time -- "$0" --inside "$@"
fi
shift
host=$1
shift

fail() { test_fail "$@"; }

# Nothing inside may set the clock: refuse to go on otherwise.
eff=$(awk '/^CapEff:/ {print $2}' /proc/self/status)
(((16#$eff >> 25) & 1)) && fail "CAP_SYS_TIME is still effective"

user=tempovar-user
admin=tempovar-admin
user_id=61001
admin_id=61002
password=${POLKIT_NS_ADMIN_PASSWORD:-tempovar-admin}

ip link set lo up

# Private memory for everything below; /tmp of the machine is not seen, but
# for the checkout and the paths COMMAND is given, wherever they are.
test_private_tmp "$(readlink -f "$here/../..")" "$@"
dir=/tmp/polkit-ns
mkdir -p "$dir"/{etc,rules.d,usr-upper,usr-work,logs,home}
chmod 755 "$dir" "$dir/logs"

# /usr writable in memory only.
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$dir/usr-upper,workdir=$dir/usr-work" /usr
[ "$(findmnt -n -o FSTYPE /usr)" = overlay ] || fail "/usr is not the private overlay"

# The accounts: copies of the machine's, plus the user and the administrator.
for id in "$user_id" "$admin_id"; do
  if cut -d: -f3 /etc/passwd | grep -qx "$id" || cut -d: -f3 /etc/group | grep -qx "$id"; then
    fail "uid or gid $id is already taken on this machine"
  fi
done
install -d -m 700 -o "$user_id" -g "$user_id" "$dir/home/$user"
install -d -m 700 -o "$admin_id" -g "$admin_id" "$dir/home/$admin"
cp /etc/passwd /etc/shadow "$dir/etc/"
printf '%s:x:%d:%d:Tempovar test user:%s:/bin/sh\n' "$user" "$user_id" "$user_id" "$dir/home/$user" >> "$dir/etc/passwd"
printf '%s:x:%d:%d:Tempovar test administrator:%s:/bin/sh\n' "$admin" "$admin_id" "$admin_id" "$dir/home/$admin" >> "$dir/etc/passwd"
printf '%s:!:19000:0:99999:7:::\n' "$user" >> "$dir/etc/shadow"
printf '%s:%s:19000:0:99999:7:::\n' "$admin" "$(openssl passwd -6 -stdin <<< "$password")" >> "$dir/etc/shadow"
awk -F: -v OFS=: -v admin="$admin" '$1 == "sudo" { $4 = admin; found = 1 } { print }
  END { if (!found) print "sudo", "x", 27, admin }' /etc/group > "$dir/etc/group"
printf '%s:x:%d:\n%s:x:%d:\n' "$user" "$user_id" "$admin" "$admin_id" >> "$dir/etc/group"
chmod 644 "$dir/etc/passwd" "$dir/etc/group"
chmod 640 "$dir/etc/shadow"
chown root:shadow "$dir/etc/shadow" 2>/dev/null || true

printf '127.0.0.1\tlocalhost %s\n' "$host" > "$dir/etc/hosts"
chmod 644 "$dir/etc/hosts"

# POLKIT_NS_RESULT=AUTH_ADMIN asks at every pkexec, as for an inactive or
# remote session; the default keeps the authorisation.
result=${POLKIT_NS_RESULT:-AUTH_ADMIN_KEEP}
[[ $result =~ ^AUTH_ADMIN(_KEEP)?$ ]] || fail "POLKIT_NS_RESULT must be AUTH_ADMIN or AUTH_ADMIN_KEEP"
cat > "$dir/rules.d/10-tempovar-test.rules" <<RULES
// Test-only: a private namespace has no logind session, so the action's
// default for active sessions never applies. Ask for an administrator, and
// keep the authorisation as an active session would (or not).
polkit.addRule(function(action, subject) {
    if (action.id == "org.ombrix.tempovar.cmd") {
        return polkit.Result.$result;
    }
});
RULES
chmod 755 "$dir/rules.d"
chmod 644 "$dir/rules.d/10-tempovar-test.rules"

# /etc read-only, with the private files over it.
mount --bind /etc /etc
mount -o remount,bind,ro /etc
for name in passwd shadow group hosts; do
  mount --bind "$dir/etc/$name" "/etc/$name"
  mount -o remount,bind,ro "/etc/$name"
done
mount --bind "$dir/rules.d" /etc/polkit-1/rules.d
mount -o remount,bind,ro /etc/polkit-1/rules.d
touch /etc/.tempovar-probe 2>/dev/null && fail "/etc is still writable"

# ready PID SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# false when SECONDS have passed or the daemon PID has ended.
ready() {
  local pid=$1 seconds=$2 i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# describe PID: sets `state` to how the daemon PID is doing, for a failure
# message.
describe() {
  local status=0
  state="still running"
  if ! kill -0 "$1" 2>/dev/null; then
    wait "$1" || status=$?
    state="ended with status $status"
  fi
}

# dump NAME: the end of a daemon's log, for a failure message.
dump() { tail -n 20 "$dir/logs/$1.log" 2>/dev/null | sed "s/^/  $1: /"; }

# A private system bus, at its usual address.
unset DBUS_SYSTEM_BUS_ADDRESS
mount -t tmpfs -o mode=755 tmpfs /run/dbus
dbus-daemon --system --nofork --nopidfile --print-address=3 3> "$dir/logs/dbus.address" > "$dir/logs/dbus.log" 2>&1 &
dbus=$!
if ! ready "$dbus" 10 test -s "$dir/logs/dbus.address"; then
  describe "$dbus"
  fail "the system bus did not print its address within 10 s (dbus-daemon $state)"$'\n'"$(dump dbus)"
fi

# polkitd, ready once it owns its name on the bus.
/usr/lib/polkit-1/polkitd --no-debug > "$dir/logs/polkitd.log" 2>&1 &
polkitd=$!
polkit_on_bus() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>&1 | grep -q 'boolean true'
}
if ! ready "$polkitd" 10 polkit_on_bus; then
  describe "$polkitd"
  fail "polkitd did not own org.freedesktop.PolicyKit1 on the private bus within 10 s" \
    "(polkitd $state)"$'\n'"$(dump polkitd)"
fi

export POLKIT_NS_USER=$user
export POLKIT_NS_ADMIN=$admin
export POLKIT_NS_ADMIN_PASSWORD=$password
export POLKIT_NS_DIR=$dir
POLKIT_NS_AGENT=$here/polkit-agent.py
export POLKIT_NS_AGENT

# This shell is the namespace's first process: when it ends, the kernel ends
# everything else inside, the daemons included.
status=0
"$@" || status=$?
exit "$status"
