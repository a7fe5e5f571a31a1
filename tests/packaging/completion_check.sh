# What the completion tests share, sourced after the completion file with
# the program's name and its completion function: check asks the function
# for its replies as bash calls it, and end_of_checks ends the test by how
# many cases failed.
#   source completion_check.sh PROGRAM FUNCTION
# shellcheck shell=bash

completion_program="$1"
completion_function="$2"
failures=0
check() {  # check "EXPECTED REPLIES" WORD...
  local expected="$1"; shift
  COMP_WORDS=("$completion_program" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$completion_function"
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')"
  got="${got% }"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $completion_program $*| gave [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

end_of_checks() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures completion case(s) failed"
    exit 1
  fi
  echo "$completion_program completion: every case gave what was expected"
  exit 0
}
