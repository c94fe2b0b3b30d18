#!/usr/bin/env python3
"""Draws the Vornapax icon: two arrows, one out and one back, over a network socket.

The picture is 32 x 32 pixels in 16 colours (colour 0 is transparent). Run once after
changing it; the outputs are kept in the repository:
    resources/icons/org.example.Vornapax.png     (4-bit indexed PNG)
    resources/icons/org.example.Vornapax-64.png  (the same, each pixel as 2 x 2, for
                                                  screens at twice the density)
    resources/icons/org.example.Vornapax.svg     (the same pixels as rectangles)
Needs nothing but the Python standard library.
"""

import pathlib
import struct
import zlib

SIZE = 32

# name: (index, RGB); index 0 is the transparent background.
PALETTE = [
    (0x00, 0x00, 0x00),  # 0 background (transparent)
    (0x10, 0x10, 0x18),  # 1 near black: the socket's opening
    (0x40, 0x40, 0x48),  # 2 dark grey: the socket's outline
    (0x80, 0x80, 0x88),  # 3 grey: the socket's shadow
    (0xC0, 0xC0, 0xC8),  # 4 light grey: the socket's face
    (0xF4, 0xF4, 0xF8),  # 5 white: the socket's highlight
    (0x00, 0x30, 0x80),  # 6 dark blue: the returning arrow's outline
    (0x20, 0x70, 0xE0),  # 7 blue: the returning arrow
    (0x80, 0xB8, 0xFF),  # 8 light blue: its highlight
    (0x00, 0x58, 0x10),  # 9 dark green: the outgoing arrow's outline
    (0x20, 0xA8, 0x30),  # 10 green: the outgoing arrow
    (0x90, 0xE8, 0x90),  # 11 light green: its highlight
    (0x8A, 0x60, 0x00),  # 12 dark gold: the contacts' shade
    (0xF0, 0xC0, 0x20),  # 13 gold: the contacts
    (0x28, 0x28, 0x30),  # 14 dark: inside the opening
    (0x60, 0x60, 0x68),  # 15 mid grey: the latch slot
]


def blank():
    return [[0] * SIZE for _ in range(SIZE)]


def arrow(mask, centre_row, pointing_right):
    """A shaft 5 pixels high and a head 9 pixels high, 8 pixels long."""
    for row in range(centre_row - 4, centre_row + 5):
        d = abs(row - centre_row)
        if pointing_right:
            shaft = range(4, 20) if d <= 2 else range(0)
            head = range(20, 29 - 2 * d)
        else:
            shaft = range(12, 28) if d <= 2 else range(0)
            head = range(3 + 2 * d, 12)
        for x in list(shaft) + list(head):
            mask[row][x] = 1


def paint_shape(picture, mask, outline, fill, light):
    """Outline on the mask's edge, fill inside, a highlight line under the top edge."""
    def inside(x, y):
        return 0 <= x < SIZE and 0 <= y < SIZE and mask[y][x]

    for y in range(SIZE):
        for x in range(SIZE):
            if not mask[y][x]:
                continue
            edge = not all(inside(x + dx, y + dy)
                           for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            if edge:
                picture[y][x] = outline
            elif not inside(x, y - 2) and inside(x, y - 1):
                picture[y][x] = light
            else:
                picture[y][x] = fill


def rect(picture, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            picture[y][x] = colour


def draw():
    picture = blank()

    out_mask = blank()
    arrow(out_mask, 4, True)
    paint_shape(picture, out_mask, 9, 10, 11)

    back_mask = blank()
    arrow(back_mask, 13, False)
    paint_shape(picture, back_mask, 6, 7, 8)

    # The socket: a rounded face with a bevel, the opening, eight contacts, the latch.
    rect(picture, 3, 19, 28, 31, 2)
    for x, y in ((3, 19), (28, 19), (3, 31), (28, 31)):
        picture[y][x] = 0
    rect(picture, 4, 20, 27, 30, 4)
    rect(picture, 4, 20, 27, 20, 5)
    rect(picture, 4, 20, 4, 30, 5)
    rect(picture, 5, 30, 27, 30, 3)
    rect(picture, 27, 21, 27, 30, 3)
    rect(picture, 7, 22, 24, 28, 1)       # the opening
    rect(picture, 12, 28, 19, 29, 1)      # room for the plug's latch
    rect(picture, 8, 25, 23, 27, 14)
    rect(picture, 13, 28, 18, 28, 15)
    for x in range(9, 24, 2):             # eight contacts
        picture[23][x] = 13
        picture[24][x] = 12
    return picture


def png_bytes(picture, scale=1):
    """The picture as a PNG, each pixel as scale x scale pixels: doubled, not smoothed,
    the pixels stay sharp."""
    size = SIZE * scale

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for row in picture:
        wide = [colour for colour in row for _ in range(scale)]
        for _ in range(scale):
            raw.append(0)  # no filter
            for x in range(0, size, 2):
                raw.append(wide[x] << 4 | wide[x + 1])
    header = struct.pack(">IIBBBBB", size, size, 4, 3, 0, 0, 0)
    palette = b"".join(bytes(rgb) for rgb in PALETTE)
    alpha = bytes([0] + [255] * (len(PALETTE) - 1))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette)
            + chunk(b"tRNS", alpha) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def svg_text(picture):
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" '
        'viewBox="0 0 32 32" shape-rendering="crispEdges">',
        '  <title>Vornapax</title>',
    ]
    for colour in range(1, len(PALETTE)):
        fill = "#%02x%02x%02x" % PALETTE[colour]
        runs = []
        for y, row in enumerate(picture):
            x = 0
            while x < SIZE:
                if row[x] != colour:
                    x += 1
                    continue
                start = x
                while x < SIZE and row[x] == colour:
                    x += 1
                runs.append(f'<rect x="{start}" y="{y}" width="{x - start}" height="1" fill="{fill}"/>')
        lines.extend("  " + run for run in runs)
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def main():
    here = pathlib.Path(__file__).resolve().parent
    picture = draw()
    (here / "org.example.Vornapax.png").write_bytes(png_bytes(picture))
    (here / "org.example.Vornapax-64.png").write_bytes(png_bytes(picture, 2))
    (here / "org.example.Vornapax.svg").write_text(svg_text(picture), encoding="utf-8")


if __name__ == "__main__":
    main()
