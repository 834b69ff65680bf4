#!/usr/bin/env python3
"""Draws TORLEK's icon and writes ui/TORLEK.ico: a meshed plate, fixed along
its bottom edge and pulled at its top edge, in three images (32x32 in two
colours, 32x32 in sixteen colours, 16x16 in sixteen colours).

Run it again after changing the drawing: python3 tools/make_icon.py
"""
import os
import struct

# The standard sixteen-colour palette, as (red, green, blue).
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, NAVY, SILVER, GREY, RED, WHITE = 0, 4, 7, 8, 9, 15
MONO = [(0, 0, 0), (255, 255, 255)]


def draw(size, colours):
    """Returns rows of palette indices, None where the icon is transparent."""
    mono = colours == 2
    pixels = [[None] * size for _ in range(size)]
    k = size / 32  # the 16x16 image is the 32x32 drawing at half scale

    def fill(x0, y0, x1, y1, colour):
        for y in range(int(y0 * k), int(y1 * k) + 1):
            for x in range(int(x0 * k), int(x1 * k) + 1):
                pixels[y][x] = colour

    plate, line, support, arrow = ((1, 0, 0, 0) if mono else (SILVER, GREY, NAVY, RED))
    # The plate with its mesh and outline.
    fill(4, 8, 27, 23, plate)
    step = 4 if size == 32 else 6
    for y in range(int(8 * k), int(23 * k) + 1):
        for x in range(int(4 * k), int(27 * k) + 1):
            if (x - int(4 * k)) % step == 0 or (y - int(8 * k)) % step == 0:
                pixels[y][x] = line
    for x in range(int(4 * k), int(27 * k) + 1):
        pixels[int(8 * k)][x] = BLACK if not mono else 0
        pixels[int(23 * k)][x] = BLACK if not mono else 0
    for y in range(int(8 * k), int(23 * k) + 1):
        pixels[y][int(4 * k)] = BLACK if not mono else 0
        pixels[y][int(27 * k)] = BLACK if not mono else 0
    # The fixed edge: a hatched support below the plate.
    fill(1, 25, 30, 25, support)
    for x in range(int(1 * k), int(30 * k) + 1, 2):
        pixels[int(26 * k) + 1][x] = support
    # The pull: three arrows up from the top edge.
    for cx in (8, 16, 24):
        x = int(cx * k)
        for y in range(int(1 * k), int(7 * k) + 1):
            pixels[y][x] = arrow
        for d in range(1, 3 if size == 32 else 2):  # a filled head
            for hx in range(x - d, x + d + 1):
                pixels[int(1 * k) + d][hx] = arrow
    return pixels


def row_bytes(bits_per_pixel, width):
    return ((width * bits_per_pixel + 31) // 32) * 4


def image(size, colours):
    pixels = draw(size, colours)
    palette = MONO if colours == 2 else VGA
    bpp = 1 if colours == 2 else 4
    xor_stride, and_stride = row_bytes(bpp, size), row_bytes(1, size)
    xor, mask = bytearray(), bytearray()
    for y in reversed(range(size)):  # DIB rows run bottom-up
        xor_row, and_row = bytearray(xor_stride), bytearray(and_stride)
        for x, index in enumerate(pixels[y]):
            if index is None:
                and_row[x // 8] |= 0x80 >> (x % 8)
                index = 0
            if bpp == 1:
                xor_row[x // 8] |= (index & 1) << (7 - x % 8)
            else:
                xor_row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor += xor_row
        mask += and_row
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bpp, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    quads = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in palette)
    return header + quads + bytes(xor) + bytes(mask), bpp


def main():
    images = [(32, 2), (32, 16), (16, 16)]
    blobs = [image(size, colours) for size, colours in images]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (size, colours), (blob, bpp) in zip(images, blobs):
        out += struct.pack('<BBBBHHII', size, size, colours, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    out += b''.join(blob for blob, _ in blobs)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'ui', 'TORLEK.ico')
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
