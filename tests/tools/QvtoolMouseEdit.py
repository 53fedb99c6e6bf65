#!/usr/bin/env python3
"""Mouse editing in the pattern editor through qvtool edit `mouse` lines, each result read back
with qvtool dump.

  QvtoolMouseEdit.py QVTOOL DATA OUTDIR

mouse-block.xml (notes on rows 0-3 of channels 0 and 1, one on row 8 of channel 0, one on row 1
of channel 63) converted: a block of rows 0-3 dragged from inside and dropped at row 2 fills
rows 2-5 and empties rows 0-1 wherever it was grabbed; with Ctrl a copy; a drag in the
row-number gutter takes all 64 channels; a click inside the selection removes it, so that the
next drag selects instead of moving. Undo gives the input back, Redo the moved song, and the
undo history's popup (Down, Enter) does as Undo.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from QvtoolEdit import dump, edit, run  # noqa: E402

SIZE = '1024x768'
# The panel at 1024 x 768 in the vertical layout: the cells start at y 52 below the channel
# headers, rows are 16 pixels high, channel 0's pitch field lies at x 60, channel 1's last field
# at x 370, and the row-number gutter left of x 45.
GUTTER_X, PITCH_0_X, LAST_FIELD_1_X = 20, 60, 370


def row_y(row):
    return 52 + 16 * row + 8


def mouse(x, y, flags):
    return f'mouse {x} {y} {flags:#x}'


LEFT, PRESS, CTRL, RELEASE = 0x1, 0x100, 0x10, 0x200  # a release ends the capture: passed through


def drag(x0, y0, x1, y1, release=RELEASE):
    """A press, a move and a release where the move ended (release: the flags the frame sends)."""
    return [mouse(x0, y0, LEFT | PRESS), mouse(x1, y1, LEFT), mouse(x1, y1, release)]


# Channels 0 and 1, rows 0-3, selected by dragging over them.
SELECT = drag(PITCH_0_X, row_y(0), LAST_FIELD_1_X, row_y(3))
MOVE = SELECT + drag(PITCH_0_X, row_y(0), PITCH_0_X, row_y(2))


def cells(text):
    """{(track, row): attributes and formulas} of pattern 0's cells in a dump."""
    body = re.search(r'<pattern index="0".*?</pattern>', text, re.S).group(0)
    out = {}
    for track, rows in re.findall(r'<track index="(\d+)".*?>(.*?)</track>', body, re.S):
        for row, content in re.findall(r'<row index="(\d+)"(.*?)</row>', rows, re.S):
            out[(int(track), int(row))] = content
    return out


def block_at(before, channels, rows, shift, copy):
    """The cells of `before` with the block of `channels` x `rows` written `shift` rows lower
    (cells of the block left empty are written too), cleared where it was unless copied."""
    block = {(t, r): before.get((t, r)) for t in channels for r in rows}
    after = dict(before)
    if not copy:
        for key in block:
            after.pop(key, None)
    for (t, r), content in block.items():
        after.pop((t, r + shift), None)
        if content is not None:
            after[(t, r + shift)] = content
    return after


def main(qvtool, data, outdir):
    os.makedirs(outdir, exist_ok=True)
    song = os.path.join(outdir, 'mouse-block.zq')
    run([qvtool, 'convert', os.path.join(data, 'mouse-block.xml'), song])
    before_text = dump(qvtool, song).decode('latin-1')
    before = cells(before_text)
    moved = block_at(before, (0, 1), range(4), 2, copy=False)
    copied = block_at(before, (0, 1), range(4), 2, copy=True)
    gutter_moved = block_at(before, range(64), range(4), 2, copy=False)
    if moved == before or copied == before or gutter_moved == moved:
        sys.exit("FAIL: the fixture's block does not tell the cases apart")

    history_undo = ['cmd PatternEditor.CommandHistory', 'key Down', 'key Enter']
    cases = [
        # name, script, the cells afterwards (None: the dump equals the input's; a name: as that
    # case's dump)
        ('move', MOVE, moved),
        # Grabbed at its bottom-right cell, the block still lands with its corner at the pointer.
        ('move-grabbed-inside', SELECT + drag(LAST_FIELD_1_X, row_y(3), PITCH_0_X, row_y(2)), moved),
        ('copy', SELECT + drag(PITCH_0_X, row_y(0), PITCH_0_X, row_y(2), RELEASE | CTRL), copied),
        # Rows 0-3 from the gutter: channel 63's note moves with the block.
        ('gutter-move', drag(GUTTER_X, row_y(0), GUTTER_X, row_y(3)) + drag(PITCH_0_X, row_y(1), PITCH_0_X, row_y(2)),
         gutter_moved),
        # A click inside the selection removes it: the drag after it selects and moves nothing.
        ('click-removes-selection', SELECT + [mouse(PITCH_0_X, row_y(1), LEFT | PRESS), mouse(PITCH_0_X, row_y(1), RELEASE)] +
         drag(PITCH_0_X, row_y(0), PITCH_0_X, row_y(2)), None),
        ('undo', MOVE + ['cmd PatternEditor.Undo'], None),
        ('redo', MOVE + ['cmd PatternEditor.Undo', 'cmd PatternEditor.Redo'], 'move'),
        ('history-undo', MOVE + history_undo, None),
    ]
    failures = []
    texts = {}
    for name, lines, want in cases:
        out = os.path.join(outdir, f'mouse-{name}.zq')
        edit(qvtool, song, out, lines, outdir, f'mouse-{name}', size=SIZE)
        text = texts[name] = dump(qvtool, out).decode('latin-1')
        if isinstance(want, str):
            if text != texts[want]:
                failures.append(f"{name}: the song does not dump as after {want}")
        elif want is None:
            if text != before_text:
                failures.append(f"{name}: the song does not dump as its input")
        elif cells(text) != want:
            got = cells(text)
            differ = sorted(k for k in set(got) | set(want) if got.get(k) != want.get(k))
            failures.append(f"{name}: cells (track, row) {differ} differ from the expected block")
    if failures:
        sys.exit("FAIL: " + "; ".join(failures))
    print(f"mouse edits: {len(cases)} scripts on mouse-block")


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
