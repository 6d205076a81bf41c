#!/usr/bin/env bash
# Configures and builds one tree. Usage: build.sh <tree> [cmake options...]
# ZARN_JOBS caps the parallel jobs (default: every processor).
# Trees: build (RelWithDebInfo), build-asan (address,undefined), build-tsan (thread).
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
if [ "$tree" = build ]; then
  cmake --build "$top/$tree" --parallel "${ZARN_JOBS:-$(nproc)}"
else
  cmake --build "$top/$tree" --parallel "${ZARN_JOBS:-$(nproc)}" --target sanitizer_tests
fi
