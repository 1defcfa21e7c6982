#!/usr/bin/env bash
# Configures a build tree with CMake when it is new or when what it was
# configured with has changed: the arguments, the compiler ($CXX) and the
# content of a toolchain file named by -DCMAKE_TOOLCHAIN_FILE=.
#   tools/configure.sh BUILD_DIR [CMAKE_ARGS...]
# A changed compiler or toolchain file starts the tree's cache afresh (CMake
# keeps a cache's first compiler and initial flags for good); changed
# arguments reconfigure it.
set -euo pipefail
build=$1
shift
toolchain=""
for arg in "$@"; do
  if [[ $arg == -DCMAKE_TOOLCHAIN_FILE=* && -f ${arg#*=} ]]; then
    toolchain=$(md5sum <"${arg#*=}" | cut -d' ' -f1)
  fi
done
fresh="CXX=${CXX:-} toolchain=$toolchain"
want="$fresh"$'\n'"$*"
stamp=$build/.configured-with
if [[ -f $build/build.ninja && -f $stamp && $(<"$stamp") == "$want" ]]; then
  exit 0
fi
if [[ -f $stamp && $(head -n1 "$stamp") != "$fresh" ]]; then
  rm -f "$build/CMakeCache.txt"
fi
cmake -S . -B "$build" "$@"
mkdir -p "$build"
printf '%s\n%s' "$fresh" "$*" >"$stamp"
