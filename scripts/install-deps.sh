#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with.
# Idempotent: when everything is present it returns at once.
set -euo pipefail

PKGS=(
  # build
  cmake ninja-build ccache pkg-config g++ git
  # a faster linker (CMake falls back to lld or the default linker without it)
  mold
  # Qt
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-multimedia-dev qt6-translations-l10n libgl-dev
  # the media plug-in the program plays its videos with (FFmpeg backend)
  libqt6multimedia6
  # pictures
  libopenimageio-dev openimageio-tools libexiv2-dev liblcms2-dev liblensfun-data-v1
  # video
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  # numerics and parallelism
  libeigen3-dev libopenblas-dev liblapacke-dev libtbb-dev libboost-dev libmaxflow-dev liblzo2-dev
  libopencv-core-dev libopencv-imgproc-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  # the window test that starts the program as a user does, and screenshots of it
  xdotool imagemagick
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
