#!/usr/bin/env bash
# The sanitizer builds' test launcher against stand-in programs: it runs a
# program again only when LeakSanitizer's tracer crashed after every test
# had passed, passes on one run's output, and keeps every other status.
# Usage: rerun_wrapper_test.sh WRAPPER
set -uo pipefail
wrapper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A stand-in: counts its runs; on its first run prints SUMMARY and, with
# CRASH, LeakSanitizer's tracer lines, and exits with STATUS.
cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
runs=$(($(cat "$RUNS" 2>/dev/null || echo 0) + 1))
echo "$runs" >"$RUNS"
echo "run $runs"
if ((runs == 1)); then
  [[ -n $SUMMARY ]] && echo "$SUMMARY"
  if [[ $CRASH == yes ]]; then
    echo "Tracer caught signal 11: addr=0x0 pc=0x0 sp=0x0" >&2
    echo "==1==LeakSanitizer has encountered a fatal error." >&2
  fi
  exit "$STATUS"
fi
echo "[  PASSED  ] 1 test."
PROGRAM
chmod +x "$work/program"

failed=0
# name | summary on the first run | tracer crash | first status | runs wanted | status wanted
while IFS='|' read -r name summary crash status runs wanted; do
  export RUNS="$work/runs-$name" SUMMARY="$summary" CRASH="$crash" STATUS="$status"
  "$wrapper" "$work/program" >"$work/out-$name" 2>"$work/err-$name"
  got=$?
  ran=$(cat "$RUNS")
  printed=$(grep -c '^run ' "$work/out-$name")
  if [[ $ran != "$runs" || $got != "$wanted" || $printed != 1 ]]; then
    echo "$name: ran $ran times (want $runs), status $got (want $wanted), printed $printed runs (want 1)"
    failed=1
  fi
done <<'CASES'
gtest_passed_then_tracer_crash|[  PASSED  ] 3 tests.|yes|1|2|0
qttest_passed_then_tracer_crash|Totals: 4 passed, 0 failed, 0 skipped, 0 blacklisted, 9ms|yes|1|2|0
gtest_failed_then_tracer_crash|[  FAILED  ] 1 test, listed below:|yes|1|1|1
qttest_failed_then_tracer_crash|Totals: 3 passed, 1 failed, 0 skipped, 0 blacklisted, 9ms|yes|1|1|1
unknown_output_then_tracer_crash|done|yes|1|1|1
leak_report|[  PASSED  ] 3 tests.|no|23|1|23
passed|[  PASSED  ] 3 tests.|no|0|1|0
CASES
exit "$failed"
