# The checks the Windows scenarios share (sourced): fail counts and says a
# failure, check_eq compares what came with what was expected.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check_eq() {  # what, expected, actual
  if [[ "$2" == "$3" ]]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}
