#!/usr/bin/env python3
"""Draws html/res/background.png for the demo page: the launcher's window shape
(a rounded panel inside a transparent margin) and its base colours.

The launcher cuts every pixel with alpha below 150 out of the window, so the
margin and the corners come out as see-through. Only the standard library is
used, so the picture can be redrawn anywhere: python3 scripts/make-background.py
"""
import math
import os
import struct
import sys
import zlib

W, H = 992, 536
MARGIN = 6     # transparent border around the panel
RADIUS = 18    # corner radius of the panel
RIM = 1.5      # width of the lighter rim along the edge


def panel_distance(x, y):
    """Signed distance from the pixel centre to the rounded panel's edge
    (negative inside)."""
    cx, cy = x + 0.5, y + 0.5
    left, top = MARGIN + RADIUS, MARGIN + RADIUS
    right, bottom = W - MARGIN - RADIUS, H - MARGIN - RADIUS
    dx = max(left - cx, 0.0, cx - right)
    dy = max(top - cy, 0.0, cy - bottom)
    if dx > 0 and dy > 0:
        return math.hypot(dx, dy) - RADIUS
    inner_x = min(cx - MARGIN, W - MARGIN - cx)
    inner_y = min(cy - MARGIN, H - MARGIN - cy)
    if dx > 0:
        return dx - RADIUS
    if dy > 0:
        return dy - RADIUS
    return -min(inner_x, inner_y)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def pixel(x, y):
    d = panel_distance(x, y)
    alpha = max(0.0, min(1.0, 0.5 - d))  # one pixel of antialiasing
    if alpha == 0.0:
        return (0, 0, 0, 0)
    # Night-sky gradient, lighter towards the top left, a warm glow at the bottom.
    t = y / (H - 1)
    base = mix((22, 30, 56), (12, 14, 28), t)
    glow = math.exp(-(((x - W * 0.3) / (W * 0.45)) ** 2 + ((y - H * 1.05) / (H * 0.5)) ** 2))
    base = mix(base, (92, 48, 40), 0.55 * glow)
    if -RIM <= d <= 0.5:
        base = mix(base, (214, 172, 96), 0.8)
    return base + (round(255 * alpha),)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "html", "res", "background.png")
    rows = bytearray()
    for y in range(H):
        rows.append(0)  # filter: none
        for x in range(W):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
           + chunk(b"IEND", b""))
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
