#!/usr/bin/env bash
# The Windows release ZIP as a user unpacks it: the two programs, stripped,
# at its top level with README.txt, README and LICENSE beside them (and the
# example setups in examples/ where the tree has them), and the program runs.
#   windows_zip_test.sh BUILD_DIR OUT_DIR NM [WINE]
set -uo pipefail
build="$1" out="$2" nm="$3" wine="${4:-}"
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$out" >"$out.log" 2>&1 ||
  { cat "$out.log"; echo "FAIL: cpack could not make the ZIP"; exit 1; }
zips=("$out"/*.zip)
[ -f "${zips[0]}" ] || { echo "FAIL: no ZIP in $out"; exit 1; }
zip="${zips[0]}"
unpacked="$out/unpacked"
mkdir -p "$unpacked" && (cd "$unpacked" && unzip -q "$zip") || { echo "FAIL: the ZIP does not unpack"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for file in varnixcfg.exe varnix-emulator.exe README.txt README.md LICENSE examples/mame-players-1-and-2.toml; do
  [ -s "$unpacked/$file" ] || fail "$file is not at the ZIP's top level"
done
for program in varnixcfg.exe varnix-emulator.exe; do
  [ -f "$unpacked/$program" ] || continue
  "$nm" "$unpacked/$program" 2>&1 | grep -q "no symbols" || fail "$program is not stripped"
done
grep -q "^MIT License" "$unpacked/LICENSE" || fail "LICENSE is not the MIT licence"
grep -q "varnix-emulator.exe --demo" "$unpacked/README.txt" || fail "README.txt does not say how to try it"
# The example setups beside the programs, where the tree has them.
examples="$(cd "$(dirname "$0")/../.." && pwd)/data/examples"
if [ -d "$examples" ]; then
  for example in "$examples"/*; do
    [ -e "$unpacked/examples/$(basename "$example")" ] || fail "examples/$(basename "$example") is not in the ZIP"
  done
fi
if [ -n "$wine" ] && [ -f "$unpacked/varnixcfg.exe" ]; then
  version="$("$wine" "$unpacked/varnixcfg.exe" --version 2>/dev/null | tr -d '\r')"
  [[ $version == "varnixcfg "* ]] || fail "varnixcfg.exe from the ZIP does not run: '$version'"
  "$wine" "$unpacked/varnixcfg.exe" examples 2>/dev/null | tr -d '\r' | grep -q 'mame-players-1-and-2.toml$' ||
    fail "varnixcfg.exe from the ZIP does not list the examples beside it"
fi
[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$zip"): $(stat -c %s "$zip") bytes, the stripped programs at its top level with README, LICENSE and the examples"
