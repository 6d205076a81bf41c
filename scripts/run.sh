#!/usr/bin/env bash
# Sets up, builds, and runs the main job on the test title: its disc image is extracted by
# ostrum and the translated title runs from it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
source "$top/.deps/env.sh"
"$top/scripts/build.sh" build
exec "$top/scripts/run-title.sh" "$top/build"
