#!/usr/bin/env python3
"""Makes the "Quorvenda" font: DejaVu Sans Mono under our own name (its licence asks that a
changed font be renamed) with the tree-view glyphs at the code points of the bytes the tree draws
(Windows-1252 240, 245, 208, 184 and 251, reached through their Unicode characters), the
toolbar's icons likewise (155, 165, 168, 170, 175, 179, 185, 188, 189, 190, 194), the
information bar's syntax icon at 196 (a framed pair of angle brackets), and every
advance widened to 3/4 em, the pattern grid's character cell, so that a run of text drawn in one
call lands on the grid's cells (each glyph centred in its wider cell).

  make_quorvenda.py SOURCE.ttf OUT.ttf

The output is the same for the same source (no time stamps are changed by the build)."""

import sys

from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

FAMILY = "Quorvenda"


def box(pen, x0, y0, x1, y1):
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()


def widen(font):
    """Every glyph of the source's cell width takes 3/4 em, its outline moved right by half the
    difference; zero-width marks stay as they are. Composites follow their moved parts."""
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    old = hmtx["M"][0]
    new = font["head"].unitsPerEm * 3 // 4
    shift = (new - old) // 2
    for name in font.getGlyphOrder():
        width, lsb = hmtx[name]
        if width != old:
            continue
        glyph = glyf[name]
        if glyph.numberOfContours > 0:
            glyph.coordinates.translate((shift, 0))
            glyph.recalcBounds(glyf)
        if glyph.numberOfContours != 0:
            lsb = glyph.xMin
        elif lsb:
            lsb += shift
        hmtx[name] = (new, lsb)
    for name in font.getGlyphOrder():
        glyph = glyf[name]
        if glyph.isComposite():
            glyph.recalcBounds(glyf)
            if hmtx[name][0] == new:
                hmtx[name] = (new, glyph.xMin)
    font["hhea"].advanceWidthMax = max(w for w, _ in hmtx.metrics.values())
    font["OS/2"].xAvgCharWidth = new


