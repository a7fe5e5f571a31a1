#!/usr/bin/env bash
# The bash completion of varnix-emulator, as bash calls it: what has been
# typed (the last word is the one being completed, "" for a new one; "="
# stands apart as bash splits it), and the replies expected.
#   emulator_completion_test.sh COMPLETION_FILE
set -uo pipefail
completion="$(realpath "$1")"
here="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
touch "$work/state" "$work/stamp.log"
cd "$work"
# shellcheck source=/dev/null
source "$completion" || exit 1

# shellcheck source=tests/packaging/completion_check.sh
source "$here/completion_check.sh" varnix-emulator _varnix_emulator || exit 1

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
end_of_checks
