#!/usr/bin/env bash
# Checks the viewer's desktop entry and icons: the entry is valid, and an
# install puts it, the icons under the name it gives, and the program it
# starts where a desktop finds them.
#
# usage: check-desktop-entry.sh BUILD_DIR WORK_DIR DATADIR BINDIR
# (DATADIR and BINDIR as configured: relative to the prefix or absolute.)
set -euo pipefail

build=$1 work=$2 datadir=$3 bindir=$4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$work/prefix
stage=$work/stage
installed() { if [[ $1 == /* ]]; then echo "$stage$1"; else echo "$stage$prefix/$1"; fi; }

rm -rf "$work"
mkdir -p "$work"
# The viewer's component only: naming it gives this install a manifest of
# its own in the build tree, apart from check-install.sh's, which may be
# installing at the same time.
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --component viewer >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

share=$(installed "$datadir")
entry=$share/applications/ocuvia-viewer.desktop
[[ -f $entry ]] || fail "desktop entry not installed in $(dirname "$entry")"
# Hints too: one about a missing main category means a menu without it.
if ! findings=$(desktop-file-validate "$entry" 2>&1) || [[ -n $findings ]]; then
  fail "desktop entry: $findings"
fi

key() { sed -n "s/^$1=//p" "$entry"; }
icon=$(key Icon)
program=$(key Exec)
[[ -n $icon && $icon != */* ]] || fail "Icon '$icon' is not an icon theme name"
[[ -x $(installed "$bindir")/$program ]] || fail "Exec '$program' is not installed in $(installed "$bindir")"

svg=$share/icons/hicolor/scalable/apps/$icon.svg
png=$share/icons/hicolor/256x256/apps/$icon.png
[[ -f $svg ]] || fail "$icon.svg not installed in $(dirname "$svg")"
[[ -f $png ]] || fail "$icon.png not installed in $(dirname "$png")"
# The size directory must tell the truth: width and height from the IHDR.
size=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')
[[ $size == 256x256 ]] || fail "$icon.png is $size, installed as 256x256"
# An independent renderer (librsvg, through ffmpeg) draws the SVG.
ffmpeg -hide_banner -loglevel error -i "$svg" -frames:v 1 -f null - || fail "$icon.svg does not render"

echo "desktop entry, icons and program installed in $stage$prefix"