def main():
    source, out = sys.argv[1], sys.argv[2]
    font = TTFont(source, recalcTimestamp=False)
    widen(font)
    advance = font["hmtx"]["M"][0]
    ascent = font["hhea"].ascent
    descent = font["hhea"].descent  # negative
    thin = max(advance // 10, 1)
    mid_x = advance // 2
    mid_y = (font["OS/2"].sxHeight if hasattr(font["OS/2"], "sxHeight") else ascent // 2) // 2 + thin
    left, right = advance // 8, advance - advance // 8
    half = (right - left) // 2
    bottom_box, top_box = mid_y - half, mid_y + half

    def node(plus):
        def draw(pen):
            # A square outline with a minus, and a plus when collapsed (outer contour clockwise,
            # inner counter-clockwise, so the inside stays open).
            box(pen, left, bottom_box, right, top_box)
            pen.moveTo((left + thin, bottom_box + thin))
            pen.lineTo((right - thin, bottom_box + thin))
            pen.lineTo((right - thin, top_box - thin))
            pen.lineTo((left + thin, top_box - thin))
            pen.closePath()
            box(pen, left + 2 * thin, mid_y - thin // 2, right - 2 * thin, mid_y + thin - thin // 2)
            if plus:
                box(pen, mid_x - thin // 2, bottom_box + 2 * thin, mid_x + thin - thin // 2, mid_y - thin // 2)
                box(pen, mid_x - thin // 2, mid_y + thin - thin // 2, mid_x + thin - thin // 2, top_box - 2 * thin)
        return draw

    def vertical(pen, top, bottom):
        box(pen, mid_x - thin // 2, bottom, mid_x + thin - thin // 2, top)

    def branch(last):
        def draw(pen):
            vertical(pen, ascent, mid_y if last else descent)
            box(pen, mid_x + thin - thin // 2, mid_y - thin // 2, advance, mid_y + thin - thin // 2)
        return draw

    # The toolbar's icons at the code points of the bytes its buttons show (Windows-1252 155,
    # 165, 168, 170, 175, 179, 185, 188, 189, 190 and 194), drawn in the same cell.
    icon_bottom, icon_top = descent // 2, ascent - ascent // 6
    icon_mid = (icon_bottom + icon_top) // 2
    bar = max(thin * 2, 1)

    def polygon(pen, points):
        """A closed contour through the points, given clockwise."""
        pen.moveTo(points[0])
        for point in points[1:]:
            pen.lineTo(point)
        pen.closePath()

    def frame(pen, x0, y0, x1, y1, width):
        box(pen, x0, y0, x1, y1)
        pen.moveTo((x0 + width, y0 + width))
        pen.lineTo((x1 - width, y0 + width))
        pen.lineTo((x1 - width, y1 - width))
        pen.lineTo((x0 + width, y1 - width))
        pen.closePath()

    def play(pen):
        polygon(pen, [(left, icon_bottom), (left, icon_top), (right, icon_mid)])

    def stop(pen):
        box(pen, left, icon_mid - (right - left) // 2, right, icon_mid + (right - left) // 2)

    def corners(pen, x0, y0, x1, y1, arm):
        """The four corners of a box as L shapes; the middle of each side stays open."""
        for x, y, dx, dy in ((x0, y0, 1, 1), (x1, y0, -1, 1), (x0, y1, 1, -1), (x1, y1, -1, -1)):
            xa, xb = sorted((x, x + dx * arm))
            ya, yb = sorted((y, y + dy * bar))
            box(pen, xa, ya, xb, yb)
            xa, xb = sorted((x, x + dx * bar))
            ya, yb = sorted((y + dy * bar, y + dy * arm))
            box(pen, xa, ya, xb, yb)

    def full_screen(pen):
        corners(pen, left, icon_bottom, right, icon_top, (right - left) // 3)

    def leave_full_screen(pen):
        inset = (right - left) // 4
        corners(pen, left + inset, icon_bottom + inset, right - inset, icon_top - inset, (right - left) // 5)

    def strips(pen):
        # Three faders of a mixing desk.
        step = (right - left) // 3
        for i, top in enumerate((icon_top, icon_mid, (icon_mid + icon_top) // 2)):
            x = left + i * step + (step - bar) // 2
            box(pen, x, icon_bottom, x + bar, top)

    def options(pen):
        step = (icon_top - icon_bottom) // 3
        for i in range(3):
            y = icon_bottom + i * step + (step - bar) // 2
            box(pen, left, y, right, y + bar)

    def volume(pen):
        # A ramp rising to the right.
        polygon(pen, [(left, icon_bottom), (right, icon_top), (right, icon_bottom)])

    def panning(pen):
        # A bar with a head at either end.
        head = (right - left) // 3
        box(pen, left + head, icon_mid - bar // 2, right - head, icon_mid + bar - bar // 2)
        polygon(pen, [(left, icon_mid), (left + head, icon_mid + head), (left + head, icon_mid - head)])
        polygon(pen, [(right, icon_mid), (right - head, icon_mid - head), (right - head, icon_mid + head)])

    def depth(pen):
        # A wedge pointing down.
        polygon(pen, [(left, icon_top), (right, icon_top), (mid_x, icon_bottom)])

    def rows_across(pen):
        # The horizontal layout: rows run across.
        step = (icon_top - icon_bottom) // 2
        for i in range(2):
            y = icon_bottom + i * step + (step - bar) // 2
            box(pen, left, y, right, y + bar)

    def rows_down(pen):
        # The vertical layout: channels side by side.
        step = (right - left) // 2
        for i in range(2):
            x = left + i * step + (step - bar) // 2
            box(pen, x, icon_bottom, x + bar, icon_top)

    def syntax(pen):
        # A frame as tall as the cell's ascent with "<" and ">" inside: the information bar's
        # mark before a keyword's usage (outer contour clockwise, inner counter-clockwise).
        top, bottom = ascent - thin, thin
        box(pen, left, bottom, right, top)
        pen.moveTo((left + thin, bottom + thin))
        pen.lineTo((right - thin, bottom + thin))
        pen.lineTo((right - thin, top - thin))
        pen.lineTo((left + thin, top - thin))
        pen.closePath()
        middle, reach = (top + bottom) // 2, (top - bottom) // 4
        inner_left, inner_right = left + 3 * thin, right - 3 * thin
        span = (inner_right - inner_left) * 2 // 5
        for tip, back in ((inner_left, inner_left + span), (inner_right, inner_right - span)):
            # A chevron: from the back's top to the tip and on to the back's bottom, thin wide,
            # its points listed clockwise for either direction.
            points = [(back, middle + reach), (tip, middle), (back, middle - reach),
                      (back + (thin if tip < back else -thin), middle - reach),
                      (tip + (thin if tip < back else -thin), middle),
                      (back + (thin if tip < back else -thin), middle + reach)]
            if tip > back:
                points.reverse()
            pen.moveTo(points[0])
            for p in points[1:]:
                pen.lineTo(p)
            pen.closePath()

    glyphs = {
        0x203A: ("qvIconDepth", depth),
        0x00A5: ("qvIconVolume", volume),
        0x00A8: ("qvIconRowsAcross", rows_across),
        0x00AA: ("qvIconRowsDown", rows_down),
        0x00AF: ("qvIconPanning", panning),
        0x00B3: ("qvIconStrips", strips),
        0x00B9: ("qvIconStop", stop),
        0x00BC: ("qvIconPlay", play),
        0x00BD: ("qvIconFullScreen", full_screen),
        0x00BE: ("qvIconLeaveFullScreen", leave_full_screen),
        0x00C2: ("qvIconOptions", options),
        0x00C4: ("qvSyntax", syntax),
        0x00F0: ("qvTreeCollapsed", node(True)),
        0x00F5: ("qvTreeExpanded", node(False)),
        0x00D0: ("qvTreeBranch", branch(False)),
        0x00B8: ("qvTreeLast", branch(True)),
        0x00FB: ("qvTreeConnector", lambda pen: vertical(pen, ascent, descent)),
    }
    order = list(font.getGlyphOrder())
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    for code, (name, draw) in sorted(glyphs.items()):
        pen = TTGlyphPen(None)
        draw(pen)
        glyph = pen.glyph()
        glyf.glyphs[name] = glyph
        glyph.recalcBounds(glyf)
        hmtx[name] = (advance, glyph.xMin)
        if name not in order:
            order.append(name)
        for table in font["cmap"].tables:
            if table.isUnicode() or (table.platformID == 3 and table.platEncID in (1, 10)):
                table.cmap[code] = name
    font.setGlyphOrder(order)
    glyf.glyphOrder = order
    if "post" in font and font["post"].formatType == 2.0:
        font["post"].extraNames = []
        font["post"].mapping = {}

    names = font["name"]
    style = names.getDebugName(2) or "Book"
    for record in list(names.names):
        if record.nameID in (16, 17, 21, 22):
            names.removeNames(nameID=record.nameID)
    for nameID, text in ((1, FAMILY), (3, f"{FAMILY} {style}"), (4, FAMILY if style == "Book" else f"{FAMILY} {style}"),
                         (6, FAMILY.replace(" ", ""))):
        names.setName(text, nameID, 3, 1, 0x409)
        names.setName(text, nameID, 1, 0, 0)
    font.save(out, reorderTables=True)


if __name__ == "__main__":
    main()
