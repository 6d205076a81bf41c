#!/usr/bin/env bash
# Configures and builds one tree. Usage: build.sh <tree> [cmake options...]
# ZARN_JOBS caps the parallel jobs (default: every processor). ZARN_BUILD_TARGETS, when set,
# names the targets to build (blank-separated) in place of the tree's default.
# Trees: build (RelWithDebInfo, everything), build-asan (address,undefined), build-tsan
# (thread); the sanitizer trees build the target sanitizer_tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-build}; shift || true
case "$tree" in
  build) opts=() ;;
  build-asan) opts=(-DSANITIZE=address,undefined) ;;
  build-tsan) opts=(-DSANITIZE=thread) ;;
  *) echo "build.sh: unknown tree $tree" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$top/$tree" -G Ninja "${opts[@]}" "$@" >/dev/null
targets=()
if [ -n "${ZARN_BUILD_TARGETS:-}" ]; then
  read -r -a targets <<<"$ZARN_BUILD_TARGETS"
elif [ "$tree" != build ]; then
  targets=(sanitizer_tests)
fi
cmake --build "$top/$tree" --parallel "${ZARN_JOBS:-$(nproc)}" ${targets[@]+--target "${targets[@]}"}
