#!/bin/bash
# service_install.sh BUILD_DIR BINDIR UNITDIR MANDIR
#
# Stages the install in a temporary directory (DESTDIR: systemd's unit
# directory is absolute, and nothing may land on the machine) and checks that
# tempovar-service is installed in BINDIR with its systemd unit in UNITDIR,
# starting that very program, and its manual page in MANDIR. Then
# systemd-analyze verifies the unit (the manual page its Documentation= names
# among it, looked up in the staged MANDIR), in a private mount namespace
# where the staged program is seen at BINDIR (a read-only overlay), and rates
# its sandbox: the overall exposure must be at most MAX_EXPOSURE (2.0; 0 is
# the tightest, 10 none). Skipped (status 77) without root (the namespace).
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
test_start service_install
test_need_root "a private mount namespace for systemd-analyze verify"
max_exposure=2.0
build=$1
bindir=$2
unitdir=$3
mandir=$4
stage=$TEST_DIR
fail() { test_fail "$@"; }

command -v systemd-analyze > /dev/null || fail "no systemd-analyze (Debian's systemd; scripts/setup.sh test installs it)"
command -v man > /dev/null || fail "no man, which systemd-analyze looks the unit's documentation up with (man-db; scripts/setup.sh test installs it)"
installed=$(DESTDIR=$stage cmake --install "$build" | sed -n 's/^-- \(Installing\|Up-to-date\): //p')
outside=$(grep -v "^$stage/" <<< "$installed" || true)
[ -z "$outside" ] || fail "installed outside DESTDIR: $outside"

[ -x "$stage$bindir/tempovar-service" ] || fail "no $bindir/tempovar-service"
unit=$stage$unitdir/tempovar-service.service
[ -f "$unit" ] || fail "no unit in $unitdir"
grep -q "^ExecStart=$bindir/tempovar-service " "$unit" || fail "the unit starts another program: $(grep ExecStart "$unit")"
[ -f "$stage$mandir/man1/tempovar-service.1" ] || fail "no manual page in $mandir/man1"

# systemd-analyze prints every problem it finds and still exits 0: any output fails.
export SYSTEMD_UNIT_PATH=$stage$unitdir:  # then the usual directories
export MANPATH=$stage$mandir
output=$(unshare --mount --propagation private /bin/sh -c '
  mount -t overlay overlay -o "lowerdir=$1:$2" "$2" && systemd-analyze verify "$3"' sh \
  "$stage$bindir" "$bindir" "$unit" 2>&1) || fail "systemd-analyze verify failed: $output"
[ -z "$output" ] || fail "systemd-analyze verify: $output"
rating=$(systemd-analyze security --offline=yes "$unit" 2>&1 | tail -n1)
echo "$rating"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<< "$rating")
[ -n "$exposure" ] || fail "no overall exposure level in: $rating"
awk -v e="$exposure" -v max="$max_exposure" 'BEGIN { exit !(e <= max) }' ||
  fail "the unit's exposure is $exposure, above $max_exposure"
test_pass "exposure $exposure (at most $max_exposure)"
