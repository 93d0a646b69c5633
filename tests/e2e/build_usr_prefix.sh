#!/bin/bash
# build_usr_prefix.sh SOURCE_DIR BUILD_DIR HOST CXX
#
# Configures a second build of the source tree for the prefix /usr (as a
# distribution package installs it) and builds only tempovar-cmd, for the
# test of its polkit action with that prefix. Reruns only rebuild what changed.
# Skipped (status 77) without root, as the test that needs it is.
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
test_need_root "the polkit world of the test that uses this build"
source=$1
build=$2
host=$3
cxx=$4
log=$build.log

run() {
  if ! timeout 150 "$@" >> "$log" 2>&1; then
    echo "FAIL: $* (see $log):" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

: > "$log"
run cmake -S "$source" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DTEMPOVAR_BUILD_APP=OFF -DTEMPOVAR_BUILD_SERVICE=OFF -DBUILD_TESTING=OFF -DTEMPOVAR_SERVICE_HOST="$host"
run cmake --build "$build" --target tempovar-cmd -j2
echo ok
