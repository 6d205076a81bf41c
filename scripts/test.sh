#!/usr/bin/env bash
# Sets up, builds and runs every test: the main tree, then the sanitizer trees on the tests
# marked for them. Window tests run under a private Xvfb display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
source "$top/.deps/env.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
status=0
for tree in build build-asan build-tsan; do
  echo "== build: $tree"
  "$top/scripts/build.sh" "$tree"
done
for tree in build build-asan build-tsan; do
  echo "== tests: $tree"
  filter=()
  # SDL's own device probing is not ours to sanitize: window tests run in the main tree.
  [ "$tree" = build ] || filter=(-LE window)
  "$top/scripts/with-display.sh" ctest --test-dir "$top/$tree" --output-on-failure -j "${ZARN_JOBS:-$(nproc)}" "${filter[@]}" || status=1
done
exit $status
