#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks that Debian's python3
# imports the installed package and that it loads the installed library by
# itself (OCUVIA_LIBRARY unset, the prefix unknown to the dynamic loader).
# usage: check-install.sh BUILD_DIR WORK_DIR PYTHON
set -euo pipefail
build=$1 work=$2 python=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
# Where python3 looks for this prefix's packages, as the install works out.
pydir=$("$python" "$here/../package_dir.py" "$prefix")
package=$pydir/ocuvia
for file in __init__.py _tracker.py _clock.py _library.py validation.py _install.py; do
  [[ -f $package/$file ]] || fail "$file not installed in $package"
done
unset OCUVIA_LIBRARY
PYTHONPATH=$pydir "$python" - "$prefix" <<'PY' || fail "the installed package does not work"
import sys
import ocuvia
library = ocuvia.library()
assert library._name.startswith(sys.argv[1]), library._name
assert library.dvoOcuviaGetLibVersion() == 6
assert ocuvia.SAMPLE_DTYPE.itemsize == 152
print("installed package loads", library._name)
PY
