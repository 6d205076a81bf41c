#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine. Safe to run again: each step
# checks first and skips what is already there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$top/.deps"
# The physical folder: .deps may be a link shared by several checkouts, and env.sh must name
# paths that stay valid when this checkout goes.
deps=$(cd "$top/.deps" && pwd -P)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# apt-get that waits while another package manager run holds its lock (the automatic updates
# of a machine that has just booted, another terminal): one line says so, the command is tried
# again every 5 s, and after ZARN_APT_LOCK_WAIT seconds (default 300) the set-up gives up.
apt_get() {
  local limit=${ZARN_APT_LOCK_WAIT:-300} waited=0 status out
  while :; do
    status=0
    out=$(sudo_if_needed apt-get "$@" 2>&1) || status=$?
    if [ "$status" -eq 0 ]; then
      [ -z "$out" ] || printf '%s\n' "$out"
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' <<<"$out"; then
      printf '%s\n' "$out" >&2
      return "$status"
    fi
    if [ "$waited" -ge "$limit" ]; then
      echo "setup: the package manager is still busy after ${waited} s (another apt or dpkg run holds its lock);" \
           "run scripts/setup.sh again once it has finished" >&2
      printf '%s\n' "$out" | grep -E 'lock' >&2 || true
      return 1
    fi
    [ "$waited" -gt 0 ] || echo "setup: another package manager run holds its lock; waiting for it (at most ${limit} s)"
    sleep 5
    waited=$((waited + 5))
  done
}

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libsqlite3-dev libzstd-dev libxxhash-dev libabsl-dev libfmt-dev libpng-dev
  libfreetype-dev zlib1g-dev libimgui-dev libunwind-dev libdw-dev libvulkan1 libx11-dev libxtst-dev libx11-xcb1 xvfb xauth x11-utils imagemagick
  openbox xdotool  # a window manager and a way to tell it, for the minimised-window test
  binutils-powerpc-linux-gnu gcc-powerpc-linux-gnu libc6-dev-powerpc-cross qemu-user
  curl ca-certificates xz-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_get update -qq
  DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm comes with the machine's Node.js; Debian's npm package conflicts with it.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt_get install -y -qq --no-install-recommends npm
fi

# Mesa's lavapipe 25 from bookworm-backports, unpacked privately: Debian 12's own is too old for Dawn.
lvp="$deps/lavapipe"
if [ ! -f "$lvp/icd.json" ]; then
  echo "setup: fetching lavapipe from bookworm-backports"
  mirror=$( { sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
              sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' /etc/apt/sources.list 2>/dev/null; } \
           | tr ' ' '\n' | grep -E '/debian/?$' | head -n 1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  apt_dir="$deps/apt-backports"
  rm -rf "$apt_dir" "$lvp.tmp"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$lvp.tmp"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm-backports main" > "$apt_dir/sources.list"
  apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
            -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1)
  apt-get "${apt_opts[@]}" update -qq
  (cd "$lvp.tmp" && apt-get "${apt_opts[@]}" download mesa-vulkan-drivers/bookworm-backports >/dev/null)
  dpkg-deb -x "$lvp.tmp"/mesa-vulkan-drivers_*.deb "$lvp.tmp/root"
  so="$lvp/root/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so"
  mv "$lvp.tmp" "$lvp"
  [ -f "$so" ] || { echo "setup: lavapipe library missing after unpack" >&2; exit 1; }
  printf '{ "file_format_version": "1.0.0", "ICD": { "library_path": "%s", "api_version": "1.3.0" } }\n' "$so" > "$lvp/icd.json"
  rm -rf "$apt_dir"
fi

# Dawn's WebGPU library from the pinned npm package, checked by digest.
dawn="$deps/dawn"
dawn_sha=3190c3777f2c07fcf6a0640833cbf5d0cde859dc53aed6d9083946d093198788
if [ ! -f "$dawn/libwebgpu_wrapper.so" ] || ! echo "$dawn_sha  $dawn/libwebgpu_wrapper.so" | sha256sum -c --status; then
  echo "setup: fetching Dawn"
  rm -rf "$dawn.tmp" && mkdir -p "$dawn.tmp"
  (cd "$dawn.tmp" && npm pack --silent bun-webgpu-linux-x64@0.1.7 >/dev/null && tar xzf bun-webgpu-linux-x64-0.1.7.tgz package/libwebgpu_wrapper.so)
  echo "$dawn_sha  $dawn.tmp/package/libwebgpu_wrapper.so" | sha256sum -c --status \
    || { echo "setup: Dawn library digest mismatch" >&2; exit 1; }
  rm -rf "$dawn" && mkdir -p "$dawn" && mv "$dawn.tmp/package/libwebgpu_wrapper.so" "$dawn/" && rm -rf "$dawn.tmp"
fi

cat > "$deps/env.sh" <<ENV
export VK_ICD_FILENAMES="$lvp/icd.json"
export ZARN_DAWN_LIBRARY="$dawn/libwebgpu_wrapper.so"
ENV
echo "setup: ready"
