#!/usr/bin/env bash
# A program's manual page names everything its --help offers: each option,
# each command (and each command's own options) and each exit status it
# lists, so that the page keeps up with the program.
#   man_pages_test.sh PROGRAM MAN_PAGE_SOURCE
set -uo pipefail
program="$1" page="$2"
help="$("$program" --help)" || { echo "FAIL: $program --help exited $?"; exit 1; }
# The commands, from a "Commands:" list, and each one's own --help.
commands="$(printf '%s\n' "$help" | sed -nE '/^(Sub)?[Cc]ommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')"
for command in $commands; do
  help+=$'\n'"$("$program" "$command" --help)"
done
# An option stands alone: a name such as "-game.toml" in an example is none.
options="$(printf '%s\n' "$help" | grep -oE -- '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*([ ,=]|$)' | sed -E 's/^[ ,]//; s/[ ,=]$//' | sort -u)"
[ -n "$options" ] || { echo "FAIL: no option found in $program --help"; exit 1; }
statuses="$(printf '%s\n' "$help" | sed -n '/^Exit status:/,/^$/p' | awk '$1 ~ /^[0-9]+$/ { print $1 }' | sort -un)"

missing=0
for name in $options $commands $statuses; do
  # scdoc marks them up as *--name* (or *--name*=...).
  if ! grep -qE -- "\*${name}\*" "$page"; then
    echo "FAIL: $(basename "$page") does not describe $name"
    missing=$((missing + 1))
  fi
done
[ "$missing" -eq 0 ] || exit 1
echo "$(basename "$page"): describes $(echo $options $commands) and the exit statuses $(echo $statuses)"
