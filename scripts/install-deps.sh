#!/usr/bin/env bash
# Installs every Debian package Vellumcraft needs to build, run and test.
# Idempotent; run as root (or through sudo) on Debian 12.
set -euo pipefail

packages=(
  # build
  cmake g++ pkg-config ninja-build clang clang-format clang-tidy
  # window, widgets, settings, processes
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # decoding and TIFF writing
  libdjvulibre-dev libtiff-dev libjpeg62-turbo-dev libdeflate-dev zlib1g-dev
  # the second tool of every job
  libtiff-tools
  # tests: unit tests, PDF checks in three readers, fixtures, a real X server
  libgtest-dev libgmock-dev poppler-utils mupdf-tools ghostscript qpdf libqpdf-dev djvulibre-bin
  xvfb xdotool xclip x11-utils imagemagick fonts-liberation fonts-dejavu-core
  # sanitizers and fuzzing with clang
  libclang-rt-14-dev
  # benchmarks
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
