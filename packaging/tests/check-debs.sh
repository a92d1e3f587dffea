#!/usr/bin/env bash
# Checks the Debian packages a build made, without touching the machine's
# installed packages: each package's files against a table, the control
# fields, that apt resolves every dependency, lintian, and the packages'
# contents unpacked into a scratch folder working from there.
#
# usage: check-debs.sh PACKAGE_DIR WORK_DIR VERSION
set -euo pipefail

packages=$(cd "$1" && pwd) work=$2 version=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Each package's files, as extended regular expressions over the paths in
# the package: every file matches a line, and every line some file.
declare -A files=(
  [libocuvia6]="usr/lib/udev/rules.d/70-ocuvia\\.rules
$lib/libOcuvia\\.so\\.6
$lib/libOcuvia\\.so\\.$version"
  [libocuvia-dev]="usr/include/ocuvia\\.h
$lib/libOcuvia\\.so
$lib/pkgconfig/ocuvia\\.pc
$lib/cmake/Ocuvia/OcuviaConfig\\.cmake
$lib/cmake/Ocuvia/OcuviaConfigVersion\\.cmake
$lib/cmake/Ocuvia/OcuviaTargets\\.cmake
$lib/cmake/Ocuvia/OcuviaTargets-[a-z]+\\.cmake"
  [ocuvia-tools]="usr/bin/ocuvia-cli
usr/share/man/man1/ocuvia-cli\\.1\\.gz"
  [ocuvia-viewer]="usr/bin/OcuviaViewer
usr/share/man/man1/OcuviaViewer\\.1\\.gz
usr/share/applications/ocuvia-viewer\\.desktop
usr/share/icons/hicolor/256x256/apps/ocuvia-viewer\\.png
usr/share/icons/hicolor/scalable/apps/ocuvia-viewer\\.svg
usr/share/metainfo/[A-Za-z0-9_.]+\\.metainfo\\.xml"
  [ocuvia-sim]="usr/bin/ocuvia-sim
usr/share/man/man1/ocuvia-sim\\.1\\.gz
$lib/ocuvia/libocuvia-sim\\.so
$lib/ocuvia/gstreamer-1\\.0/libgstocuviavirtualcam\\.so
$lib/ocuvia/ocuvia-sim-follower"
  [python3-ocuvia]="usr/lib/python3/dist-packages/ocuvia/__init__\\.py
usr/lib/python3/dist-packages/ocuvia/_install\\.py
usr/lib/python3/dist-packages/ocuvia/[a-z_]+\\.py
usr/share/doc/python3-ocuvia/examples/record_gaze\\.py
usr/share/doc/python3-ocuvia/examples/wait_for_fixation\\.py"
)
# Dependencies each package must declare, '|' between them (more may come
# from dpkg-shlibdeps); one with "(= VERSION)" must be declared exactly so.
declare -A depends=(
  [libocuvia6]="libhidapi-hidraw0|libgstreamer1.0-0|gstreamer1.0-plugins-base|gstreamer1.0-plugins-good|gstreamer1.0-gl"
  [libocuvia-dev]="libocuvia6 (= $version)"
  [ocuvia-tools]="libocuvia6 (= $version)|libzmq5"
  [ocuvia-viewer]="libocuvia6 (= $version)|qt6-qpa-plugins|libqt6widgets6|libzmq5"
  [ocuvia-sim]="libocuvia6 (= $version)|libgstreamer1.0-0|libx11-6|libxext6"
  [python3-ocuvia]="python3|python3-numpy|libocuvia6 (= $version)"
)

