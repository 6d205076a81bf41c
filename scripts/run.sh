#!/usr/bin/env bash
# Sets up, builds, and runs the main job on the test title: its disc image is extracted by
# ostrum and the translated title runs from it. Only what the run needs is built (tamblin,
# ostrum and the title's disc image); scripts/test.sh builds everything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
source "$top/.deps/env.sh"
ZARN_BUILD_TARGETS="tamblin ostrum testtitle_iso" "$top/scripts/build.sh" build
exec "$top/scripts/run-title.sh" "$top/build"
