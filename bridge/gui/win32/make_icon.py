#!/usr/bin/env python3
"""Writes velmar.ico, the icon of Velmar.exe: the Qt front-end's steering
wheel (white rim, spokes and hub on a rounded dark-blue square) at 48, 32
and 16 pixels, each at 4, 8 and 24 bits per pixel. Run it again after a
change: python3 make_icon.py velmar.ico"""
import math
import struct
import sys

BLUE, WHITE, AMBER = (0x1F, 0x4E, 0x8C), (0xFF, 0xFF, 0xFF), (0xFF, 0xB3, 0x00)
# The 16 colours of a 4-bit image; ours are the last three.
PALETTE16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
             (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
             BLUE, WHITE, AMBER]


def draw(size):
    """Rows of (colour or None for transparent), top row first."""
    s = float(size)
    c, r = s / 2, s * 0.36
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            k = s * 0.18
            dx = max(k - px, 0, px - (s - k))
            dy = max(k - py, 0, py - (s - k))
            if dx * dx + dy * dy > k * k:
                row.append(None)
                continue
            d = math.hypot(px - c, py - c)
            colour = BLUE
            if abs(d - r) <= s * 0.045 or d <= s * 0.1:
                colour = WHITE
            elif abs(py - c) <= s * 0.04 and abs(px - c) <= r:
                colour = WHITE
            elif abs(px - c) <= s * 0.04 and c <= py <= c + r:
                colour = WHITE
            elif size >= 32 and s * 0.32 <= px <= s * 0.695 and abs(py - s * 0.2) <= s * 0.02:
                colour = AMBER
            row.append(colour)
        rows.append(row)
    return rows


def image(size, bpp):
    rows = draw(size)
    palette = []
    if bpp == 4:
        palette = PALETTE16
    elif bpp == 8:
        palette = PALETTE16 + [(0, 0, 0)] * 240
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bpp, 0, 0, 0, 0, len(palette), 0)
    pal = b''.join(struct.pack('BBBB', b, g, r_, 0) for (r_, g, b) in palette)
    xor = b''
    mask = b''
    for row in reversed(rows):
        line = b''
        if bpp == 24:
            for p in row:
                r_, g, b = p if p else (0, 0, 0)
                line += struct.pack('BBB', b, g, r_)
        else:
            idx = [PALETTE16.index(p) if p else 0 for p in row]
            if bpp == 8:
                line = bytes(idx)
            else:
                line = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, size, 2))
        line += b'\0' * ((4 - len(line) % 4) % 4)
        xor += line
        bits = 0
        m = b''
        for i, p in enumerate(row):
            bits = (bits << 1) | (1 if p is None else 0)
            if i % 8 == 7:
                m += bytes([bits])
                bits = 0
        m += b'\0' * ((4 - len(m) % 4) % 4)
        mask += m
    return header + pal + xor + mask


def main(path):
    images = [(size, bpp, image(size, bpp)) for size in (48, 32, 16) for bpp in (4, 8, 24)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bpp, data in images:
        colours = 16 if bpp == 4 else 0
        out += struct.pack('<BBBBHHII', size, size, colours, 0, 1, bpp, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, _, data in images)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'velmar.ico')
