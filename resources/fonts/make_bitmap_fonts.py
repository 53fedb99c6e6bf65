#!/usr/bin/env python3
"""Makes the 15 glyph sheets of the bitmap fonts from the misc-fixed 5x8 font of xfonts-base
("Public domain font"): palette PNGs whose entry 0 (pure green) is transparent, 16 cells a row in
Windows-1252 code order, each code drawn from its Unicode glyph; 132-135 hold "bit" and "kHz".

  make_bitmap_fonts.py 5x8.pcf.gz OUT_FOLDER

Byte-identical from run to run."""

import gzip
import os
import struct
import sys
import zlib

GREEN = (0x00, 0xFF, 0x00)

# (resource, glyph width, sheet height, ink, edge, inverse cell colour, heavier)
SHEETS = [
    (128, 8, 128, 0xFBFBFB, 0x808080, None, False),
    (105, 8, 128, None, None, 0xFBFBFB, False),
    (412, 8, 72, None, None, 0x000000, False),
    (424, 8, 128, 0x000000, 0x808080, None, False),
    (111, 8, 128, 0x808080, 0x404040, None, False),
    (438, 8, 128, 0x808080, 0xC0C0C0, None, False),
    (413, 8, 72, 0x606060, None, None, False),
    (414, 8, 72, 0xA0A0A0, None, None, False),
    (226, 6, 72, 0xFFFFFF, 0x808080, None, False),
    (225, 6, 72, None, None, 0xFFFFFF, False),
    (445, 6, 72, None, None, 0x000000, False),
    (227, 6, 72, 0x000000, None, None, False),
    (228, 6, 72, 0x808080, None, None, False),
    (1113, 6, 72, 0xFBFBFB, None, None, True),
    (411, 6, 72, 0x000000, None, None, True),
]


