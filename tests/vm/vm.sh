#!/usr/bin/env bash
# The virtual machine of the kernel tests: Debian's own kernel under qemu
# (software emulation, no KVM needed), a busybox initramfs with the input
# and 9p modules, the host's root filesystem read-only over 9p, so the VM
# runs the build tree's programs with the host's libraries, and one
# writable folder for what a run leaves.
#
#   vm.sh prepare CACHE          fetch and unpack the kernel, make the initramfs
#   vm.sh run CACHE OUT CMD...   boot, run CMD (as root, in the host's tree,
#                                from OUT), power off; exits with CMD's status
#
# CACHE keeps what prepare makes (in the build folder); OUT gets CMD's
# output (OUT/console.log the VM's own). Exit 77: no VM can run here, with
# the reason on standard error.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
skip() { echo "SKIPPED: $*" >&2; exit 77; }

# The modules the tests need; modprobe brings in what they depend on. bochs
# drives the virtual display of an X server's VM; the last four make a USB
# gadget on the dummy USB controller (a host and a device controller in one
# kernel), which the VM's own usbhid then drives.
modules=(evdev uinput uhid hid-generic usbhid 9p 9pnet_virtio virtio_pci bochs configfs dummy_hcd libcomposite usb_f_hid)

prepare() {
  local cache="$1"
  mkdir -p "$cache"
  cache="$(cd "$cache" && pwd)"
  exec 9>"$cache/.lock"
  flock 9  # tests of several groups start at once: one prepares
  # What the initramfs is made of; a change makes it anew.
  local key
  key="$( (cat "$here/vm-init" "${BASH_SOURCE[0]}"; printf '%s\n' "${modules[@]}") | sha256sum | cut -c1-16)"
  [ "$(cat "$cache/ready" 2>/dev/null)" = "$key" ] && return 0
  command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (package qemu-system-x86)"
  [ -x /bin/busybox ] || skip "/bin/busybox is not there (package busybox-static)"
  rm -f "$cache/ready"

  # Debian 12's kernel of the day: the package that linux-image-amd64 names,
  # fetched once (kept as the .deb), never installed.
  if ! ls "$cache"/linux-image-*.deb >/dev/null 2>&1; then
    local package
    package="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
    if [ -z "$package" ]; then
      apt-get update -qq >/dev/null 2>&1 || true
      package="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')"
    fi
    [ -n "$package" ] || skip "apt knows no linux-image-amd64 (apt-get update?)"
    (cd "$cache" && apt-get download -qq "$package" >/dev/null 2>&1) \
      || (apt-get update -qq >/dev/null 2>&1 && cd "$cache" && apt-get download -qq "$package" >/dev/null 2>&1) \
      || skip "cannot fetch $package with apt-get download"
  fi
  local work="$cache/work"
  rm -rf "$work"; mkdir -p "$work"
  dpkg-deb -x "$cache"/linux-image-*.deb "$work/root"
  local version
  version="$(ls "$work/root/lib/modules")"

  # An uncompressed vmlinux boots straight into the kernel (PVH entry, the
  # Xen note of type 18), skipping the decompression that software emulation
  # makes slow. The bzImage boots too, only slower.
  local bz="$work/root/boot/vmlinuz-$version" offset
  offset="$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$bz" | head -1 | cut -d: -f1 || true)"
  [ -n "$offset" ] && tail -c +$((offset + 1)) "$bz" | xz -dc >"$cache/vmlinux" 2>/dev/null || true
  readelf -n "$cache/vmlinux" 2>/dev/null | grep -q "note type: (0x00000012)" || cp "$bz" "$cache/vmlinux"

  # The initramfs: busybox, the modules with what they depend on, /init.
  local initrd="$work/initrd" src="$work/root/lib/modules/$version" m path
  mkdir -p "$initrd"/{bin,dev,proc,sys,host}
  cp /bin/busybox "$initrd/bin/busybox"
  cp "$here/vm-init" "$initrd/init"
  chmod +x "$initrd/init"
  /bin/busybox depmod -b "$work/root" "$version"
  local all=() seen=" "
  add() {  # a module after everything it needs (modules.dep: "path: deps")
    local p="$1" d
    case "$seen" in *" $p "*) return ;; esac
    seen="$seen$p "
    for d in $(awk -v p="$p:" '$1 == p { $1 = ""; print }' "$src/modules.dep"); do add "$d"; done
    all+=("$p")
  }
  for m in "${modules[@]}"; do
    path="$(find "$src/kernel" -name "$m.ko" -o -name "${m//-/_}.ko" | head -1)"
    [ -n "$path" ] || { echo "vm.sh: module $m is not in the kernel package" >&2; exit 1; }
    add "${path#"$src/"}"
  done
  for m in "${all[@]}"; do
    mkdir -p "$initrd/lib/modules/$version/$(dirname "$m")"
    cp "$src/$m" "$initrd/lib/modules/$version/$m"
  done
  cp "$src"/modules.builtin "$src"/modules.builtin.modinfo "$initrd/lib/modules/$version/" 2>/dev/null || true
  /bin/busybox depmod -b "$initrd" "$version"
  printf '%s\n' "${modules[@]}" >"$initrd/modules"
  (cd "$initrd" && find . | /bin/busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$cache/initrd.gz")
  rm -rf "$work"
  echo "$key" >"$cache/ready"
}

# Answers the VM's requests for a picture of its display through qemu's
# monitor (its prompt read, the command sent, the prompt read again), until
# it is ended.
serve_screendumps() {
  local socket="$1" out="$2" name
  while :; do
    if [ -f "$out/screendump.request" ] && [ -S "$socket" ]; then
      name="$(cat "$out/screendump.request")"
      rm -f "$out/screendump.request"
      python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
def prompt():
    data = b""
    while not data.endswith(b"(qemu) "):
        chunk = s.recv(4096)
        if not chunk:
            sys.exit(1)
        data += chunk
prompt()
s.sendall(b"screendump " + sys.argv[2].encode() + b"\n")
prompt()
' "$socket" "$out/$name.part" && mv "$out/$name.part" "$out/$name"
    fi
    sleep 0.05
  done
}

run() {
  local cache="$1" out="$2"
  shift 2
  prepare "$cache"
  exec 9>&-
  mkdir -p "$out"
  out="$(cd "$out" && pwd)"
  # A program named by a relative path is found from here, not from OUT.
  if [[ "$1" == */* && -e "$1" ]]; then
    set -- "$(realpath "$1")" "${@:2}"
  fi
  rm -f "$out/status" "$out/output" "$out/console.log"
  # The trees the VM must see at their own paths even where its own /tmp or
  # /run hide them: the sources beside this script and the build folder
  # that holds CACHE.
  local trees=()
  trees+=("varnix.tree=$(cd "$here/../.." && pwd)" "varnix.tree=$(cd "$cache/.." && pwd)")
  {
    printf 'cd %q\n' "$out"
    printf '%q ' "$@"
    printf '\n'
  } >"$out/command"
  # One CPU: under software emulation each emulated CPU is a thread of the
  # host, and on a loaded host one of two can stall for milliseconds while
  # the other runs on, which no real machine does (a work queue item queued
  # on the stalled one waits that long). On one CPU the kernel's work runs
  # whenever the programs sleep, as on real hardware; and a raised priority
  # (where allowed: as root) keeps a busy host from stalling that one.
  # VARNIX_VM_GRAPHICS set: a virtual display (bochs), for an X server or a
  # desktop; a value other than 1 adds the display's options (a desktop's
  # groups ask for a modest mode and more video memory, which its
  # double-buffered outputs need). VARNIX_VM_MEMORY: the VM's memory in MiB.
  local graphics=()
  case "${VARNIX_VM_GRAPHICS:-}" in
    "") ;;
    1) graphics=(-device bochs-display) ;;
    *) graphics=(-device "bochs-display,$VARNIX_VM_GRAPHICS") ;;
  esac
  # With a display, qemu's monitor takes pictures of it: the VM asks for one
  # by writing a name into OUT/screendump.request, and finds the picture
  # (PPM) as OUT/NAME once complete.
  local monitor=() screens="" server=""
  if [ ${#graphics[@]} -gt 0 ]; then
    screens="$(mktemp -d)"
    monitor=(-monitor "unix:$screens/monitor,server,nowait")
    rm -f "$out/screendump.request"
    serve_screendumps "$screens/monitor" "$out" &
    server=$!
  fi
  local status=0
  nice -n -10 timeout --foreground "${VARNIX_VM_TIMEOUT:-1200}" qemu-system-x86_64 "${monitor[@]}" \
    -accel tcg -cpu max -smp 1 -m "${VARNIX_VM_MEMORY:-1536}" -machine pc \
    -nodefaults -no-user-config -display none -vga none "${graphics[@]}" -no-reboot \
    -chardev file,id=console,path="$out/console.log" -serial chardev:console \
    -kernel "$cache/vmlinux" -initrd "$cache/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 i8042.nokbd i8042.noaux varnix.out=$out ${trees[*]}" \
    -fsdev local,id=host,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=host,mount_tag=host \
    -fsdev local,id=out,path="$out",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=out,mount_tag=out \
    </dev/null || status=$?
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    rm -rf "$screens"
  fi
  [ -f "$out/output" ] && cat "$out/output"
  if [ ! -f "$out/status" ]; then
    echo "vm.sh: the VM ended without a status (qemu exit $status); its console:" >&2
    tail -n 40 "$out/console.log" >&2 || true
    exit 1
  fi
  exit "$(cat "$out/status")"
}

case "${1:-}" in
  prepare) shift; prepare "$@" ;;
  run) shift; run "$@" ;;
  *) echo "usage: vm.sh prepare CACHE | vm.sh run CACHE OUT CMD..." >&2; exit 2 ;;
esac
