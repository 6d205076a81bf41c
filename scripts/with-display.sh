#!/usr/bin/env bash
# Runs a command with a private Xvfb display and a private runtime folder, then stops the server.
# Exits with the command's status.
set -euo pipefail
runtime=$(mktemp -d)
chmod 700 "$runtime"
# The server picks a free display number itself and writes it to fd 3 once it accepts
# connections: a number chosen here from the files in /tmp could be taken meanwhile by a server
# that another run started, and the command would then run on that one.
# -noreset: the server would otherwise restart whenever its last client leaves, refusing
# the next test that connects during the restart.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 3>"$runtime/display" >/dev/null 2>&1 &
xvfb_pid=$!
# The server ends on SIGTERM with a status of its own, which is not the command's.
trap 'kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null || true; rm -rf "$runtime"' EXIT
until [ -s "$runtime/display" ] && [ "$(tail -c1 "$runtime/display" | wc -l)" -eq 1 ]; do
  kill -0 $xvfb_pid 2>/dev/null || { echo "with-display.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
status=0
DISPLAY=":$(head -n1 "$runtime/display")" XDG_RUNTIME_DIR=$runtime "$@" || status=$?
exit $status
