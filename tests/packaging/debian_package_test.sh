#!/usr/bin/env bash
# The Debian package as a user and a distribution get it.
#   debian_package_test.sh build BUILD_DIR OUT_DIR   makes the package from the build tree into OUT_DIR
#   debian_package_test.sh contents OUT_DIR          what it installs, and how its programs are built
#   debian_package_test.sh lintian OUT_DIR           lintian finds no error and no warning (77: no lintian)
set -uo pipefail
mode="$1"

package() {
  local debs=("$1"/*.deb)
  [ -f "${debs[0]}" ] || { echo "FAIL: no package in $1" >&2; exit 1; }
  echo "${debs[0]}"
}

case "$mode" in
  build)
    rm -rf "$3"
    cpack --config "$2/CPackConfig.cmake" -G DEB -B "$3" || { echo "FAIL: cpack could not make the package"; exit 1; }
    package "$3" >/dev/null
    ;;

  contents)
    deb="$(package "$2")"
    root="$(mktemp -d)"
    trap 'rm -rf "$root"' EXIT
    dpkg-deb -x "$deb" "$root" || exit 1
    failures=0
    fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

    for file in usr/bin/varnixcfg usr/bin/varnix-emulator \
                usr/share/man/man1/varnixcfg.1.gz usr/share/man/man1/varnix-emulator.1.gz \
                usr/share/bash-completion/completions/varnixcfg \
                usr/share/bash-completion/completions/varnix-emulator \
                usr/share/applications/io.github.varnixcfg.varnixcfg.desktop \
                usr/share/metainfo/io.github.varnixcfg.varnixcfg.metainfo.xml \
                usr/share/icons/hicolor/scalable/apps/varnixcfg.svg \
                usr/share/doc/varnixcfg/copyright usr/share/doc/varnixcfg/changelog.gz \
                usr/share/doc/varnixcfg/README.md usr/share/doc/varnixcfg/docs/command-line.md \
                usr/share/varnixcfg/examples/mame-players-1-and-2.toml; do
      [ -s "$root/$file" ] || fail "$file is not in the package"
    done
    for size in 16 24 32 48 64 128 256; do
      [ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/varnixcfg.png" ] || fail "the ${size}x${size} icon is not in the package"
    done
    # The desktop entry names the icon installed, the metadata the entry.
    grep -qx "Icon=varnixcfg" "$root/usr/share/applications/io.github.varnixcfg.varnixcfg.desktop" ||
      fail "the desktop entry does not name the icon varnixcfg"
    grep -q "<launchable type=\"desktop-id\">io.github.varnixcfg.varnixcfg.desktop</launchable>" \
      "$root/usr/share/metainfo/io.github.varnixcfg.varnixcfg.metainfo.xml" ||
      fail "the AppStream metadata does not launch the desktop entry"
    head -1 "$root/usr/share/doc/varnixcfg/copyright" |
      grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
      fail "the copyright file is not in the machine-readable format"
    grep -qx "License: Expat" "$root/usr/share/doc/varnixcfg/copyright" || fail "the copyright file names no MIT (Expat) licence"
    # A new version is named in the changelog and in the metadata's releases too.
    version="$(dpkg-deb -f "$deb" Version)"
    zcat "$root/usr/share/doc/varnixcfg/changelog.gz" | head -1 |
      grep -q "^varnixcfg ($version) " || fail "the changelog's first entry is not version $version"
    grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/io.github.varnixcfg.varnixcfg.metainfo.xml" ||
      fail "the AppStream metadata lists no release $version"

    # Stripped, and hardened as a distribution builds: PIE, full RELRO
    # (bind-now), stack protection and fortified libc calls.
    for program in varnixcfg varnix-emulator; do
      binary="$root/usr/bin/$program"
      [ -f "$binary" ] || continue
      readelf -SW "$binary" | grep -qE '\.symtab|\.debug_|\.comment' && fail "$program is not stripped"
      readelf -hW "$binary" | grep -q "Type: *DYN" || fail "$program is not position-independent"
      readelf -lW "$binary" | grep -q "GNU_RELRO" || fail "$program has no RELRO segment"
      readelf -dW "$binary" | grep -qE "FLAGS.*(BIND_NOW|NOW)" || fail "$program is not linked with bind-now"
      symbols="$(readelf --dyn-syms -W "$binary")"
      grep -q "__stack_chk_fail" <<<"$symbols" || fail "$program has no stack protection"
      grep -qE "__[a-z]+_chk" <<<"$symbols" || fail "$program has no fortified libc call"
    done
    [ "$failures" -eq 0 ] || exit 1
    echo "$(basename "$deb"): every file in place, the programs stripped and hardened"
    ;;

  lintian)
    command -v lintian >/dev/null || { echo "lintian is not installed (Debian: lintian)"; exit 77; }
    deb="$(package "$2")"
    lintian --fail-on error,warning "$deb" 2>&1 | grep -v "running with root privileges is not recommended"
    status=${PIPESTATUS[0]}
    [ "$status" -eq 0 ] || { echo "FAIL: lintian found errors or warnings in $(basename "$deb")"; exit 1; }
    echo "$(basename "$deb"): lintian finds no error and no warning"
    ;;

  *)
    echo "usage: $0 build BUILD_DIR OUT_DIR | contents OUT_DIR | lintian OUT_DIR" >&2
    exit 2
    ;;
esac
