#!/bin/bash
# private-tmp-test.sh: lib.sh's test_private_tmp, which the polkit and
# package worlds use to keep a checkout under /tmp reachable. In a private
# mount namespace: the paths given (a directory, a file inside it, a file
# alone, a path with a space) are reachable with their contents unchanged,
# nothing else of the machine's /tmp is seen, and the machine's files are
# the same afterwards.
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/lib.sh"
test_start private_tmp
test_need_root "a private mount namespace"

# Under the machine's /tmp, whatever TMPDIR says.
dir=$(mktemp -d /tmp/tempovar-private-tmp.XXXXXX)
test_on_exit rm -rf "$dir"
mkdir -p "$dir/checkout dir/sub" "$dir/other"
printf 'script\n' > "$dir/checkout dir/sub/script.sh"
printf 'alone\n' > "$dir/other/alone.deb"
printf 'hidden\n' > "$dir/hidden"
before=$(cd "$dir" && find . -type f -exec md5sum {} + | sort)

seen=$(unshare --mount --propagation private bash -c '
  source "$1/lib.sh"
  test_private_tmp "$2/checkout dir" "$2/checkout dir/sub/script.sh" "$2/other/alone.deb" /tmp/no-such-path
  cat "$2/checkout dir/sub/script.sh" "$2/other/alone.deb"
  [ ! -e "$2/hidden" ] || echo "hidden is seen"
  [ ! -e /tmp/no-such-path ] || echo "a missing path was made"
  [ "$(ls -A /tmp)" = "${2#/tmp/}" ] || echo "more in /tmp: $(ls -A /tmp)"
' sh "$(dirname "$(readlink -f "$0")")" "$dir" 2>&1) || test_fail "test_private_tmp failed: $seen"
[ "$seen" = $'script\nalone' ] || test_fail "inside: $seen"
after=$(cd "$dir" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || test_fail "the machine's files changed: $before / $after"
test_pass
