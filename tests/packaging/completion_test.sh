#!/usr/bin/env bash
# The bash completion of varnixcfg, as bash calls it: each line of the table
# is what has been typed (the last word is the one being completed, "" for a
# new one; "=" stands apart as bash splits it), and the replies expected.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
completion="$(realpath "$1")"
here="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/configs" "$work/dev/input" "$work/old.toml.d"
touch "$work/game.toml" "$work/gate.toml" "$work/-game.toml" "$work/notes.txt" "$work/configs/msx.toml" \
      "$work/dev/input/event3" "$work/dev/input/event10" "$work/dev/input/mouse0"
cd "$work"
# shellcheck source=/dev/null
source "$completion" || exit 1
_varnixcfg_input_dir="$work/dev/input"

# shellcheck source=tests/packaging/completion_check.sh
source "$here/completion_check.sh" varnixcfg _varnixcfg || exit 1

# commands and the program's options
check "examples keys read test verify write" ""
check "verify" "v"
check "--backend --device --help --setup --version" "-"
check "--backend" "--b"
# --backend's names, also after "=", after a unique prefix, before a command
check "auto device x11" --backend ""
check "device" --backend "d"
check "auto device x11" --backend "="
check "x11" --backend "=" "x"
check "auto device x11" --back ""
check "examples keys read test verify write" --backend x11 ""
check "examples keys read test verify write" --backend "=" x11 ""
# --device: the event nodes, else any path
check "$work/dev/input/event10 $work/dev/input/event3" --device ""
check "$work/dev/input/event10" --dev "$work/dev/input/event1"
check "$work/configs" --device "$work/conf"
check "examples keys read test verify write" --device "$work/dev/input/event3" ""
# a command's file: configuration files and folders, nothing else, once
check "-game.toml configs dev game.toml gate.toml old.toml.d" read ""
check "game.toml gate.toml" write "ga"
check "configs/msx.toml" verify "configs/"
check "game.toml" --backend device --device "$work/dev/input/event3" verify "gam"
check "" read game.toml "g"
check "" keys ""
check "" examples ""
# options after the command too, and its own; after "--" only files
check "--backend --device --help --no-verify --version" write "-"
check "--backend --device --help --version" verify "-"
check "auto device x11" verify --backend ""
check "game.toml gate.toml" verify --backend x11 "ga"
check "-game.toml" verify -- "-"
check "" verify -- -game.toml ""

end_of_checks
