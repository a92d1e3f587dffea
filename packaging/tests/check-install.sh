#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks that what lands there
# serves other programs: the library's SONAME and exports, the client and the
# viewer finding it, the udev rule, and a small program built against it
# through pkg-config and through find_package. (The Python package's install
# is checked by python/tests/check-install.sh.)
#
# usage: check-install.sh BUILD_DIR WORK_DIR C_COMPILER LIBDIR INCLUDEDIR BINDIR UDEV_RULES_DIR [CONSUMER_FLAGS]
# (LIBDIR, INCLUDEDIR, BINDIR and UDEV_RULES_DIR as configured: relative to
# the prefix or absolute; CONSUMER_FLAGS go to the consumers' compiler and
# linker.)
set -euo pipefail

build=$1 work=$2 cc=$3 libdir=$4 includedir=$5 bindir=$6 rulesdir=$7 flags=${8:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$work/prefix
# DESTDIR keeps absolute destinations (a rules directory such as
# /etc/udev/rules.d) inside the scratch tree too.
stage=$work/stage
root=$stage$prefix
installed() { if [[ $1 == /* ]]; then echo "$stage$1"; else echo "$root/$1"; fi; }

rm -rf "$work"
mkdir -p "$work"
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

lib=$(installed "$libdir")
header=$(installed "$includedir")/ocuvia.h
[[ -f $header ]] || fail "ocuvia.h not installed in $(dirname "$header")"
[[ -f $(installed "$rulesdir")/70-ocuvia.rules ]] || fail "udev rule not installed in $(installed "$rulesdir")"

# The loader finds the library by its SONAME, so the link must exist too.
soname=$(readelf -d "$lib/libOcuvia.so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[[ $soname == libOcuvia.so.6 ]] || fail "SONAME is '$soname', expected libOcuvia.so.6"
[[ -e $lib/libOcuvia.so.6 ]] || fail "$lib/libOcuvia.so.6 missing"

# Exactly the functions the header declares leave the library.
exported=$(nm -D --defined-only "$lib/libOcuvia.so" | awk '{print $NF}' | grep -Ev '^(_init|_fini)$' | sort -u)
declared=$(grep -o 'dvoOcuvia[A-Za-z0-9_]*(' "$header" | tr -d '(' | sort -u)
[[ $exported == "$declared" ]] ||
  fail "exports differ from the header's functions (< exported, > declared):
$(diff <(echo "$exported") <(echo "$declared") || true)"

# The programs find the installed library through their RPATH, wherever the
# tree lies, with nothing from the build tree on the loader's path.
"$(installed "$bindir")/ocuvia-cli" --help >/dev/null || fail "installed ocuvia-cli does not run"
# The viewer starts (no tracker here: it waits for one until stopped).
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen timeout 3 "$(installed "$bindir")/OcuviaViewer" >/dev/null 2>&1 &&
  fail "installed OcuviaViewer ended by itself"
[[ $? -eq 124 ]] || fail "installed OcuviaViewer does not start"
for program in ocuvia-cli OcuviaViewer; do
  loaded=$(env -u LD_LIBRARY_PATH ldd "$(installed "$bindir")/$program" | sed -n 's/^[[:space:]]*libOcuvia\.so\.6 => \([^ ]*\).*/\1/p')
  [[ $loaded -ef $lib/libOcuvia.so.6 ]] || fail "installed $program loads libOcuvia.so.6 from '${loaded:-nowhere}', not $lib"
done

# Consumer 1: pkg-config, with the strict C11 warnings a caller may use.
pc_flags=$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs ocuvia) ||
  fail "pkg-config does not find ocuvia in $lib/pkgconfig"
# shellcheck disable=SC2086 # word splitting of flag lists is intended
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $flags "$here/consumer.c" $pc_flags -o "$work/consumer-pkgconfig" ||
  fail "consumer does not build with: $pc_flags"
LD_LIBRARY_PATH=$lib "$work/consumer-pkgconfig" || fail "pkg-config consumer failed"

# Consumer 2: find_package. The registries are off so only the scratch
# install can satisfy it.
consumer=$work/consumer-cmake
cmake -S "$here/cmake-consumer" -B "$consumer" -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
  >"$work/consumer-configure.log" 2>&1 ||
  { cat "$work/consumer-configure.log"; fail "find_package(Ocuvia) consumer does not configure"; }
found=$(sed -n 's/^Ocuvia_DIR:PATH=//p' "$consumer/CMakeCache.txt")
[[ $found == "$root"/* ]] || fail "find_package(Ocuvia) found $found, not the scratch install"
cmake --build "$consumer" >"$work/consumer-build.log" 2>&1 ||
  { cat "$work/consumer-build.log"; fail "find_package(Ocuvia) consumer does not build"; }
"$consumer/consumer" || fail "find_package consumer failed"

echo "install in $root serves pkg-config and find_package consumers"
