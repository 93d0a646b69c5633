# lib.sh: what the shell tests and the run scripts share. Sourced:
#
#   source "$(dirname "$(readlink -f "$0")")/../support/lib.sh"
#   test_start "app_e2e success" 90      # name, and a limit for the whole run
#   test_need_root "a private network namespace"
#   test_need_cmd Xvfb xvfb
#   test_log "$TEST_DIR/app.log"         # shown when the test fails
#   test_xvfb 800x660x24                 # DISPLAY set, the server ended on exit
#   server ... & test_track $!           # ended on exit
#   test_step "starting the program"     # named in a failure's message
#   test_wait_for 10 "the server's ready file" test -s "$TEST_DIR/ready"
#   [ "$x" = y ] || test_fail "x is $x"
#   test_pass
#
# Every function takes what it needs as arguments and keeps its state in
# variables of its own (TEST_*, _test_*); nothing here reads the caller's.
# A missing need is a skip with its reason (status 77, ctest's
# SKIP_RETURN_CODE), never a failure. Every wait is bounded and says what it
# waited for when it runs out.

TEST_NAME=${0##*/}
TEST_DIR=
TEST_DISPLAY_PID=
_test_pids=()
_test_logs=()
_test_reporters=()
_test_cleanups=()
_test_failing=
_test_step=
# The script's own output and error, kept when it starts: a failure or a skip
# inside a command whose output goes to a log still says so where ctest reads.
_test_out=1
_test_err=2

# test_start NAME [SECONDS]: NAME in every message; TEST_DIR, a private
# directory removed on exit, where everything the script started is ended.
# With SECONDS, the script fails once it has run that long (below ctest's
# limit, so that the report comes from here).
test_start() {
  TEST_NAME=$1
  exec {_test_out}>&1 {_test_err}>&2
  TEST_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tempovar-test.XXXXXX")
  chmod 755 "$TEST_DIR"
  trap _test_exit EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ -n "${2:-}" ]; then
    trap "test_fail 'ran out of its $2 s'" ALRM
    { sleep "$2"; kill -ALRM $$; } > /dev/null 2>&1 &
    _test_pids+=($!)
  fi
}

# test_track PID...: processes to end when the script ends (TERM, then KILL
# after 5 s).
test_track() { _test_pids+=("$@"); }

# test_on_exit COMMAND...: run when the script ends, before TEST_DIR goes.
test_on_exit() { _test_cleanups+=("$*"); }

# test_log FILE...: shown (its last 60 lines) when the test fails.
test_log() { _test_logs+=("$@"); }

# test_on_fail FUNCTION: called after the logs when the test fails, to show
# more of what it saw.
test_on_fail() { _test_reporters+=("$1"); }

# test_step WHAT...: what the script is doing from now on, named in a
# failure's message: "FAIL (NAME) while WHAT: MESSAGE".
test_step() { _test_step="$*"; }

# test_fail MESSAGE...: says what failed, with the logs, and exits 1.
test_fail() {
  [ -z "$_test_failing" ] || exit 1 # a second failure while reporting the first
  _test_failing=1
  {
    echo "FAIL ($TEST_NAME)${_test_step:+ while $_test_step}: $*"
    local log reporter
    for log in "${_test_logs[@]}"; do
      [ -s "$log" ] || continue
      echo "--- $log:"
      tail -n 60 "$log"
    done
    for reporter in "${_test_reporters[@]}"; do "$reporter" || true; done
  } >&"$_test_err"
  exit 1
}

# test_skip REASON...: the test cannot run here; says why, exits 77.
test_skip() {
  echo "SKIP ($TEST_NAME): $*" >&"$_test_out"
  exit 77
}

# test_pass [MESSAGE...]
test_pass() {
  echo "ok ($TEST_NAME)${*:+: $*}"
  exit 0
}

