#!/usr/bin/env bash
# Installs the Debian packages for real with apt, checks the installed
# system, then purges them and checks that nothing of theirs is left. It
# changes the machine (packages of these names already installed are purged
# first): ./test runs it only when OCUVIA_TEST_INSTALL_PACKAGES is set (CI
# sets it).
#
# usage: install-debs.sh PACKAGE_DIR WORK_DIR [CALIBRATION_TEST]
# CALIBRATION_TEST is the build's installed_calibration_test: it calibrates
# the installed viewer on the installed virtual tracker and its follower.
set -euo pipefail

packages=$(cd "$1" && pwd) work=$2
calibration_test=""
[[ -z "${3:-}" ]] || calibration_test=$(realpath "$3")
names=(libocuvia6 libocuvia-dev ocuvia-tools ocuvia-viewer ocuvia-sim python3-ocuvia)
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
# Absolute: the checks below run from inside it.
work=$(cd "$work" && pwd)
export DEBIAN_FRONTEND=noninteractive
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q " installed$"; }
purge_all() {
  local present=()
  for name in "${names[@]}"; do installed "$name" && present+=("$name"); done
  [[ ${#present[@]} -eq 0 ]] || $sudo apt-get purge -y -qq "${present[@]}"
}
# A run cut short before its purge left them installed: start clean, and
# leave the machine clean whatever happens.
for name in "${names[@]}"; do
  if installed "$name"; then
    echo "purging $name, left installed by an earlier run" >&2
    purge_all >"$work/purge-before.log" 2>&1 || { cat "$work/purge-before.log"; fail "could not purge $name first"; }
    break
  fi
done
trap 'purge_all >/dev/null 2>&1 || true' EXIT

$sudo apt-get install -y -qq "$packages"/*.deb >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install failed"; }
# What the packages put on the machine, to look for after the purge.
for name in "${names[@]}"; do dpkg -L "$name"; done | sort -u >"$work/files"

# Run from a folder of its own, with nothing from the build tree on any path.
cd "$work"
clean_env=(env -u LD_LIBRARY_PATH -u PYTHONPATH -u OCUVIA_LIBRARY -u GST_PLUGIN_PATH)

"${clean_env[@]}" ocuvia-sim -- ocuvia-cli info >info.txt 2>info.err ||
  { cat info.err; fail "ocuvia-sim -- ocuvia-cli info failed"; }
grep -q '^model  *Halo$' info.txt || fail "ocuvia-cli saw no virtual tracker: $(cat info.txt)"

"${clean_env[@]}" ocuvia-sim -- /usr/bin/python3 -c "
import ocuvia, time
with ocuvia.Tracker() as tracker:
    time.sleep(0.5)
    samples = tracker.read()
assert len(samples) > 0, 'no samples'
print(len(samples), 'samples')
" >python.txt 2>python.err || { cat python.err; fail "the installed Python package read no samples"; }

# The viewer on a private display through the installed launcher, with the
# subject's follower beside it, and a picture of the screen: the window is
# there when the picture is not one colour.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
  "$@" ocuvia-sim --follow -- OcuviaViewer >viewer.log 2>&1 &
  viewer=$!
  sleep 8
  for cmdline in /proc/[0-9]*/cmdline; do
    tr "\0" " " <"$cmdline" 2>/dev/null | grep -q "/ocuvia/ocuvia-sim-follower " && : >follower.seen
  done
  ffmpeg -loglevel error -f x11grab -video_size 1280x1024 -i "$DISPLAY" -frames:v 1 -y screen.png
  kill "$viewer"; wait "$viewer" || true
' bash "${clean_env[@]}" || fail "the viewer could not be started and pictured"
[[ -e follower.seen ]] || fail "ocuvia-sim --follow ran no installed follower beside the viewer"
"${clean_env[@]}" ocuvia-sim --help | grep -q '^usage: ocuvia-sim \[--follow\]' || fail "ocuvia-sim --help says nothing of use"
colours=$(ffmpeg -loglevel error -i screen.png -vf "scale=64:64" -f rawvideo -pix_fmt gray - | od -An -v -tu1 | tr -s ' ' '\n' | sort -u | wc -l)
[[ $colours -gt 8 ]] || fail "the screen shows no viewer window ($colours shades); the viewer said: $(cat viewer.log)"

# A whole calibration on the installed virtual tracker, the follower moving
# the subject's gaze to each target.
if [[ -n "$calibration_test" ]]; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "${clean_env[@]}" QT_QPA_PLATFORM=xcb "$calibration_test" \
    >calibration.log 2>&1 || { cat calibration.log; fail "the installed virtual tracker could not be calibrated"; }
fi

desktop-file-validate /usr/share/applications/ocuvia-viewer.desktop || fail "the installed desktop entry is not valid"
[[ -f /usr/lib/udev/rules.d/70-ocuvia.rules ]] || fail "the udev rule is not installed"

$sudo apt-get purge -y -qq "${names[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge failed"; }
left=()
while IFS= read -r path; do
  # Folders the packages share with the system stay; their own files go.
  [[ -e $path && ! -d $path ]] && left+=("$path")
done <"$work/files"
# The folders that were the packages' own go too, with anything written
# into them meanwhile (byte-compiled Python, say).
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for folder in /usr/lib/python3/dist-packages/ocuvia "/usr/lib/$multiarch/ocuvia" "/usr/lib/$multiarch/cmake/Ocuvia"; do
  [[ -e $folder ]] && left+=("$folder")
done
for name in "${names[@]}"; do
  [[ -e /usr/share/doc/$name ]] && left+=("/usr/share/doc/$name")
done
[[ ${#left[@]} -eq 0 ]] || fail "left after the purge: ${left[*]}"
for name in "${names[@]}"; do
  installed "$name" && fail "$name is still installed"
done
echo "the packages installed, worked and purged cleanly"
