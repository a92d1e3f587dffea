#!/usr/bin/env bash
# Preview plus recording of the virtual camera (640x480 at 60 frames per
# second) for SECONDS: once through libOcuvia ("ocuvia-cli record" with the
# virtual tracker and camera), once as the same pipeline run by
# gst-launch-1.0. For each run it prints the frames in the file, whether the
# camera's frame stamps run 0, 1, 2 ... without a gap (no frame lost), and
# the CPU seconds (user + system) the process used.
#
# Usage: bench/recording_bench.sh [BUILD_DIR] [SECONDS] [RUNS]
# Needs a display; without DISPLAY it runs itself under xvfb-run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-10}
runs=${3:-3}
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$0" "$build" "$seconds" "$runs"
fi
cmake --build "$build" --target ocuvia-cli ocuvia-sim gstocuviavirtualcam >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH="$build/sim/gst-plugins" GST_REGISTRY="$work/registry.bin"
export XDG_RUNTIME_DIR="$work"
chmod 700 "$work"
gst-inspect-1.0 ocuviavirtualcamsrc >/dev/null  # builds the registry outside the timings

# Frame stamps: 32 blocks of 8x8 pixels in the bottom-left corner, bit 31
# first, white for 1. Prints: frames, first stamp, last stamp, gaps.
stamps() {
  ffmpeg -v error -i "$1" -vf "crop=256:8:0:472" -f rawvideo -pix_fmt gray - | python3 -c '
import sys
data = sys.stdin.buffer.read()
frames = [data[i:i + 2048] for i in range(0, len(data) - 2047, 2048)]
def stamp(f):
    value = 0
    for block in range(32):
        total = sum(f[row * 256 + block * 8 + col] for row in range(2, 6) for col in range(2, 6))
        value = value * 2 + (1 if total >= 128 * 16 else 0)
    return value
s = [stamp(f) for f in frames]
gaps = sum(1 for a, b in zip(s, s[1:]) if b != a + 1)
print(len(s), s[0] if s else "-", s[-1] if s else "-", gaps)'
}

measure() {  # label, file, command...
  local label=$1 file=$2
  shift 2
  local TIMEFORMAT='%U %S %R'
  local times
  times=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  read -r user sys real <<<"$times"
  read -r frames first last gaps < <(stamps "$file")
  printf '%-12s frames %5s  stamps %s..%s  gaps %s  cpu %6.2f s  wall %6.2f s\n' \
    "$label" "$frames" "$first" "$last" "$gaps" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$real"
}

pipeline_file="$work/gst-launch.avi"
for run in $(seq "$runs"); do
  measure libOcuvia "$work/library.avi" \
    "$build/sim/ocuvia-sim" -- "$build/tools/ocuvia-cli" record "$work/library.avi" --seconds "$seconds"
  measure gst-launch "$pipeline_file" \
    gst-launch-1.0 -e ocuviavirtualcamsrc num-buffers=$((seconds * 60)) ! videoconvert ! tee name=videotee \
      videotee. ! queue ! glimagesink sync=false \
      videotee. ! queue ! jpegenc ! avimux ! filesink location="$pipeline_file"
done
