#!/usr/bin/env bash
# Sets up, builds and runs every test: the main tree, then the sanitizer trees on the tests
# marked for them (cmake/zarn.cmake gives every test its leak and race settings). Window tests
# run under a private Xvfb display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
source "$top/.deps/env.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for tree in build build-asan build-tsan; do
  echo "== build: $tree"
  "$top/scripts/build.sh" "$tree"
done
for tree in build build-asan build-tsan; do
  echo "== tests: $tree"
  "$top/scripts/with-display.sh" ctest --test-dir "$top/$tree" --output-on-failure -j "${ZARN_JOBS:-$(nproc)}" || status=1
done
exit $status