# test_need_root WHAT: skips unless run as root, naming WHAT needs it.
test_need_root() {
  [ "$(id -u)" -eq 0 ] || test_skip "needs root for $1 (run as uid $(id -u))"
}

# test_need_cmd COMMAND PACKAGE: skips without COMMAND, naming its Debian
# package.
test_need_cmd() {
  command -v "$1" > /dev/null ||
    test_skip "no $1 (Debian package $2; scripts/setup.sh test installs it)"
}

# test_poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# status 1 once SECONDS have passed without.
test_poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# test_wait_for SECONDS WHAT COMMAND...: test_poll, failing with what it
# waited for.
test_wait_for() {
  local seconds=$1 what=$2
  shift 2
  test_poll "$seconds" "$@" || test_fail "$what did not come within $seconds s"
}

# test_xvfb GEOMETRY [ARG...]: an X server on a display number it picks
# itself (-displayfd), ended on exit, its log shown on failure; exports
# DISPLAY and sets TEST_DISPLAY_PID. -noreset: by default it resets whenever
# its last client leaves, and a connection made meanwhile is refused.
test_xvfb() {
  local geometry=$1 dir
  shift
  test_need_cmd Xvfb xvfb
  dir=${TEST_DIR:?test_start first}
  : > "$dir/display"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset "$@" 3> "$dir/display" 2> "$dir/xvfb.log" &
  TEST_DISPLAY_PID=$!
  _test_pids+=("$TEST_DISPLAY_PID")
  _test_logs+=("$dir/xvfb.log")
  test_wait_for 10 "the display number from Xvfb" test -s "$dir/display"
  export DISPLAY=":$(head -n1 "$dir/display")"
}

# test_bounded SECONDS WHAT COMMAND...: runs COMMAND for at most SECONDS
# (then TERM, and KILL 5 s later); fails the test naming WHAT when it runs
# out, otherwise gives COMMAND's status.
test_bounded() {
  local seconds=$1 what=$2 status=0
  shift 2
  timeout -k 5 "$seconds" "$@" || status=$?
  [ "$status" -ne 124 ] && [ "$status" -ne 137 ] || test_fail "$what did not finish within $seconds s"
  return "$status"
}

# test_xdo ARG...: xdotool, never waiting for ever: one that does not answer
# within 10 s fails the test.
test_xdo() { test_bounded 10 "xdotool $1" xdotool "$@"; }

# The main dialog's caption, as its window title.
TEST_DIALOG_CAPTION=$(printf '\xd8\xaa\xd9\x86\xd8\xb8\xdb\x8c\xd9\x85 \xd8\xb3\xd8\xa7\xd8\xb9\xd8\xaa')

# test_find_window TITLE: sets TEST_WINDOW to a visible window titled TITLE
# (exactly); false when there is none.
test_find_window() {
  TEST_WINDOW=$(test_xdo search --onlyvisible --name "^$1\$" 2> /dev/null | head -n1) || true
  [ -n "$TEST_WINDOW" ]
}

# test_window SECONDS TITLE: waits for test_find_window TITLE.
test_window() {
  test_poll "$1" test_find_window "$2" || test_fail "no visible window titled $2 within $1 s"
}

# test_x_windows: the visible windows on DISPLAY, with their names (for a
# failure report).
test_x_windows() {
  [ -n "${DISPLAY:-}" ] || return 0
  echo "--- X windows on $DISPLAY:"
  local w
  for w in $(timeout 5 xdotool search --onlyvisible --name '.*' 2> /dev/null); do
    echo "  $w $(timeout 2 xdotool getwindowname "$w" 2> /dev/null)"
  done
}

