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
  libdjvulibre-dev libtiff-dev libjpeg62-turbo-dev libdeflate-dev zlib1g-dev libopenjp2-7-dev
  # reading the text of pages that have none (the tests read English and Czech)
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-ces
  # the second tool of every job
  libtiff-tools
  # tests: unit tests, PDF checks in three readers, fixtures, a real X server
  libgtest-dev libgmock-dev poppler-utils mupdf-tools ghostscript qpdf libqpdf-dev djvulibre-bin
  xvfb xdotool xclip x11-utils imagemagick fonts-liberation fonts-dejavu-core
  # the Slurm recipe's test: a one-node cluster on this machine
  slurm-wlm munge
  # sanitizers and fuzzing with clang
  libclang-rt-14-dev
  # the Debian package and the desktop's parts: building, checking and opening files with it
  dpkg-dev file desktop-file-utils appstream xdg-utils librsvg2-bin
  # benchmarks
  python3
)

# The fourth PDF reader of the tests, pdf.js, runs on Node.js (20.16 or later) with packages from
# the npm registry; a machine that has Node.js and npm from elsewhere keeps them.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every Debian package is installed"
else
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# pdf.js and its canvas, at the versions of the lock file, for the tests that draw our PDFs in
# it; installed again only when the lock file changed.
pdfjs="$(cd "$(dirname "$0")/.." && pwd)/tests/pdfjs"
if ! cmp -s "$pdfjs/package-lock.json" "$pdfjs/node_modules/.package-lock.json.installed"; then
  (cd "$pdfjs" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$pdfjs/package-lock.json" "$pdfjs/node_modules/.package-lock.json.installed"
fi
