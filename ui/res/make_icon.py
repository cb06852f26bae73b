#!/usr/bin/env python3
"""Draws the program's icon: a strip of film with an arrow across it, at 32x32 and 16x16 pixels
in the 16 standard colours, and writes both images into one .ico file.

    python3 ui/res/make_icon.py ui/res/YVL_Converter.ico
"""
import struct
import sys

# The 16 standard colours, in their usual order (R, G, B).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_BLUE, GREY, YELLOW, WHITE = 0, 4, 8, 11, 15
CLEAR = None  # transparent: set in the AND mask


def draw(size):
    """Rows top to bottom of palette indices (or CLEAR)."""
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(size, y1)):
            for x in range(max(0, x0), min(size, x1)):
                px[y][x] = colour

    s = size / 32.0  # every figure below is drawn for 32 pixels and scaled

    def r(v):
        return int(round(v * s))

    # The film strip with its frame line and perforations.
    rect(r(1), r(5), r(31), r(27), BLACK)
    rect(r(2), r(6), r(30), r(26), GREY)
    hole = max(1, r(2))
    for x in range(r(3), r(30), max(2, r(4))):
        rect(x, r(7), x + hole, r(7) + hole, WHITE)
        rect(x, r(23), x + hole, r(23) + hole, WHITE)
    rect(r(2), r(10), r(30), r(22), DARK_BLUE)
    # The arrow: a shaft and a head pointing right.
    rect(r(6), r(14), r(18), r(18), YELLOW)
    head_x0, head_x1 = r(17), r(27)
    mid = (r(10) + r(22)) / 2.0
    for x in range(head_x0, head_x1):
        half = (head_x1 - x) * (r(11) / 2.0) / max(1, head_x1 - head_x0)
        rect(x, int(mid - half), x + 1, int(mid + half + 0.5), YELLOW)
    return px


def image(size):
    px = draw(size)
    xor_row = ((size * 4 + 31) // 32) * 4
    and_row = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(px):  # bitmaps are stored bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, colour in enumerate(row):
            index = 0 if colour is CLEAR else colour
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if colour is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "YVL_Converter.ico"
    images = [(32, image(32)), (16, image(16))]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        data += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    for _, blob in images:
        data += blob
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
