#!/usr/bin/env python3
"""Draws the feed-orientation pictures FEED1.bmp to FEED8.bmp (40 x 40, 24 bits): a page with a folded
corner and a letter, turned by a quarter each picture; 5 to 8 show the page face down (shaded, letter
seen through). Run it in this folder; the module's resources take the files."""
import struct

W = H = 40
GLYPH = ["#####", "#....", "####.", "#....", "#....", "#....", "#####"]  # an "E": its turn shows


def page(face_up):
    back = (192, 192, 192)
    paper = (255, 255, 255) if face_up else (200, 210, 230)
    edge = (0, 0, 0)
    ink = (20, 40, 160) if face_up else (140, 150, 190)
    px = [[back] * W for _ in range(H)]
    left, top, right, bottom, fold = 9, 4, 30, 35, 7
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x - left + (bottom - y) < 0:
                continue
            if (right - x) + (y - top) < fold:  # the folded corner, top right
                continue
            on_edge = x in (left, right) or y in (top, bottom) or (right - x) + (y - top) == fold
            px[y][x] = edge if on_edge else paper
    for i in range(fold + 1):  # the fold's flap
        px[top + i][right - fold + i] = edge
        for j in range(i):
            px[top + i][right - fold + j] = (160, 160, 160)
    for gy, row in enumerate(GLYPH):
        for gx, c in enumerate(row):
            if c == "#":
                for dy in range(3):
                    for dx in range(2):
                        px[11 + gy * 3 + dy][14 + gx * 2 + dx] = ink
    return px


def turn(px, quarters):
    for _ in range(quarters):
        px = [[px[H - 1 - x][y] for x in range(W)] for y in range(H)]
    return px


def write(name, px):
    stride = (W * 3 + 3) & ~3
    rows = b""
    for y in range(H - 1, -1, -1):
        row = b"".join(bytes((b, g, r)) for (r, g, b) in px[y])
        rows += row + b"\0" * (stride - W * 3)
    header = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(name, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + header + rows)


for n in range(8):
    write("FEED%d.bmp" % (n + 1), turn(page(n < 4), n % 4))
