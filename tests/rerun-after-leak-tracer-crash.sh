#!/usr/bin/env bash
# Runs a sanitized test program and runs it once more only if LeakSanitizer's
# own stop-the-world tracer crashed at exit ("Tracer caught signal") after
# the program had reported that all its tests passed: a fault of the
# sanitizer runtime, met now and then while threads of GStreamer or Qt are
# still winding down, that says nothing about the tests. Every other
# failure, leak reports and failed tests included, stands as it is. The
# program's output is passed on once it has ended, that of the run that
# counts only.
set -uo pipefail
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

"$@" >"$out" 2>"$err"
status=$?

# GoogleTest's and QtTest's own summaries of a run with nothing failed.
all_passed() {
  { grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; } ||
    grep -Eq '^Totals: [0-9]+ passed, 0 failed' "$out"
}

if ((status != 0)) && grep -q '^Tracer caught signal' "$err" &&
  grep -q 'LeakSanitizer has encountered a fatal error' "$err" && all_passed; then
  echo "rerun-after-leak-tracer-crash: LeakSanitizer's tracer crashed after every test passed; running once more" >&2
  rm -f "$out" "$err"
  trap - EXIT
  exec "$@"
fi
cat "$out"
cat "$err" >&2
exit "$status"
