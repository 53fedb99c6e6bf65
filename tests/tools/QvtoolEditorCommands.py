#!/usr/bin/env python3
"""The pattern editor's own commands run by qvtool edit on pingus-1.it (Debian pingus-data),
converted, each result read back with qvtool dump.

  QvtoolEditorCommands.py QVTOOL REFERENCE-DIR OUTDIR

Mute and solo (and solo undone), a channel taking the current instrument, the formula popup
(Enter stores and runs, Alt+Enter only stores, Escape and Undo leave the song as it was, a
completion finished by typing) and the macro and event popups.
"""
import os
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


def macro(song):
    expect(formulas(song).get(3) == 'x*2', "the fourth macro holds x*2")


def event(song):
    expect(formulas(song).get(11) == 'x*3', "the second event formula holds x*3")


FORMULA = ['cursor 0 0 4 0', 'cmd PatternEditor.OpenFormula', 'text 60']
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
    ('macro', ['cmd PatternEditor.EditMacros', 'key Tab', 'key Tab', 'key Tab', 'text x*2', 'key Escape'], macro),
    ('event', ['cmd PatternEditor.EditEvents', 'key Tab', 'text x*3', 'key Escape'], event),
]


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
    for name, lines, check in CASES:
        out = os.path.join(outdir, f'commands-{name}.zq')
        edit(qvtool, song, out, lines, outdir, f'commands-{name}')
        after = dump(qvtool, out)
        if check is None:
            expect(after == before, f"{name}: the song dumps as its input")
        else:
            expect(after != before, f"{name}: the song changed")
            check(ElementTree.fromstring(after))
    print(f"editor commands: {len(CASES)} scripts on pingus-1")


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
