#!/usr/bin/env bash
# Runs the test title as a user runs a game: ostrum extracts the disc image that the build
# wrote, with the manifest beside the folder (where tamblin finds the image), then tamblin runs
# the extracted folder on the cycle clock (deterministic): in a window when a display is present
# (DISPLAY or WAYLAND_DISPLAY), otherwise headless on SDL's offscreen video driver, where the
# graphics backend draws into its own targets (the same images, none shown). ZARN_BACKEND, when
# set, chooses the backend.
# Usage: run-title.sh BUILD [tamblin options...]
#   Output folder: $ZARN_RUN_OUT, else out/title/ in the source tree: disc/, manifest.json,
#   ostrum.log, tamblin.log (the runtime's log), user/ (saves; unless ZARN_USER_DIR is set),
#   data/ (the platform layer's files; unless ZARN_DATA_DIR is set), audio.wav (the sound;
#   unless ZARN_AUDIO_WAV is set) and frames/ (captured images; unless ZARN_CAPTURE_DIR is set).
#   Prints the title's output and the stop line on stdout, then on stderr where the sound and
#   the captured images are; exits with tamblin's code (ostrum's when the extraction fails, 127
#   when the build lacks a program or the image).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: run-title.sh BUILD [tamblin options...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift

# The build records where it wrote the title's disc image.
iso=$(sed -n 's/^ZARN_TITLE_ISO:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
ostrum=$build/extractor/ostrum
tamblin=$build/host/tamblin
for f in "${iso:-disc image (ZARN_TITLE_ISO)}" "$ostrum" "$tamblin"; do
  if [ ! -f "$f" ]; then
    echo "run-title.sh: $f is missing: build the tree $build first" >&2
    exit 127
  fi
done

out=${ZARN_RUN_OUT:-$top/out/title}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export ZARN_USER_DIR=${ZARN_USER_DIR:-$out/user} ZARN_DATA_DIR=${ZARN_DATA_DIR:-$out/data}
# The sound is recorded beside whatever plays it, and a few images are captured: the title's
# first one and the game's first, middle and last frames.
export ZARN_AUDIO_WAV=${ZARN_AUDIO_WAV:-$out/audio.wav} ZARN_CAPTURE_DIR=${ZARN_CAPTURE_DIR:-$out/frames}
export ZARN_CAPTURE_FRAMES=${ZARN_CAPTURE_FRAMES:-1,2,46,91}
mkdir -p "$ZARN_CAPTURE_DIR"
# The platform layer loads Dawn even for the null backend.
if [ -z "${ZARN_DAWN_LIBRARY:-}" ] && [ -f "$top/.deps/env.sh" ]; then
  source "$top/.deps/env.sh"
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export SDL_VIDEODRIVER=offscreen
fi

# --overwrite: the folder is refreshed from the image at every run (ostrum never deletes).
code=0
"$ostrum" "$iso" "$out/disc" --overwrite --u8 files/data/pack.arc --manifest "$out/manifest.json" \
  >"$out/ostrum.log" 2>&1 || code=$?
if [ "$code" -ne 0 ]; then
  echo "run-title.sh: ostrum could not extract $iso (exit $code):" >&2
  grep '^ERROR' "$out/ostrum.log" >&2 || tail -n 5 "$out/ostrum.log" >&2
  exit "$code"
fi

# The runtime's log goes to tamblin.log; its last lines are shown when the run fails. Images
# newer than the stamp are this run's.
touch "$out/run.stamp"
"$tamblin" --disc "$out/disc" --clock cycles "$@" 2>"$out/tamblin.log" || code=$?
if [ "$code" -ne 0 ]; then
  echo "run-title.sh: tamblin exited with code $code; the last lines of $out/tamblin.log:" >&2
  tail -n 20 "$out/tamblin.log" >&2
fi
if [ -f "$ZARN_AUDIO_WAV" ]; then
  echo "run-title.sh: sound: $ZARN_AUDIO_WAV" >&2
else
  echo "run-title.sh: no sound was recorded" >&2
fi
frames=$(find "$ZARN_CAPTURE_DIR" -maxdepth 1 -name '*.png' -newer "$out/run.stamp" | sort)
if [ -n "$frames" ]; then
  echo "run-title.sh: captured images:" >&2
  echo "$frames" | sed 's/^/  /' >&2
else
  echo "run-title.sh: no images were captured (frames $ZARN_CAPTURE_FRAMES)" >&2
fi
exit "$code"
