#!/usr/bin/env bash
# The bash completion of varnix-emulator, as bash calls it: what has been
# typed (the last word is the one being completed, "" for a new one; "="
# stands apart as bash splits it), and the replies expected.
#   emulator_completion_test.sh COMPLETION_FILE
set -uo pipefail
completion="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
touch "$work/state" "$work/stamp.log"
cd "$work"
# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
check() {  # check "EXPECTED REPLIES" WORD...
  local expected="$1"; shift
  COMP_WORDS=(varnix-emulator "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _varnix_emulator
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')"
  got="${got% }"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: varnix-emulator $*| gave [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

check "--delay --demo --display" --d
check "--uhid --uinput --usb-gadget --usb-speed" --u
check "--image" --im
check "stamp.log state" --state ""
check "state" --state = stat
check "stamp.log" -l stam
check "full high" --usb-speed ""
check "full" --usb-gadget --usb-speed f
check "" --image ""
check "--help" --demo --he
[ "$(complete -p varnix-emulator)" = "complete -F _varnix_emulator varnix-emulator" ] || {
  echo "FAIL: not bound to varnix-emulator"
  failures=$((failures + 1))
}
exit $((failures > 0))