# test_button_enabled WINDOW: the measured dialog's apply button, grey while
# it is disabled, has its caption drawn in the text colour once the
# measurement has enabled it. Read from the window's pixels, in the button's
# band (214..249 of the dialog's 256 units).
test_button_enabled() {
  local geometry w h darkest
  geometry=$(test_xdo getwindowgeometry "$1" | sed -n 's/.*Geometry: //p')
  w=${geometry%x*}
  h=${geometry#*x}
  darkest=$(timeout 10 /usr/bin/import -window "$1" png:- 2> /dev/null |
    timeout 10 /usr/bin/convert - -crop "$((w * 255 / 269))x$((h * 35 / 256))+$((w * 7 / 269))+$((h * 214 / 256))" \
      -colorspace gray -format '%[fx:minima]' info:) || return 1
  awk -v d="$darkest" 'BEGIN { exit !(d != "" && d < 0.4) }'
}

# test_answer NAME FILE: writes one of the time service's canned answers,
# which the Linux and the Windows suites both send:
#   no-time      500, no body
#   long-chunk   a chunk longer than its stated size (cut at its size it
#                would read as a time, 162 ms after 1970)
#   cut-chunk    chunks cut after a chunk's data and a lone CR
#   cut-close    an answer that only the connection's close ends, cut short
test_answer() {
  local chunked='HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n'
  case $1 in
    no-time) printf 'HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' ;;
    long-chunk) printf "$chunked"'3\r\n1623761107999\r\n0\r\n\r\n' ;;
    cut-chunk) printf "$chunked"'3\r\n162\r' ;;
    cut-close) printf 'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n16237' ;;
    *) test_fail "no canned answer named $1" ;;
  esac > "$2"
}

# test_time_errors FILE LIMIT_MS WHAT [GOAL_MS]: the errors of the time lines
# in FILE (milliseconds, one a line), printed after WHAT, with how many are
# within GOAL_MS; copied to TIMING_OUT when it is set (for the benchmarks);
# the test fails when one is beyond LIMIT_MS either way.
test_time_errors() {
  local file=$1 limit=$2 what=$3 goal=${4:-} errors
  errors=$(paste -sd' ' "$file")
  echo "$what: $errors"
  [ -z "$goal" ] ||
    awk -v g="$goal" '{ if ($1 > g || $1 < -g) late++ } END { printf "%d of %d within the %d ms goal\n", NR - late, NR, g }' "$file"
  [ -z "${TIMING_OUT:-}" ] || cp "$file" "$TIMING_OUT"
  awk -v limit="$limit" '{ if ($1 > limit || $1 < -limit) bad = 1 } END { exit bad }' "$file" ||
    test_fail "time line errors beyond $limit ms: $errors"
}

# test_private_tmp PATH...: a fresh, empty tmpfs on /tmp (in a private mount
# namespace), with each PATH that lies under the old /tmp still reachable at
# its place, bound from the old one. A checkout or build kept under /tmp
# stays usable in a private world.
test_private_tmp() {
  local old path
  exec {old}< /tmp # the machine's /tmp, still reached through this descriptor
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  for path in "$@"; do
    [[ $path == /tmp/* ]] || continue
    # Already reachable through a path bound before it (never write to it:
    # it is the machine's file).
    [ ! -e "$path" ] || continue
    [ -e "/proc/$BASHPID/fd/$old/${path#/tmp/}" ] || continue
    if [ -d "/proc/$BASHPID/fd/$old/${path#/tmp/}" ]; then
      mkdir -p "$path"
    else
      mkdir -p "$(dirname "$path")"
      touch "$path" # a mount point in the fresh tmpfs
    fi
    mount --no-canonicalize --bind "/proc/$BASHPID/fd/$old/${path#/tmp/}" "$path"
  done
  exec {old}<&-
}

_test_exit() {
  local status=$? pid i command
  trap - ALRM
  for pid in "${_test_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${_test_pids[@]}"; do
    for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2> /dev/null || true
  done
  wait 2> /dev/null || true
  for command in "${_test_cleanups[@]}"; do eval "$command" || true; done
  [ -z "$TEST_DIR" ] || rm -rf "$TEST_DIR"
  exit "$status"
}
