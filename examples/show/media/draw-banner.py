#!/usr/bin/env python3
# Draws welcome-banner.png (a sunrise over two hills) with nothing but the standard library, so
# the picture is ours and can be drawn again: python3 draw-banner.py
import math
import os
import struct
import zlib

W, H = 600, 300


def pixel(x, y):
    t = y / H
    # Dawn sky: deep blue at the top to warm orange at the horizon.
    r, g, b = int(30 + 200 * t), int(40 + 110 * t), int(110 - 60 * t)
    # The sun rising behind the hills, with a glow around it.
    d = math.hypot(x - 420, y - 200)
    if d < 60:
        r, g, b = 255, int(220 - d), 90
    elif d < 90:
        k = (90 - d) / 30
        r = int(r + (255 - r) * k * 0.6)
        g = int(g + (200 - g) * k * 0.6)
        b = int(b + (120 - b) * k * 0.3)
    # Two hills.
    if y > 255 + 18 * math.sin(x / 60.0 + 1.3):
        r, g, b = 25, 70, 40
    elif y > 230 + 25 * math.sin(x / 90.0):
        r, g, b = 40, 100, 55
    return bytes([r, g, b])


def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


raw = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(W)) for y in range(H))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "welcome-banner.png"), "wb") as f:
    f.write(png)
