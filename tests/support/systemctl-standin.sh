#!/bin/bash
# A stand-in for systemctl in the package test's private world, where no
# service manager runs (tests/e2e/deb_package.sh binds it over
# /usr/bin/systemctl there, with /run/systemd/system present so that the
# package's scripts act as on a running system). It keeps its state in
# /run/systemd/standin (a tmpfs of that world):
#   calls                every command line it was given, one a line
#   systemctl.real       the real systemctl, which does what needs no manager
#                        (is-enabled, enable, disable: --root=/)
#   UNIT.pid, UNIT.log   the running service's process and its output
#   UNIT.stops           one line per stop: the milliseconds it took to exit
#                        after SIGTERM, or "killed" after TimeoutStopSec=
# start, stop, restart, try-restart and is-active act on the unit's
# ExecStart= as systemd would in outline: its LoadCredential= files copied to
# a directory that %d names, the process started in a session of its own
# (it runs as root here, not as a dynamic user), SIGTERM to stop it.
set -uo pipefail
state=/run/systemd/standin
echo "$*" >> "$state/calls"

verb=
units=()
for arg in "$@"; do
  case $arg in
    -*) ;;
    *) if [ -z "$verb" ]; then verb=$arg; else units+=("${arg%.service}.service"); fi ;;
  esac
done

alive() {  # PID: running and not a zombie
  [ -r "/proc/$1/stat" ] && ! grep -qE '^[0-9]+ \(.*\) Z' "/proc/$1/stat"
}
active() { [ -s "$state/$1.pid" ] && alive "$(cat "$state/$1.pid")"; }

start() {
  local unit=$1 file=/lib/systemd/system/$1 line creds
  active "$unit" && return 0
  [ -f "$file" ] || { echo "Unit $unit not found." >&2; return 5; }
  creds=$state/credentials/$unit
  mkdir -p "$creds"
  while IFS= read -r line; do
    cp "${line#*:}" "$creds/${line%%:*}" || return 1
  done < <(sed -n 's/^LoadCredential=//p' "$file")
  line=$(sed -n 's/^ExecStart=//p' "$file")
  # shellcheck disable=SC2086  # the command line is split on spaces, as systemd does here
  setsid ${line//%d/$creds} >> "$state/$unit.log" 2>&1 < /dev/null &
  echo $! > "$state/$unit.pid"
}

stop() {
  local unit=$1 pid timeout started i
  active "$unit" || { rm -f "$state/$unit.pid"; return 0; }
  pid=$(cat "$state/$unit.pid")
  timeout=$(sed -n 's/^TimeoutStopSec=//p' "/lib/systemd/system/$unit")
  started=$(date +%s%N)
  kill -TERM "$pid"
  for ((i = 0; i < ${timeout:-90} * 100; i++)); do
    alive "$pid" || break
    sleep 0.01
  done
  if alive "$pid"; then
    kill -KILL "$pid"
    echo killed >> "$state/$unit.stops"
  else
    echo $((($(date +%s%N) - started) / 1000000)) >> "$state/$unit.stops"
  fi
  rm -f "$state/$unit.pid"
}

status=0
case $verb in
  daemon-reload) ;;
  is-enabled | enable | disable | reenable | preset | mask | unmask | list-unit-files)
    exec "$state/systemctl.real" --root=/ "$@"
    ;;
  is-active)
    for unit in "${units[@]}"; do active "$unit" || status=3; done
    ;;
  start) for unit in "${units[@]}"; do start "$unit" || status=$?; done ;;
  stop) for unit in "${units[@]}"; do stop "$unit"; done ;;
  restart) for unit in "${units[@]}"; do stop "$unit" && start "$unit" || status=$?; done ;;
  try-restart)
    for unit in "${units[@]}"; do
      if active "$unit"; then stop "$unit" && start "$unit" || status=$?; fi
    done
    ;;
  *)
    echo "systemctl stand-in: $verb is not supported" >&2
    status=1
    ;;
esac
exit "$status"
