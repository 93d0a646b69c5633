#!/bin/bash
# window-standin.sh DIR HELPER [OTHER]
#
# Stands in for the window in polkit_elevation.sh, running as the unprivileged
# user: one long-lived process that does what a press of the button does on
# Linux. It asks polkit once for org.ombrix.tempovar.cmd on its own process
# (pkcheck --allow-user-interaction, answered by the agent registered for
# it), then, only when that succeeded, starts HELPER through pkexec as its own
# child for the three command lines, so that pkexec's subject (its parent) is
# the process that was authorised. With OTHER, it then starts OTHER (a path
# the action does not name) the same way.
#
# DIR (writable by this user) carries the exchange with the test:
#   subject   written first: "<pid> <start time> <uid>" of this process
#   go        created by the test once the agent is registered
#   results   one line per call: "pkcheck <status>", "pkexec <status> <line>",
#             "other <status>"
#   done      created at the end
set -uo pipefail
dir=$1
helper=$2
other=${3:-}

# The start time is field 22 of /proc/PID/stat; the name in field 2 may hold
# spaces, so count from the ")" that ends it.
stat=$(< /proc/$$/stat)
read -r -a fields <<< "${stat##*) }"
echo "$$ ${fields[19]} $(id -u)" > "$dir/subject"

for ((i = 0; i < 300; i++)); do
  [ -e "$dir/go" ] && break
  sleep 0.1
done
if [ ! -e "$dir/go" ]; then
  echo "window-standin: no go from the test within 30 s" >&2
  exit 1
fi

pkcheck --action-id org.ombrix.tempovar.cmd --process "$$,${fields[19]},$(id -u)" --allow-user-interaction \
  >> "$dir/calls.log" 2>&1
status=$?
echo "pkcheck $status" >> "$dir/results"
if [ "$status" -eq 0 ]; then
  for line in "date 09/18/21" "time 17:29:46" 'tzutil /s "Iran Standard Time"'; do
    pkexec "$helper" /c "$line" >> "$dir/calls.log" 2>&1
    echo "pkexec $? $line" >> "$dir/results"
  done
  if [ -n "$other" ]; then
    pkexec "$other" /c "date 09/18/21" >> "$dir/calls.log" 2>&1
    echo "other $?" >> "$dir/results"
  fi
fi
touch "$dir/done"
