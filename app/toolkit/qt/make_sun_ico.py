#!/usr/bin/env python3
"""Draws the application's sun icon and writes it as a Windows icon file (16, 32 and 48 pixels,
32-bit images with alpha). Run: python3 make_sun_ico.py sun.ico"""
import math
import struct
import sys

SAMPLES = 4  # per axis, for smooth edges


def colour_at(x, y, size):
    """Colour (r, g, b, a) of one point of the sun, x and y in pixels from the top left."""
    c = size / 2.0
    dx, dy = x - c, y - c
    r = math.hypot(dx, dy) / (size / 2.0)  # 0 at the centre, 1 at the edge
    disc = 0.50
    if r <= disc:
        # A warm disc, brighter towards the top left.
        t = min(1.0, math.hypot(dx + size * 0.12, dy + size * 0.12) / (size * disc / 2.0 * 1.2))
        return (255, int(235 - 60 * t), int(90 - 80 * t), 255)
    if r <= 0.57:
        return (255, 190, 20, 0)  # a thin gap between disc and rays
    if r <= 0.98:
        # Twelve rays, each narrowing towards its tip.
        angle = math.atan2(dy, dx)
        rays = 12
        phase = (angle * rays / (2 * math.pi)) % 1.0
        width = 0.30 * (1.0 - (r - 0.57) / 0.41) + 0.06
        if abs(phase - 0.5) < width / 2:
            return (245, 140, 0, 255)
    return (0, 0, 0, 0)


def image(size):
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = colour_at(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES,
                                           size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if acc[3] > 0:
                px = (acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], alpha)
            else:
                px = (0, 0, 0, 0)
            row.append(tuple(int(round(v)) for v in px))
        rows.append(row)
    return rows


def dib(size):
    """One icon image: BITMAPINFOHEADER, BGRA rows bottom-up, then the 1-bit AND mask."""
    px = image(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    data = bytearray()
    for row in reversed(px):
        for r, g, b, a in row:
            data += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(px):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(data) + bytes(mask)


def main(path):
    sizes = [16, 32, 48]
    images = [dib(s) for s in sizes]
    out = bytearray(struct.pack('<HHH', 0, 1, len(sizes)))
    offset = 6 + 16 * len(sizes)
    for s, img in zip(sizes, images):
        out += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    for img in images:
        out += img
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'sun.ico')
