#!/usr/bin/env python3
"""Draws the program's icon, a joystick, and writes it as a Windows .ico with
images of 16, 24, 32 and 48 pixels square in 32-bit colour (BGRA bitmaps with
an alpha channel). Needs nothing but Python 3.

    python3 make_icon.py varnixcfg.ico
"""
import math
import struct
import sys

SIZES = (16, 24, 32, 48)
SUPERSAMPLE = 4  # samples per pixel along each axis, for smooth edges


def inside_round_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def shade(colour, factor):
    return tuple(min(255, int(c * factor)) for c in colour)


def sample(x, y):
    """Colour (r, g, b) or None at a point of the unit square (y down)."""
    # The ball at the top of the stick, lit from the upper left.
    bx, by, br = 0.50, 0.24, 0.17
    d = math.hypot(x - bx, y - by)
    if d <= br:
        light = math.hypot(x - (bx - 0.06), y - (by - 0.06)) / br
        return shade((220, 30, 30), 1.25 - 0.55 * light)
    # The stick.
    if abs(x - 0.50) <= 0.05 and by <= y <= 0.74:
        return shade((70, 70, 80), 1.3 - 2.0 * abs(x - 0.50))
    # The fire button on the base.
    if math.hypot((x - 0.80) / 1.0, (y - 0.66) / 0.55) <= 0.075:
        return (240, 200, 0)
    # The base: a rounded slab with a lighter top face.
    if inside_round_rect(x, y, 0.06, 0.64, 0.94, 0.94, 0.10):
        return (40, 60, 120) if y < 0.76 else (20, 32, 72)
    return None


def render(size):
    """Rows of (b, g, r, a), top row first."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                r, g, b = (round(a / hits) for a in acc)
                row.append((b, g, r, round(255 * hits / (n * n))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def icon_image(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA pixels, AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(c for px in row for c in px) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "varnixcfg.ico"
    images = [icon_image(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
