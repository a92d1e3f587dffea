#!/bin/sh
# "ocuvia-cli record" through the ocuvia-sim launcher, as a user runs it: the
# virtual camera is found, and the file is a complete Motion-JPEG AVI whose
# header counts every frame a decoder finds in it.
# Usage: check-record.sh LAUNCHER CLI
set -eu
launcher=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$launcher" -- "$cli" record "$work/eye.avi" --seconds 1
ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_name,width,height,nb_frames,nb_read_frames \
  -of default=noprint_wrappers=1 "$work/eye.avi" >"$work/probe"
cat "$work/probe"
field() { sed -n "s/^$1=//p" "$work/probe"; }
[ "$(field codec_name)" = mjpeg ] && [ "$(field width)" = 640 ] && [ "$(field height)" = 480 ] || exit 1
# About 60 frames in a second; a busy machine may deliver fewer.
[ "$(field nb_frames)" = "$(field nb_read_frames)" ] && [ "$(field nb_read_frames)" -ge 20 ]
