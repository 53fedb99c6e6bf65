#!/usr/bin/env python3
"""The pattern editor's own commands run by qvtool edit on pingus-1.it (Debian pingus-data),
converted, each result read back with qvtool dump.

  QvtoolEditorCommands.py QVTOOL REFERENCE-DIR OUTDIR

Mute and solo (and solo undone), a channel taking the current instrument, the formula popup
(Enter stores and runs, Alt+Enter only stores, Escape and Undo leave the song as it was, a
completion finished by typing, an address picked with Alt+Shift+arrows), a selection run (values,
no formulas; undone), a formula that does not compile red when reopened (ImageMagick counts the
picture's red) and the macro and event popups (a box emptied removes its member only).
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from QvtoolEdit import dump, edit, run  # noqa: E402


def channels(song):
    return {int(c.get('index')): c for c in song.findall('channel')}


def cell(song, pattern, track, row):
    for p in song.findall('pattern'):
        if p.get('index') != str(pattern):
            continue
        for t in p.findall('track'):
            if t.get('index') == str(track):
                for r in t.findall('row'):
                    if r.get('index') == str(row):
                        return r
    return None


def formulas(element):
    return {int(f.get('expression')): f.text for f in element.findall('formula')}


def expect(condition, what):
    if not condition:
        sys.exit(f"FAIL: {what}")


def solo_cases(song):
    ch = channels(song)
    expect(ch[5].get('solo') == '1' and ch[5].get('mute') is None, "Solo on channel 5 leaves it soloed and playing")
    muted = [i for i in range(64) if i != 5 and ch.get(i) is not None and ch[i].get('mute') == '1']
    expect(len(muted) == 63, f"Solo on channel 5 mutes every other channel (muted: {len(muted)})")


def mute_cases(song):
    ch = channels(song)
    expect(ch[3].get('mute') == '1', "Mute at the cursor's channel 3 mutes it")
    expect(ch[2].get('mute') == '1', "MuteChannel3 toggles channel index 2")
    expect(all(ch[i].get('mute') is None for i in ch if i not in (2, 3)), "no other channel is muted")


def instrument_case(song):
    c = channels(song)[0]
    expect(c.get('name') == 'string-pian' and c.get('instrument') == '1',
           f"channel 0 takes instrument 1's first 11 characters and number: {c.attrib}")


def stored_and_run(song):
    r = cell(song, 0, 0, 4)
    expect(r is not None and r.get('pitch') == '60' and formulas(r) == {1: '60'},
           "Enter stores the pitch formula 60 and runs it")


def stored_only(song):
    r = cell(song, 0, 0, 4)
    expect(r is not None and r.get('pitch') == '76' and formulas(r) == {1: '60'},
           "Alt+Enter stores the formula and leaves the pitch")


def completed(song):
    r = cell(song, 0, 0, 4)
    expect(r is not None and formulas(r) == {1: 'rnd(1,4)'} and 1 <= int(r.get('pitch')) <= 4,
           f"rn, Tab, 1,4) gives rnd(1,4) and a pitch 1..4: {r is not None and ElementTree.tostring(r)}")


def tracks(song, index):
    """Each pattern's track `index` as a list of its rows' attributes (None when missing)."""
    out = {}
    for p in song.findall('pattern'):
        found = [t for t in p.findall('track') if t.get('index') == str(index)]
        out[p.get('index')] = [dict(r.attrib) for r in found[0].findall('row')] if found else None
    return out


def inserted_channel(before):
    def check(song):
        expect(all(not rows for rows in tracks(song, 2).values()), "InsertChannel empties track 2 of every pattern")
        expect(tracks(song, 3) == tracks(before, 2) and tracks(song, 4) == tracks(before, 3),
               "InsertChannel moves tracks 2 and 3 to 3 and 4 in every pattern")
    return check


def picked(song):
    r = cell(song, 0, 0, 4)
    expect(r is not None and formulas(r) == {1: '[3:6]'},
           f"[3:5], Left, Alt+Shift+Down, Enter, Enter gives [3:6]: {r is not None and ElementTree.tostring(r)}")


def selection_run(before):
    def check(song):
        for track in (2, 3):
            for row in range(4, 8):
                r = cell(song, 0, track, row)
                expect(r is not None and r.get('volume') == '32' and not r.findall('formula'),
                       f"track {track} row {row} takes volume 32 and no formula: "
                       f"{r is not None and ElementTree.tostring(r)}")
        for track, row in ((1, 4), (4, 4), (2, 3), (2, 8), (3, 8)):
            expect(ElementTree.tostring(cell(song, 0, track, row) or ElementTree.Element('none')) ==
                   ElementTree.tostring(cell(before, 0, track, row) or ElementTree.Element('none')),
                   f"track {track} row {row}, outside the selection, is as it was")
    return check


def macro(song):
    expect(formulas(song).get(3) == 'x*2', "the fourth macro holds x*2")


def event(song):
    expect(formulas(song).get(11) == 'x*3', "the second event formula holds x*3")


def emptied(expected):
    def check(song):
        expect(formulas(song) == expected, f"the emptied box's member is gone, the others stay: {formulas(song)}")
    return check


FORMULA = ['cursor 0 0 4 0', 'cmd PatternEditor.OpenFormula', 'text 60']
SELECTION = ['cursor 2 0 4 0', 'key Shift-Right', 'key Shift-Down', 'key Shift-Down', 'key Shift-Down',
             'cmd PatternEditor.SelectionFormula', 'key Down', 'key Down', 'text 32']
CASES = [
    # name, script, check (None: the dump equals the input's)
    ('solo', ['cursor 5 0 0 0', 'cmd PatternEditor.Solo'], solo_cases),
    ('solo-twice', ['cursor 5 0 0 0', 'cmd PatternEditor.Solo', 'cmd PatternEditor.Solo'], None),
    ('mute', ['cursor 3 0 0 0', 'cmd PatternEditor.Mute', 'cmd PatternEditor.MuteChannel3'], mute_cases),
    ('instrument', ['cmd PatternEditor.InstrumentUp', 'cmd PatternEditor.InstrumentToChannel'], instrument_case),
    ('formula', FORMULA + ['key Enter'], stored_and_run),
    ('formula-undo', FORMULA + ['key Enter', 'cmd PatternEditor.Undo'], None),
    ('formula-escape', FORMULA + ['key Escape'], None),
    ('formula-alt', FORMULA + ['key Alt-Enter'], stored_only),
    ('completion', ['cursor 0 0 4 0', 'cmd PatternEditor.OpenFormula', 'text rn', 'key Tab', 'text 1,4)',
                    'key Enter'], completed),
    ('insert-channel', ['cursor 2 0 0 0', 'key Ctrl-a', 'cmd PatternEditor.InsertChannel'], 'inserted'),
    ('insert-delete-channel', ['cursor 2 0 0 0', 'key Ctrl-a', 'cmd PatternEditor.InsertChannel',
                               'cmd PatternEditor.DeleteChannel'], None),
    ('pick', FORMULA[:2] + ['text [3:5]', 'key Left', 'key Alt-Shift-Down', 'key Enter', 'key Enter'], picked),
    # Tracks 2 and 3, rows 4 to 7, selected with the grid's keys; the popup's volume row.
    ('selection', SELECTION + ['key Enter'], 'selection'),
    ('selection-undo', SELECTION + ['key Enter', 'cmd PatternEditor.Undo'], None),
    ('macro', ['cmd PatternEditor.EditMacros', 'key Tab', 'key Tab', 'key Tab', 'text x*2', 'key Escape'], macro),
    ('event', ['cmd PatternEditor.EditEvents', 'key Tab', 'text x*3', 'key Escape'], event),
    ('macro-emptied', ['cmd PatternEditor.EditMacros', 'text 10', 'key Tab', 'text 11', 'key Tab', 'text 12',
                       'key Tab', 'text x*2', 'key Escape', 'cmd PatternEditor.EditMacros', 'key Tab', 'key Tab',
                       'key Tab', 'key End', 'key Backspace', 'key Backspace', 'key Backspace', 'key Escape'],
     emptied({0: '10', 1: '11', 2: '12'})),
    ('event-emptied', ['cmd PatternEditor.EditEvents', 'text 20', 'key Tab', 'text x*3', 'key Tab', 'text 22',
                       'key Escape', 'cmd PatternEditor.EditEvents', 'key Tab', 'key End', 'key Backspace',
                       'key Backspace', 'key Backspace', 'key Escape'], emptied({10: '20', 12: '22'})),
]


def red_pixels(png):
    """ImageMagick's count of the picture's pixels in pure red, the colour of a failing row's label."""
    result = subprocess.run(['convert', png, '-fill', 'black', '+opaque', '#FF0000', '-fill', 'white', '-opaque',
                             '#FF0000', '-format', '%[fx:mean*w*h]', 'info:'], capture_output=True)
    expect(result.returncode == 0, f"convert read {png}: {result.stderr!r}")
    return round(float(result.stdout))


