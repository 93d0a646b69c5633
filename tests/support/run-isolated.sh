#!/bin/bash
# run-isolated.sh [--pid] HOST COMMAND [ARG...]
#
# Runs COMMAND as root in a private network and mount namespace, so that a test
# can serve HOST on 127.0.0.1:443 without touching the machine:
#   - the only network is a private loopback;
#   - HOST resolves to 127.0.0.1 through a private /etc/hosts;
#   - /etc is read-only;
#   - CAP_SYS_TIME is dropped from the bounding set, so nothing in COMMAND (or
#     started by it) can set the clock.
# With --pid, also in a private pid namespace (with its own /proc) where
# COMMAND is the first process: everything it started ends with it.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  namespaces=(--net --mount)
  if [ "${1:-}" = --pid ]; then
    namespaces+=(--pid --fork --kill-child --mount-proc)
    shift
  fi
  exec unshare "${namespaces[@]}" --propagation private "$0" --inside "$@"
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
