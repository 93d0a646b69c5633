#!/bin/bash
# run-isolated.sh HOST COMMAND [ARG...]
#
# Runs COMMAND as root in private network, mount and pid namespaces, so that
# a test can serve HOST on 127.0.0.1:443 without touching the machine:
#   - COMMAND is the first process of its own pid namespace (with its own
#     /proc): when it ends, or this script is killed, everything it started
#     ends with it, so no stray process outlives the test (or keeps its
#     output open);
#   - the only network is a private loopback;
#   - HOST resolves to 127.0.0.1 through a private /etc/hosts;
#   - /etc is read-only;
#   - CAP_SYS_TIME is dropped from the bounding set, so nothing in COMMAND (or
#     started by it) can set the clock.
# The machine's files, /tmp included, are seen as they are. Without root it
# skips (status 77), saying why.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  # test_skip, test_need_root.
  source "$(dirname "$(readlink -f "$0")")/lib.sh"
  TEST_NAME=run-isolated
  test_need_root "private network, mount and pid namespaces"
  exec unshare --net --mount --propagation private --pid --fork --mount-proc --kill-child "$0" --inside "$@"
fi
shift
host=$1
shift

ip link set lo up

hosts=$(mktemp)
printf '127.0.0.1\tlocalhost %s\n' "$host" > "$hosts"
chmod 644 "$hosts"
mount --bind /etc /etc
mount -o remount,bind,ro /etc
mount --bind "$hosts" /etc/hosts
mount -o remount,bind,ro /etc/hosts
rm -f "$hosts"  # the mount keeps it

exec setpriv --bounding-set=-sys_time --inh-caps=-sys_time -- "$@"
