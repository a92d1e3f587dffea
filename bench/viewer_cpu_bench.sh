#!/usr/bin/env bash
# The whole viewer's CPU with the virtual tracker at 2000 reports a second
# and the camera preview showing, beside gst-launch-1.0 running the same
# preview pipeline alone (virtual camera ! videoconvert ! tee ! queue !
# glimagesink sync=false, 640x480 grey at 60 frames a second as the camera
# fixates it). Both run under the virtual tracker's launcher on the same X
# display, each for SECONDS and stopped with SIGINT, one after the other,
# RUNS times in turn. Each is timed as a whole process with GNU time.
# Software GL's cost grows with the window drawn into, so gst-launch's
# window is sized with xdotool to the viewer's video panel as found in the
# first run (both sinks name their window "OpenGL renderer").
#
# Prints for each run the user + system CPU seconds of each and what the
# viewer adds on top of the camera as a percentage of one core
# ((viewer - camera) / SECONDS), then the medians.
#
# Usage: bench/viewer_cpu_bench.sh [BUILD_DIR] [SECONDS] [RUNS]
# Needs a display; without DISPLAY it runs itself under xvfb-run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
seconds=${2:-20}
runs=${3:-3}
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$0" "$build" "$seconds" "$runs"
fi
cmake --build "$build" --target OcuviaViewer ocuvia-sim gstocuviavirtualcam >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
# A registry of our own, and the runtime folder Mesa's GL wants.
export GST_REGISTRY="$work/registry.bin" XDG_RUNTIME_DIR="$work"
export OCUVIA_SIM_RATE=2000
sim=("$build/sim/ocuvia-sim" --)
# Builds the registry outside the timings.
"${sim[@]}" gst-inspect-1.0 ocuviavirtualcamsrc >/dev/null

viewer=(env QT_QPA_PLATFORM=xcb "${sim[@]}" "$build/viewer/OcuviaViewer")
camera=("${sim[@]}" gst-launch-1.0 ocuviavirtualcamsrc ! videoconvert ! tee name=videotee
        videotee. ! queue ! glimagesink sync=false)

gl_window="OpenGL renderer"
size=""

# Runs a command for SECONDS; prints its user + system CPU seconds. Beside
# it, xdotool notes the size of the preview's window (the viewer's first
# run) or gives gst-launch's window that size, and notes it again.
cpu_of() {  # log, command...
  local log=$1
  shift
  local sizing=()
  [[ -n "$size" ]] && sizing=(windowsize %@ "${size%x*}" "${size#*x}" sleep 1)
  # The pauses let the sink settle its window first.
  timeout 30 xdotool search --sync --name "$gl_window" sleep 1 "${sizing[@]}" getwindowgeometry --shell \
    >"$work/geometry" 2>/dev/null &
  local helper=$!
  /usr/bin/time -f '%U %S' -o "$work/time" timeout -s INT "$seconds" "$@" >"$log" 2>&1 || true
  kill "$helper" 2>/dev/null || true
  wait "$helper" 2>/dev/null || true
  # GNU time puts a line about the exit status first.
  awk 'END { printf "%.2f\n", $1 + $2 }' "$work/time"
}

# WIDTHxHEIGHT of the window xdotool last noted.
noted_size() { awk -F= '/^WIDTH/ { w = $2 } /^HEIGHT/ { h = $2 } END { if (w && h) print w "x" h }' "$work/geometry"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-4s %12s %12s %14s\n' run "viewer cpu" "camera cpu" "added (% core)"
for run in $(seq "$runs"); do
  v=$(cpu_of "$work/viewer.log" "${viewer[@]}")
  [[ -z "$size" ]] && size=$(noted_size)
  if grep -q "Unable to set the pipeline" "$work/viewer.log"; then
    echo "run $run: the viewer's preview did not start" >&2
  fi
  c=$(cpu_of "$work/camera.log" "${camera[@]}")
  camera_size=$(noted_size)
  if ! grep -q "PLAYING" "$work/camera.log"; then
    echo "run $run: gst-launch-1.0 did not play:" >&2
    cat "$work/camera.log" >&2
  fi
  added=$(awk -v v="$v" -v c="$c" -v s="$seconds" 'BEGIN { printf "%.1f", (v - c) / s * 100 }')
  printf '%-4s %10s s %10s s %14s\n' "$run" "$v" "$c" "$added"
  echo "$v" >>"$work/viewer.all"
  echo "$c" >>"$work/camera.all"
  echo "$added" >>"$work/added.all"
done
printf '%-4s %10s s %10s s %14s\n' median "$(median <"$work/viewer.all")" "$(median <"$work/camera.all")" \
  "$(median <"$work/added.all")"
echo "preview windows: the viewer's ${size:-not found}, gst-launch's ${camera_size:-not found} (last run)"
