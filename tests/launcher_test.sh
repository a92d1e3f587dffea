#!/usr/bin/env bash
# The ocuvia-sim launcher's own options: --help, an unknown option, and
# --follow, which runs ocuvia-sim-follower beside the program with a private
# control file and ends it (and removes the file) when the program ends,
# passing the program's exit status on; a TERM to the launcher reaches the
# program.
#   launcher_test.sh LAUNCHER
set -uo pipefail
launcher=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Processes whose command line holds this text.
running() {
  local found=1 cmdline
  for cmdline in /proc/[0-9]*/cmdline; do
    if tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -Fq -- "$1"; then found=0; fi
  done
  return $found
}

out=$("$launcher" --help 2>&1)
[[ $? -eq 0 && $out == "usage: ocuvia-sim [--follow] [--] COMMAND"* ]] || fail "--help: $out"
out=$("$launcher" --frobnicate true 2>&1)
[[ $? -eq 2 && $out == *"unknown option --frobnicate"* ]] || fail "an unknown option: $out"
out=$(env -u DISPLAY "$launcher" --follow -- true 2>&1)
[[ $? -eq 2 && $out == *"needs an X display"* ]] || fail "--follow without a display: $out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program reports what it saw of the follower, then ends with status 3.
cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
echo "$OCUVIA_SIM_CONTROL" >"$1/control"
for _ in $(seq 50); do
  for cmdline in /proc/[0-9]*/cmdline; do
    if tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -Fq -- "ocuvia-sim-follower $OCUVIA_SIM_CONTROL"; then
      touch "$1/follower-seen"
      exit 3
    fi
  done
  sleep 0.1
done
exit 3
PROGRAM
chmod +x "$work/program"
env -u OCUVIA_SIM_CONTROL "$launcher" --follow -- "$work/program" "$work"
status=$?
[[ $status -eq 3 ]] || fail "--follow passed on status $status, not 3"
[[ -e "$work/follower-seen" ]] || fail "--follow: no follower beside the program"
control=$(cat "$work/control" 2>/dev/null)
[[ -n "$control" ]] || fail "--follow: no control file named"
[[ ! -e "$(dirname "$control")" ]] || fail "--follow: the private control folder is left behind"
running "ocuvia-sim-follower $control" && fail "--follow: the follower outlived the program"

# A TERM to the launcher ends the program (it would finish its files), and
# the follower with it.
cat >"$work/waiter" <<'PROGRAM'
#!/usr/bin/env bash
trap 'echo ended >"$1/ended"; exit 0' TERM
echo "$OCUVIA_SIM_CONTROL" >"$1/control-of-waiter"
echo started >"$1/started"
while true; do sleep 0.05; done
PROGRAM
chmod +x "$work/waiter"
env -u OCUVIA_SIM_CONTROL "$launcher" --follow -- "$work/waiter" "$work" &
launcher_pid=$!
for _ in $(seq 100); do [[ -e "$work/started" ]] && break; sleep 0.05; done
kill -TERM "$launcher_pid"
wait "$launcher_pid"
status=$?
[[ $status -eq 0 && -e "$work/ended" ]] || fail "TERM: launcher status $status, program ended: $([[ -e $work/ended ]] && echo yes || echo no)"
sleep 0.2
running "ocuvia-sim-follower $(cat "$work/control-of-waiter")" && fail "TERM: the follower outlived the program"

[[ $failures -eq 0 ]] && echo "launcher: all passed"
exit $((failures > 0))
