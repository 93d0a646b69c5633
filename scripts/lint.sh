#!/bin/bash
# lint.sh [BUILD_DIR]
#
# The tools of the trade, in check mode, on the project's own sources:
# clang-format (.clang-format) on every C++ file, and clang-tidy (.clang-tidy)
# on the Linux program's sources, with the compile commands of BUILD_DIR
# (default build/default, which must be configured). Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
[ -f "$build/compile_commands.json" ] || { echo "lint.sh: no $build/compile_commands.json (configure it first)" >&2; exit 2; }

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

# The Windows-only files are not in a Linux build's compile commands.
mapfile -t units < <(git ls-files 'app/*.cpp' 'clock/*.cpp' 'cmd/*.cpp' 'platform/*.cpp' 'service/*.cpp' | grep -v '/win32/')
echo "clang-tidy: ${#units[@]} files"
run-clang-tidy -p "$build" -quiet -j "${TEMPOVAR_JOBS:-$(nproc)}" "${units[@]/#/$PWD/}" > "$build/clang-tidy.log" 2>&1 || {
  grep -E "error:|warning:" -A3 "$build/clang-tidy.log" >&2 || tail -n 40 "$build/clang-tidy.log" >&2
  exit 1
}
echo "lint: clean"
