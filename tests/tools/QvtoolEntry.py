#!/usr/bin/env python3
"""Key entry through qvtool edit: scripts of keys on a new song or a small fixture, each saved
song's patterns compared with a golden dump.

  QvtoolEntry.py QVTOOL DATA OUTDIR

Goldens are DATA/entry/NAME.expected.xml: the `pattern` elements of `qvtool dump` of the saved
song. The undo case compares the whole dump with the fixture's instead.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from QvtoolEdit import dump, edit, patterns, run  # noqa: E402

# The piano keys of the default scheme, C-0 to E-2.
PIANO = 'zsxdcvgbhnjmq2w3er5t6y7ui9o0p'

# name, song ('new' or a fixture of DATA), script lines. Field characters of a plain channel:
# 0-1 pitch, 2-3 instrument, 4-5 volume, 6-8 effect.
CASES = [
    ('e2-octave-7', 'new', ['octave 7', 'cursor 0 0 0 0', 'key p']),
    # At octave 8 "E-2" is no note: the key goes on and the cursor stays for the next note.
    ('e2-octave-8', 'new', ['octave 8', 'cursor 0 0 0 0', 'key p', 'key z']),
    ('volume-6', 'new', ['cursor 0 4 0 0', 'key 6']),
    ('volume-65', 'new', ['cursor 0 4 0 0', 'key 6', 'key 5']),
    ('effect-3f-a', 'new', ['cursor 0 6 0 0', 'key 3', 'cursor 0 7 0 0', 'key 3', 'key f', 'cursor 0 7 0 0',
                            'key a']),
    ('effect-af-2', 'new', ['cursor 0 6 0 0', 'key 3', 'cursor 0 7 0 0', 'key 3', 'key f', 'cursor 0 7 0 0',
                            'key a', 'key 2']),
    ('delete-empty-field', 'entry-rows.xml', ['cursor 0 6 4 0', 'key Delete']),
    ('delete-filled-field', 'entry-rows.xml', ['cursor 0 4 4 0', 'key Delete']),
    ('alt-shift-up', 'entry-rows.xml', ['cursor 0 0 4 0', 'key Alt-Shift-Up', 'cursor 0 4 4 0',
                                         'key Alt-Shift-Up']),
    # A pattern jump may not stand on a sub-row: typed into one in the zoomed view it is taken
    # back, while the row itself takes it.
    ('zoomed-subrow-b', 'entry-subrow.xml', ['cmd PatternEditor.ToggleZoom', 'cursor 0 6 2 3', 'key b',
                                             'cursor 0 6 2 0', 'key b']),
    # Every piano key at octave 9: B-0 is 119, the keys above store nothing and leave the cursor.
    ('octave-9', 'new', ['octave 9', 'cursor 0 0 0 0'] + ['key ' + k for k in PIANO]),
    # A note, a volume and an effect typed as a person would, at octave 4.
    ('note-volume-effect', 'new', ['cursor 0 0 0 0', 'key z', 'cursor 0 4 0 0', 'text 48', 'cursor 0 6 0 0',
                                   'key a', 'cursor 0 7 0 0', 'text 0f']),
]


def edit_dump(qvtool, song, name, lines, outdir):
    """The dump of the song after the lines."""
    out = os.path.join(outdir, f'entry-{name}.zq')
    edit(qvtool, song, out, lines, outdir, f'entry-{name}')
    return dump(qvtool, out).decode('latin-1')


def main(qvtool, data, outdir):
    os.makedirs(outdir, exist_ok=True)
    songs = {'new': 'new'}
    fixture_dumps = {}
    for name in {c[1] for c in CASES if c[1] != 'new'}:
        songs[name] = os.path.join(outdir, 'entry-' + name.replace('.xml', '.zq'))
        run([qvtool, 'convert', os.path.join(data, name), songs[name]])
        fixture_dumps[name] = dump(qvtool, songs[name]).decode('latin-1')
    failed = []
    for name, song, lines in CASES:
        got = patterns(edit_dump(qvtool, songs[song], name, lines, outdir))
        with open(os.path.join(data, 'entry', name + '.expected.xml')) as f:
            expected = f.read()
        if got != expected:
            failed.append(f"{name}:\n--- expected\n{expected}--- got\n{got}")
    # A Delete undone gives the song back as it was.
    undone = edit_dump(qvtool, songs['entry-rows.xml'], 'undo',
                  ['cursor 0 0 4 0', 'key Delete', 'cmd PatternEditor.Undo'], outdir)
    if undone != fixture_dumps['entry-rows.xml']:
        failed.append("undo: Delete then Undo does not dump as the song")
    if failed:
        sys.exit("FAIL: " + "\n".join(failed))
    print(f"entry: {len(CASES)} scripts as their goldens, Delete undone gives the song back")


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
