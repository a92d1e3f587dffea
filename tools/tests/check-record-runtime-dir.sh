#!/bin/sh
# "ocuvia-cli record" on a display without a session (xvfb-run, ssh): with
# XDG_RUNTIME_DIR unset, missing or open to others, the recording works,
# nothing about the runtime folder reaches the terminal, and the private
# folder the command made for itself is gone afterwards.
# Usage: check-record-runtime-dir.sh LAUNCHER CLI
set -eu
launcher=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0755 "$work/open-to-others"
mkdir "$work/tmp"
failed=0
for case in unset missing open-to-others; do
  case $case in
    unset) set -- env -u XDG_RUNTIME_DIR ;;
    missing) set -- env XDG_RUNTIME_DIR="$work/no-such-folder" ;;
    open-to-others) set -- env XDG_RUNTIME_DIR="$work/open-to-others" ;;
  esac
  rm -f "$work/eye.avi"
  status=0
  "$@" TMPDIR="$work/tmp" "$launcher" -- "$cli" record "$work/eye.avi" --seconds 1 \
    >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -ne 0 ] || [ ! -s "$work/eye.avi" ]; then
    echo "$case: exit status $status, recording $(stat -c %s "$work/eye.avi" 2>/dev/null || echo missing)"
    cat "$work/err"
    failed=1
  fi
  if grep -i 'XDG_RUNTIME_DIR' "$work/err"; then
    echo "$case: the runtime folder was complained about"
    failed=1
  fi
  if [ -n "$(ls -A "$work/tmp")" ]; then
    echo "$case: left behind: $(ls -A "$work/tmp")"
    failed=1
  fi
done
exit "$failed"
