#!/usr/bin/env bash
# Runs a sanitized test program and runs it once more only if LeakSanitizer's
# own stop-the-world tracer crashed at exit ("Tracer caught signal"): a fault
# of the sanitizer runtime, met now and then while threads of GStreamer or Qt
# are still winding down, which comes after the program's checks have all
# passed and says nothing about them. Every other failure, leak reports
# included, stands as it is.
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Only the error stream is copied: the program's own output stays as it is
# (test discovery reads it).
{ "$@" 2>&1 1>&3 | tee "$log" >&2; } 3>&1
status=${PIPESTATUS[0]}
if ((status != 0)) && grep -q '^Tracer caught signal' "$log" &&
  grep -q 'LeakSanitizer has encountered a fatal error' "$log"; then
  echo "rerun-after-leak-tracer-crash: LeakSanitizer's tracer crashed; running once more" >&2
  "$@"
  status=$?
fi
exit "$status"