def reopened_labels(qvtool, song, outdir):
    """A formula that does not compile is stored by Enter; reopened, its row's label is red. One
    that compiles leaves the picture without red."""
    for text, red in (('1+', True), ('60', False)):
        name = 'reopened-' + ('failing' if red else 'compiling')
        png = os.path.join(outdir, f'commands-{name}.png')
        out = os.path.join(outdir, f'commands-{name}.zq')
        edit(qvtool, song, out, FORMULA[:2] + [f'text {text}', 'key Enter', 'cmd PatternEditor.OpenFormula',
                                               'png ' + png], outdir, f'commands-{name}')
        r = cell(ElementTree.fromstring(dump(qvtool, out)), 0, 0, 4)
        expect(r is not None and formulas(r) == {1: text}, f"{text}: Enter stores the formula")
        count = red_pixels(png)
        expect((count > 0) == red, f"{text}: reopened, the picture has {count} red pixels")


def main(qvtool, reference, outdir):
    status = os.path.join(reference, 'status')
    if os.path.exists(status):
        print(open(status).read().strip())
        return
    with open(os.path.join(reference, 'manifest.txt')) as f:
        found = [line.strip() for line in f if line.strip().endswith('/pingus-1.it')]
    if not found:
        sys.exit("FAIL: pingus-1.it is not among the fetched files")
    os.makedirs(outdir, exist_ok=True)
    song = os.path.join(outdir, 'commands-pingus-1.zq')
    run([qvtool, 'convert', found[0], song])
    before = dump(qvtool, song)
    checks = {'inserted': inserted_channel(ElementTree.fromstring(before)),
              'selection': selection_run(ElementTree.fromstring(before))}
    for name, lines, check in CASES:
        check = checks.get(check, check)
        out = os.path.join(outdir, f'commands-{name}.zq')
        edit(qvtool, song, out, lines, outdir, f'commands-{name}')
        after = dump(qvtool, out)
        if check is None:
            expect(after == before, f"{name}: the song dumps as its input")
        else:
            expect(after != before, f"{name}: the song changed")
            check(ElementTree.fromstring(after))
    reopened_labels(qvtool, song, outdir)
    print(f"editor commands: {len(CASES) + 2} scripts on pingus-1")


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
