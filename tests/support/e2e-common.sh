# The older interface to lib.sh, for the scripts not yet written against it
# (they define `fail MESSAGE`, `$work` and the array `pids` themselves):
# poll, wait_for, xdo, button_enabled and start_xvfb, with every failure
# going to the caller's `fail`. New scripts source lib.sh instead.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

test_fail() { fail "$@"; }
poll() { test_poll "$@"; }
wait_for() { test_wait_for "$@"; }
xdo() { test_xdo "$@"; }
button_enabled() { test_button_enabled "$@"; }

# start_xvfb GEOMETRY [ARG...]: test_xvfb, in $work, its pid in `pids`.
start_xvfb() {
  TEST_DIR=$work
  test_xvfb "$@"
  pids+=("$TEST_DISPLAY_PID")
}
