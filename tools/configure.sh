#!/usr/bin/env bash
# Configures a build tree with CMake when it is new or when what it was
# configured with has changed: the arguments and the compiler ($CXX).
#   tools/configure.sh BUILD_DIR [CMAKE_ARGS...]
# A changed compiler starts the tree's cache afresh (CMake keeps the first
# compiler of a cache for good); changed arguments reconfigure it.
set -euo pipefail
build=$1
shift
want="CXX=${CXX:-} $*"
stamp=$build/.configured-with
if [[ -f $build/build.ninja && -f $stamp && $(<"$stamp") == "$want" ]]; then
  exit 0
fi
if [[ -f $stamp && $(head -c 200 "$stamp" | sed 's/ .*//') != "CXX=${CXX:-}" ]]; then
  rm -f "$build/CMakeCache.txt"
fi
cmake -S . -B "$build" "$@"
mkdir -p "$build"
printf '%s' "$want" >"$stamp"
