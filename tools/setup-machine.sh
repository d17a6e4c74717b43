#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a Debian 12 machine.
# Idempotent: when every package is already there it says so and returns at once.
# Runs as root (CI) or through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++                 # native build
  g++-mingw-w64-x86-64                  # the Windows DLL (posix thread variant, objdump)
  wine wine64 xvfb xauth                # Windows tests in a throw-away Wine session
  googletest libgtest-dev libbenchmark-dev
  imagemagick xdotool fonts-dejavu-core # editor pictures (Segoe UI shown as DejaVu Sans) and input
  sox python3                           # demo material and renderer checks
  locales                               # a host locale with a decimal comma in the .so tests
  ardour                                # the Linux .so in a real host
  osslsigncode openssl                  # signed and unsigned test updaters
  pkg-config libsndfile1-dev            # the native renderer reads and writes every common audio format
  libcairo2-dev                         # the renderer's --plot pictures
  lv2-dev sordi lilv-utils liblilv-dev  # the LV2 bundle: headers, validators, a host for tests
  mda-lv2 calf-plugins swh-lv2          # peer transient designers, measured as black boxes
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-machine: all ${#packages[@]} packages are installed"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup-machine: run as root (missing: ${missing[*]})" >&2; exit 1; }
  sudo=(sudo)
fi
echo "setup-machine: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_options=(-q -o DPkg::Lock::Timeout=300)
"${sudo[@]}" apt-get "${apt_options[@]}" update
# Recommended packages stay on: Wine needs them for TLS and its own fonts.
"${sudo[@]}" apt-get "${apt_options[@]}" install -y "${missing[@]}" </dev/null
echo "setup-machine: done"