def read_pcf(path):
    """Answers ({code point: (rows of bits, left bearing, ascent)}, font ascent)."""
    data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    if data[:4] != b"\x01fcp":
        raise SystemExit(f"{path}: not a PCF font")
    (count,) = struct.unpack_from("<i", data, 4)
    tables = {}
    for i in range(count):
        kind, fmt, size, offset = struct.unpack_from("<iiii", data, 8 + 16 * i)
        tables[kind] = (fmt, offset)

    def reader(kind):
        fmt, offset = tables[kind]
        (fmt,) = struct.unpack_from("<i", data, offset)
        order = ">" if fmt & 4 else "<"
        return fmt, order, offset + 4

    fmt, order, at = reader(1 << 2)  # metrics
    metrics = []
    if fmt & 0x100:
        (n,) = struct.unpack_from(order + "h", data, at)
        at += 2
        for i in range(n):
            lsb, rsb, width, ascent, descent = (b - 0x80 for b in data[at + 5 * i: at + 5 * i + 5])
            metrics.append((lsb, rsb, width, ascent, descent))
    else:
        (n,) = struct.unpack_from(order + "i", data, at)
        at += 4
        for i in range(n):
            lsb, rsb, width, ascent, descent, _ = struct.unpack_from(order + "hhhhhH", data, at + 12 * i)
            metrics.append((lsb, rsb, width, ascent, descent))

    fmt, order, at = reader(1 << 3)  # bitmaps
    (n,) = struct.unpack_from(order + "i", data, at)
    offsets = struct.unpack_from(order + f"{n}i", data, at + 4)
    bits_at = at + 4 + 4 * n + 16
    pad = 1 << (fmt & 3)
    msb_bits = bool(fmt & 8)

    fmt, order, at = reader(1 << 5)  # encodings
    min2, max2, min1, max1, _default = struct.unpack_from(order + "hhhhh", data, at)
    columns = max2 - min2 + 1
    glyph_of = {}
    indices = struct.unpack_from(order + f"{columns * (max1 - min1 + 1)}H", data, at + 10)
    for i, index in enumerate(indices):
        if index != 0xFFFF:
            glyph_of[(min1 + i // columns) * 256 + min2 + i % columns] = index

    accelerators = (1 << 8) if (1 << 8) in tables else (1 << 1)
    fmt, order, at = reader(accelerators)
    font_ascent, _font_descent = struct.unpack_from(order + "ii", data, at + 8)

    glyphs = {}
    for code, index in glyph_of.items():
        lsb, rsb, _width, ascent, descent = metrics[index]
        w, h = rsb - lsb, ascent + descent
        row_bytes = (w + pad * 8 - 1) // (pad * 8) * pad
        rows = []
        for y in range(h):
            start = bits_at + offsets[index] + y * row_bytes
            row = []
            for x in range(w):
                byte = data[start + x // 8]
                bit = (byte >> (7 - x % 8)) & 1 if msb_bits else (byte >> (x % 8)) & 1
                row.append(bit)
            rows.append(row)
        glyphs[code] = (rows, lsb, ascent)
    return glyphs, font_ascent


def cell_of(glyphs, font_ascent, char, width):
    """The 8-high cell of a character as a grid of 0/1, drawn one pixel in from the left when
    the cell is 8 wide (the glyphs are 5 wide)."""
    grid = [[0] * width for _ in range(8)]
    if char not in glyphs:
        return grid
    rows, lsb, ascent = glyphs[char]
    left = (1 if width == 8 else 0) + lsb
    top = font_ascent - ascent
    for y, row in enumerate(rows):
        for x, bit in enumerate(row):
            if bit and 0 <= top + y < 8 and 0 <= left + x < width:
                grid[top + y][left + x] = 1
    return grid


def word_cells(glyphs, font_ascent, word, width):
    """A short word drawn over two cells: each letter's ink one pixel apart, centred."""
    letters = []
    for ch in word:
        grid = cell_of(glyphs, font_ascent, ord(ch), 8)
        used = [x for x in range(8) if any(grid[y][x] for y in range(8))]
        letters.append((grid, used[0], used[-1]) if used else (grid, 0, -1))
    total = sum(b - a + 1 for _, a, b in letters) + len(letters) - 1
    span = [[0] * (2 * width) for _ in range(8)]
    x0 = max((2 * width - total) // 2, 0)
    for grid, a, b in letters:
        for y in range(8):
            for x in range(a, b + 1):
                if grid[y][x] and x0 + x - a < 2 * width:
                    span[y][x0 + x - a] = 1
        x0 += b - a + 2
    return [row[:width] for row in span], [row[width:] for row in span]


def write_png(path, width, height, palette, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(pixels[y * width:(y + 1) * width]) for y in range(height))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    png += chunk(b"tRNS", b"\x00")  # entry 0 (green) transparent, the others opaque
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path + ".tmp", "wb") as f:
        f.write(png)
    os.replace(path + ".tmp", path)


def rgb(word):
    return ((word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF)


def main():
    glyphs, font_ascent = read_pcf(sys.argv[1])
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for resource, width, height, ink, edge, inverse, heavier in SHEETS:
        codes = 256 if height == 128 else 144
        cells = {}
        for code in range(codes):
            if 132 <= code <= 135:
                continue
            char = ord(bytes([code]).decode("cp1252", errors="ignore") or chr(code))
            cells[code] = cell_of(glyphs, font_ascent, char, width)
        cells[132], cells[133] = word_cells(glyphs, font_ascent, "bit", width)
        cells[134], cells[135] = word_cells(glyphs, font_ascent, "kHz", width)
        palette = [GREEN]
        if inverse is not None:
            palette.append(rgb(inverse))
        else:
            palette.append(rgb(ink))
            if edge is not None:
                palette.append(rgb(edge))
        sheet_width = 16 * width
        pixels = [0] * (sheet_width * height)
        for code, grid in cells.items():
            if heavier:
                grid = [[grid[y][x] or (x > 0 and grid[y][x - 1]) for x in range(width)] for y in range(8)]
            cx, cy = (code % 16) * width, (code // 16) * 8
            for y in range(8):
                for x in range(width):
                    on = grid[y][x]
                    if inverse is not None:
                        value = 0 if on else 1
                    elif on:
                        value = 1
                    elif edge is not None and ((x > 0 and grid[y][x - 1]) or (y > 0 and grid[y - 1][x])):
                        value = 2  # the edge to the right of and below each stroke
                    else:
                        value = 0
                    pixels[(cy + y) * sheet_width + cx + x] = value
        write_png(os.path.join(out, f"glyphs-{resource}.png"), sheet_width, height, palette, pixels)


if __name__ == "__main__":
    main()
