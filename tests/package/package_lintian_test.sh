#!/usr/bin/env bash
# Builds the Debian package from the build tree and runs Debian's lintian on
# it, info tags included. Any tag fails the run but those listed below, each
# with its reason; a listed tag that no longer shows is no failure.
#   package_lintian_test.sh BUILD_DIR
# Exit 77 (skipped) where lintian is not installed.
set -euo pipefail
BUILD=$1
command -v lintian >/dev/null || { echo "lintian is not installed (tools/install-deps.sh test)"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Tags we leave, and why (none today).
ALLOWED=""

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; exit 1; }
DEB=$(ls "$WORK"/pkg/*.deb)
# lintian exits 1 when it found an error tag (judged below with the others)
# and 2 when it could not check the package.
rc=0
lintian --display-info --tag-display-limit 0 "$DEB" >"$WORK/lintian.out" 2>"$WORK/lintian.err" || rc=$?
grep -v 'running with root privileges' "$WORK/lintian.err" >&2 || true
(( rc <= 1 )) || { echo "lintian could not check the package (exit $rc)"; cat "$WORK/lintian.out"; exit 1; }

left=() unexpected=()
while read -r level _pkg tag rest; do
  case $level in E:|W:|I:) ;; *) continue ;; esac
  if [[ " $ALLOWED " == *" $tag "* ]]; then left+=("$level $tag $rest"); else unexpected+=("$level $tag $rest"); fi
done <"$WORK/lintian.out"

echo "lintian on $(basename "$DEB"): ${#unexpected[@]} unexpected tags, ${#left[@]} known ones left"
(( ${#left[@]} )) && printf '  left: %s\n' "${left[@]}"
if (( ${#unexpected[@]} )); then
  printf '  unexpected: %s\n' "${unexpected[@]}"
  exit 1
fi