rm -rf "$work"
mkdir -p "$work"
shopt -s nullglob
debs=("$packages"/*.deb)
[[ ${#debs[@]} -eq ${#files[@]} ]] || fail "${#debs[@]} packages in $packages, expected ${#files[@]}"

for package in "${!files[@]}"; do
  arch=any
  [[ $package == python3-ocuvia ]] && arch=all
  candidates=("$packages/${package}_${version}_"*.deb)
  [[ ${#candidates[@]} -eq 1 ]] || fail "no single ${package}_${version} package in $packages"
  deb=${candidates[0]}
  [[ $(dpkg-deb -f "$deb" Package) == "$package" ]] || fail "$deb is not $package"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$package has version $(dpkg-deb -f "$deb" Version)"
  if [[ $arch == all ]]; then
    [[ $(dpkg-deb -f "$deb" Architecture) == all ]] || fail "$package is not Architecture: all"
  fi

  # Files: the doc folder's copyright and changelog, then the table.
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||')
  expected="usr/share/doc/$package/copyright
usr/share/doc/$package/changelog\\.gz
${files[$package]}"
  while IFS= read -r path; do
    grep -Eqx -- "$(tr '\n' '|' <<<"$expected" | sed 's/|$//')" <<<"$path" ||
      fail "$package holds $path, which it should not"
  done <<<"$listed"
  while IFS= read -r pattern; do
    grep -Eqx -- "$pattern" <<<"$listed" || fail "$package lacks a file matching $pattern"
  done <<<"$expected"

  # Declared dependencies.
  declared=$(dpkg-deb -f "$deb" Depends)
  IFS='|' read -ra wanted <<<"${depends[$package]}"
  for want in "${wanted[@]}"; do
    name=${want%% *}
    grep -Eq "(^|, )$name( |,|$)" <<<"$declared" || fail "$package does not depend on $name: $declared"
    if [[ $want == *"(= "* ]]; then
      grep -Fq "$want" <<<"$declared" || fail "$package does not depend on $want exactly: $declared"
    fi
  done
done

# The Python package's stream listens with these; nothing else needs them.
recommended=$(dpkg-deb -f "$packages"/python3-ocuvia_"${version}"_*.deb Recommends)
[[ $recommended == "python3-zmq, python3-msgpack" ]] || fail "python3-ocuvia recommends: $recommended"

# The library's shlibs file, which dpkg-shlibdeps reads for the packages
# built against it.
shlibs=$(dpkg-deb -I "$packages/libocuvia6_${version}_"*.deb shlibs) || fail "libocuvia6 has no shlibs file"
[[ $shlibs == "libOcuvia 6 libocuvia6 (>= $version)" ]] || fail "libocuvia6's shlibs file reads: $shlibs"

# apt resolves every dependency (simulated: nothing is installed).
apt-get install --simulate "${debs[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get cannot resolve the packages' dependencies"; }

# lintian: no errors, no warnings.
lintian --fail-on error,warning "${debs[@]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian finds errors or warnings"; }

# Unpacked into a scratch folder, the tools run on the packaged virtual
# tracker and the Python package loads the packaged library.
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
env -u LD_LIBRARY_PATH "$root/usr/bin/ocuvia-sim" -- "$root/usr/bin/ocuvia-cli" info >"$work/info.txt" 2>"$work/info.err" ||
  { cat "$work/info.err"; fail "the packaged ocuvia-cli does not run on the packaged virtual tracker"; }
grep -q '^model  *Halo$' "$work/info.txt" || fail "the packaged tools see no virtual tracker: $(cat "$work/info.txt")"
env -u LD_LIBRARY_PATH PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
  OCUVIA_LIBRARY="$root/$lib/libOcuvia.so.6" "$root/usr/bin/ocuvia-sim" -- /usr/bin/python3 -c "
import ocuvia
with ocuvia.Tracker() as tracker:
    print(tracker.model.name)
" >"$work/python.txt" 2>"$work/python.err" || { cat "$work/python.err"; fail "the packaged Python package does not read the packaged tracker"; }
grep -qx 'HALO' "$work/python.txt" || fail "the packaged Python package saw $(cat "$work/python.txt")"

echo "the ${#debs[@]} packages in $packages check out"
