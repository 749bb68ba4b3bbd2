#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build folder, installed with
# apt-get, run from PATH on one of our documents, its menu entry and AppStream data validated,
# DjVu files opened with it by default, and removed again whatever happened. Needs root (it
# installs into the system); skipped without it, or when a vellumcraft package is installed
# already (that one is left alone).
#
#   tests/package/package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
skip() {
  echo "package: skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
if dpkg-query -W -f='${Status}' vellumcraft 2>/dev/null | grep -q 'install ok installed'; then
  skip "a vellumcraft package is installed already"
fi

work=$(mktemp -d)
installed=false
cleanup() {
  if $installed; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y vellumcraft >/dev/null 2>&1 || dpkg -r vellumcraft >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/deb") >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -n 20 "$work/cpack.log")"
deb=$(ls "$work"/deb/vellumcraft_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
# Read from what the programs and the tools they carry link: Qt, DjVuLibre, qpdf, libtiff.
for library in libqt6widgets6 libdjvulibre libqpdf libtiff6; do
  [[ "$depends" == *"$library"* ]] || fail "the package does not depend on $library: $depends"
done

installed=true
(cd "$work/deb" && DEBIAN_FRONTEND=noninteractive apt-get install -y "./$(basename "$deb")") \
  >"$work/apt.log" 2>&1 || fail "apt-get install failed: $(tail -n 20 "$work/apt.log")"

[ "$(command -v vellumcraft-convert)" = /usr/bin/vellumcraft-convert ] || fail "vellumcraft-convert is not on PATH"
[ "$(command -v vellumcraft)" = /usr/bin/vellumcraft ] || fail "vellumcraft is not on PATH"
mkdir -p "$work/out" "$work/temp"
(cd "$work" && TEMP="$work/temp" vellumcraft-convert --to "$work/out" "$source/tests/fixtures/text2.djvu") \
  >"$work/run.log" 2>&1 || fail "the installed program did not convert: $(cat "$work/run.log")"
pdftotext "$work/out/text2.pdf" - | grep -q . || fail "the PDF has no text"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" vellumcraft --version | grep -q '^vellumcraft ' ||
  fail "the window program does not start"

# The program's own files where it finds them, and the desktop's parts in their places.
for file in /usr/share/vellumcraft/Samples/"Sample Book.djvu" /usr/share/vellumcraft/x/o.cjs \
  /usr/share/vellumcraft/help.html /usr/share/icons/hicolor/48x48/apps/vellumcraft.png \
  /usr/share/icons/hicolor/scalable/apps/vellumcraft.svg /usr/share/man/man1/vellumcraft.1 \
  /usr/share/man/man1/vellumcraft-convert.1; do
  [ -f "$file" ] || fail "not installed: $file"
done
desktop-file-validate /usr/share/applications/vellumcraft.desktop || fail "the desktop file is not valid"
appstreamcli validate --no-net /usr/share/metainfo/org.vellumcraft.Vellumcraft.metainfo.xml \
  >"$work/appstream.log" 2>&1 || fail "the AppStream data is not valid: $(cat "$work/appstream.log")"

update-desktop-database /usr/share/applications
mkdir -p "$work/home/.config"
for type in image/vnd.djvu image/x-djvu; do
  opener=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" xdg-mime query default "$type")
  [ "$opener" = vellumcraft.desktop ] || fail "$type opens with '$opener', not vellumcraft.desktop"
done
echo "package: $(basename "$deb") installs, converts from PATH and opens DjVu files"
