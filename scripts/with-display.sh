#!/usr/bin/env bash
# Runs a command with a private Xvfb display and a private runtime folder, then stops the server.
set -euo pipefail
runtime=$(mktemp -d)
chmod 700 "$runtime"
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
# -noreset: the server would otherwise restart whenever its last client leaves, refusing
# the next test that connects during the restart.
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.05
done
DISPLAY=$display XDG_RUNTIME_DIR=$runtime "$@"
