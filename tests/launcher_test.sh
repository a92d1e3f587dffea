#!/usr/bin/env bash
# The ocuvia-sim launcher's own options: --help, an unknown option, and
# --follow, which runs ocuvia-sim-follower beside the program with a private
# control file and ends it (and removes the file) when the program ends,
# passing the program's exit status on; signals reach the program once.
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
    if { tr '\0' ' ' <"$cmdline"; } 2>/dev/null | grep -Fq -- "$1"; then found=0; fi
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
    if { tr '\0' ' ' <"$cmdline"; } 2>/dev/null | grep -Fq -- "ocuvia-sim-follower $OCUVIA_SIM_CONTROL"; then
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
# The watcher beside the program tidies up within moments of its end.
for _ in $(seq 20); do [[ -e $(dirname "$control") ]] || break; sleep 0.1; done
[[ ! -e "$(dirname "$control")" ]] || fail "--follow: the private control folder is left behind"
running "ocuvia-sim-follower $control" && fail "--follow: the follower outlived the program"

# A signal, to the launcher alone or to its whole process group (Ctrl-C in
# a terminal, a closed terminal), reaches the program once: a program that
# finishes its files on the first signal and takes the next as the end (as
# the viewer does) finishes them. The follower and the private folder go
# with it.
cat >"$work/finisher" <<'PROGRAM'
import os, pathlib, signal, sys, time
folder = pathlib.Path(sys.argv[1])
def finish(number, frame):
    for each in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(each, signal.SIG_DFL)
    time.sleep(0.3)  # finishing the files; a second signal now ends it
    (folder / "finished").write_text(signal.Signals(number).name)
    sys.exit(0)
for each in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(each, finish)
(folder / "control").write_text(os.environ["OCUVIA_SIM_CONTROL"])
(folder / "started").touch()
while True:
    time.sleep(0.05)
PROGRAM
for signal in TERM INT HUP; do
  for to in launcher group; do
    case_dir="$work/$signal-$to"
    mkdir "$case_dir"
    # A group of its own, led by the launcher.
    env -u OCUVIA_SIM_CONTROL setsid "$launcher" --follow -- /usr/bin/python3 "$work/finisher" "$case_dir" &
    launcher_pid=$!
    for _ in $(seq 100); do [[ -e "$case_dir/started" ]] && break; sleep 0.05; done
    if [[ $to == group ]]; then kill -"$signal" -- "-$launcher_pid"; else kill -"$signal" "$launcher_pid"; fi
    wait "$launcher_pid"
    status=$?
    [[ $status -eq 0 && $(cat "$case_dir/finished" 2>/dev/null) == "SIG$signal" ]] ||
      fail "$signal to the $to: status $status, files finished: $(cat "$case_dir/finished" 2>/dev/null || echo no)"
    control=$(cat "$case_dir/control" 2>/dev/null)
    for _ in $(seq 20); do [[ -e $(dirname "$control") ]] || break; sleep 0.1; done
    [[ -n "$control" && ! -e "$(dirname "$control")" ]] || fail "$signal to the $to: the private control folder is left behind"
    running "ocuvia-sim-follower $control" && fail "$signal to the $to: the follower outlived the program"
  done
done

[[ $failures -eq 0 ]] && echo "launcher: all passed"
exit $((failures > 0))
