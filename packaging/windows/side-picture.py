#!/usr/bin/env python3
"""The picture on the installer's welcome and finish pages: the program's
logo (a PNG drawn from ui/img/logo.svg) centred near the top of a white
164x314 panel, written as the 24-bit BMP the installer's pages take.

Usage: side-picture.py LOGO.png OUT.bmp"""
import struct
import sys
import zlib

WIDTH, HEIGHT, TOP = 164, 314, 48


def read_png(path):
    """RGBA rows of an 8-bit RGBA or RGB, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    at, idat = 8, b""
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        at += 12 + n
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    if depth != 8 or colour not in (2, 6) or interlace:
        raise SystemExit(f"{path}: only 8-bit RGB or RGBA, not interlaced")
    bpp = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), w * bpp, [], bytearray(w * bpp)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) + ((line[x * bpp + 3],) if bpp == 4 else (255,))
                     for x in range(w)])
        prev = line
    return w, h, rows


def main():
    w, h, logo = read_png(sys.argv[1])
    left = (WIDTH - w) // 2
    pixels = [[(255, 255, 255)] * WIDTH for _ in range(HEIGHT)]
    for y in range(min(h, HEIGHT - TOP)):
        for x in range(min(w, WIDTH - left)):
            r, g, b, a = logo[y][x]
            pixels[TOP + y][left + x] = tuple((v * a + 255 * (255 - a)) // 255 for v in (r, g, b))
    pad = (4 - WIDTH * 3 % 4) % 4
    body = b"".join(b"".join(bytes((b, g, r)) for r, g, b in row) + b"\0" * pad for row in reversed(pixels))
    head = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(sys.argv[2], "wb") as f:
        f.write(head + info + body)


if __name__ == "__main__":
    main()
