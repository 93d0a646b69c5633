#!/usr/bin/env bash
# Fuzzes one target for a while (as root: installs what is missing):
#   bench/fuzz.sh NAME SECONDS [BUILD_DIR]
# NAME is a target of fuzz/CMakeLists.txt (format_epoch_ms, time_body,
# response_reader, service_request, command_line). Builds the fuzz preset
# (clang, libFuzzer, ASan, UBSan), starts
# from a copy of the committed corpus in fuzz/corpus/NAME and keeps what it
# finds in BUILD_DIR/corpus-NAME; a crash leaves its input in BUILD_DIR.
# Add an input to the committed corpus by hand when it is worth replaying.
set -euo pipefail

name=${1:?usage: bench/fuzz.sh NAME SECONDS [BUILD_DIR]}
seconds=${2:?usage: bench/fuzz.sh NAME SECONDS [BUILD_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$root/build/fuzz}

bash "$root/scripts/setup.sh" bench
bash "$root/scripts/build-deps.sh" httplib
cmake --preset fuzz -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target "fuzz_$name" -j2 >/dev/null

work=$build/corpus-$name
mkdir -p "$work"
cp -n "$root/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true

cd "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/crash-$name-" "$work"
