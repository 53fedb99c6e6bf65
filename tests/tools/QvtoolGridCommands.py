#!/usr/bin/env python3
"""The grid's commands end to end, through qvtool edit scripts.

  QvtoolGridCommands.py goldens QVTOOL DATA OUTDIR
      grid-commands.xml converted, each case's script run, the saved song's patterns compared
      with DATA/grid-commands/CASE.expected.xml (QV_UPDATE_GOLDENS=1 writes them instead);
      Undo and Redo give back the song before and right after a cut.
  QvtoolGridCommands.py module QVTOOL REFERENCE-DIR OUTDIR
      pingus-1.it (Debian pingus-data) converted: channel 0 (and a channel with an off) selected
      with Ctrl-a and transposed up an octave: every note of the channel rises 12 (at most 119),
      offs, cuts and dittos and every other channel stay; Undo gives the song back.
  QvtoolGridCommands.py clipboard QVTOOL DATA OUTDIR
      (under xvfb-run) CopyXML serves the selection text on the X clipboard while the script
      holds; text put there with xclip is pasted by PasteXML.
  QvtoolGridCommands.py midi QVTOOL DATA OUTDIR
      Copy writes Quorvenda.mid in the run's data folder: midicsv reads format 0, division 960
      and a Note_on for each selected note at its pitch.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from QvtoolEdit import dump, edit, run  # noqa: E402
from QvtoolEdit import patterns as dump_patterns  # noqa: E402

NOTE_CODES = (125, 126, 127)  # ditto, cut, off: no notes


def patterns(qvtool, path):
    """The pattern elements of a song's dump: what the grid's commands change."""
    return dump_patterns(dump(qvtool, path).decode('latin-1'))


# Track 3 of the fixture has notes at the edges of every SelectBlock size from row 8.
SELECT_BLOCK = [f'block-{n}' for n in range(1, 8)]

CASES = {
    **{name: ['cursor 3 0 8 0'] + ['cmd PatternEditor.Pattern.SelectBlock'] * n +
       ['cmd PatternEditor.Pattern.TransposeUp'] for n, name in enumerate(SELECT_BLOCK, 1)},
    # A 32-row clipboard at row 48 of 64 rows: once pastes cut off, twice extends to 80 rows.
    'overwrite-once': ['cursor 1 0 0 0', 'cmd PatternEditor.Pattern.SelectionStart', 'cursor 1 0 31 0',
                       'cmd PatternEditor.Pattern.SelectionEnd', 'key Ctrl-c', 'cmd PatternEditor.Pattern.SelectNone',
                       'cursor 1 0 48 0', 'cmd PatternEditor.Pattern.Overwrite'],
    'overwrite-twice': ['cursor 1 0 0 0', 'cmd PatternEditor.Pattern.SelectionStart', 'cursor 1 0 31 0',
                        'cmd PatternEditor.Pattern.SelectionEnd', 'key Ctrl-c', 'cmd PatternEditor.Pattern.SelectNone',
                        'cursor 1 0 48 0', 'cmd PatternEditor.Pattern.Overwrite',
                        'cmd PatternEditor.Pattern.Overwrite'],
    # On the pitch field: once nothing, twice the pitch's formula, three times whole cells.
    'clear-formula-1': ['cursor 0 0 0 0', 'cmd PatternEditor.Pattern.ClearFormula'],
    'clear-formula-2': ['cursor 0 0 0 0'] + ['cmd PatternEditor.Pattern.ClearFormula'] * 2,
    'clear-formula-3': ['cursor 0 0 0 0'] + ['cmd PatternEditor.Pattern.ClearFormula'] * 3,
    # On a fixed-instrument channel the volume field is the second field: its formula goes.
    'clear-formula-volume': ['cursor 4 2 0 0'] + ['cmd PatternEditor.Pattern.ClearFormula'] * 2,
    # Cursor cells at octave 9: off, cut and ditto survive all four transpositions; B-9 stays;
    # C-5 rises an octave.
    'transpose-cursor': ['octave 9'] +
                        [line for row in (1, 2, 3) for line in
                         [f'cursor 0 0 {row} 0'] + [f'cmd PatternEditor.Pattern.{c}' for c in
                                                    ('TransposeUp', 'TransposeDown', 'TransposeUpOctave',
                                                     'TransposeDownOctave')]] +
                        ['cursor 0 0 4 0', 'cmd PatternEditor.Pattern.TransposeUp',
                         'cursor 0 0 0 0', 'cmd PatternEditor.Pattern.TransposeUpOctave'],
    'cut': ['cursor 1 0 0 0', 'key Ctrl-a', 'key Ctrl-x'],
}


def goldens(qvtool, data, outdir):
    song = os.path.join(outdir, 'grid-commands.zq')
    run([qvtool, 'convert', os.path.join(data, 'grid-commands.xml'), song])
    expected_dir = os.path.join(data, 'grid-commands')
    update = os.environ.get('QV_UPDATE_GOLDENS') == '1'
    failures = []
    for name, lines in CASES.items():
        out = os.path.join(outdir, f'grid-{name}.zq')
        edit(qvtool, song, out, lines, outdir, f'grid-{name}')
        got = patterns(qvtool, out)
        golden = os.path.join(expected_dir, name + '.expected.xml')
        if update:
            with open(golden, 'w') as f:
                f.write(got)
            continue
        with open(golden) as f:
            if f.read() != got:
                failures.append(name)
    if failures:
        sys.exit(f"FAIL: the dumps of {', '.join(failures)} differ from their goldens")

    # Undo after the cut gives the song back; Redo after it the song right after the cut.
    original = patterns(qvtool, song)
    cut = patterns(qvtool, os.path.join(outdir, 'grid-cut.zq'))
    for tail, want, said in ((['cmd PatternEditor.Undo'], original, 'the song'),
                             (['cmd PatternEditor.Undo', 'cmd PatternEditor.Redo'], cut, 'the cut')):
        out = os.path.join(outdir, 'grid-cut-undo.zq')
        edit(qvtool, song, out, CASES['cut'] + tail, outdir, 'grid-cut-undo')
        if patterns(qvtool, out) != want:
            sys.exit(f"FAIL: {' then '.join(tail)} after the cut does not give back {said}")
    print(f"grid commands: {len(CASES)} golden dumps {'written' if update else 'match'}; Undo and Redo of a cut")


def notes_by_channel(dump):
    """{(pattern, track, row): pitch} of every row cell with a pitch."""
    cells = {}
    for pattern, body in re.findall(r'<pattern index="(\d+)".*?>(.*?)</pattern>', dump, re.S):
        for track, rows in re.findall(r'<track index="(\d+)".*?>(.*?)</track>', body, re.S):
            for row, attributes in re.findall(r'\n   <row index="(\d+)"([^>]*)>', rows):
                found = re.search(r' pitch="(\d+)"', attributes)
                if found:
                    cells[(int(pattern), int(track), int(row))] = int(found.group(1))
    return cells


def module(qvtool, reference, outdir):
    status = os.path.join(reference, 'status')
    if os.path.exists(status):
        print(open(status).read().strip())
        return
    with open(os.path.join(reference, 'manifest.txt')) as f:
        found = [line.strip() for line in f if line.strip().endswith('/pingus-1.it')]
    if not found:
        sys.exit("FAIL: pingus-1.it is not among the fetched files")
    song = os.path.join(outdir, 'grid-pingus-1.zq')
    run([qvtool, 'convert', found[0], song])
    before_text = patterns(qvtool, song)
    before = notes_by_channel(before_text)
    # Channel 0 of the first pattern, and a channel whose notes end in an off.
    said = []
    for pattern, channel in ((0, 0), (6, 5)):
        name = f'grid-pingus-1-{pattern}-{channel}'
        out = os.path.join(outdir, name + '.zq')
        lines = [f'pattern {pattern}', f'cursor {channel} 0 0 0', 'key Ctrl-a',
                 'cmd PatternEditor.Pattern.TransposeUpOctave']
        edit(qvtool, song, out, lines, outdir, name)
        after = notes_by_channel(patterns(qvtool, out))
        moved = lambda key, p: key[:2] == (pattern, channel) and p not in NOTE_CODES
        want = {key: (min(p + 12, 119) if moved(key, p) else p) for key, p in before.items()}
        raised = sum(1 for key, p in before.items() if moved(key, p))
        codes = sum(1 for key, p in before.items() if key[:2] == (pattern, channel) and p in NOTE_CODES)
        if raised == 0:
            sys.exit(f"FAIL: channel {channel} of pattern {pattern} holds no note to transpose")
        if after != want:
            wrong = sorted(k for k in set(want) | set(after) if want.get(k) != after.get(k))[:5]
            sys.exit(f"FAIL: transposed cells differ from the expected ones at {wrong}: "
                     f"{[(want.get(k), after.get(k)) for k in wrong]}")
        undone = os.path.join(outdir, name + '-undo.zq')
        edit(qvtool, song, undone, lines + ['cmd PatternEditor.Undo'], outdir, name + '-undo')
        if patterns(qvtool, undone) != before_text:
            sys.exit(f"FAIL: Undo after transposing pattern {pattern} does not give pingus-1 back")
        said.append(f"pattern {pattern} channel {channel}: {raised} notes up an octave, {codes} offs/cuts/dittos kept")
    print(f"grid module: pingus-1 {'; '.join(said)}; Undo restores each")


def wait_for(condition, seconds, what):
    """Polls `condition` until it holds, at most `seconds`; fails naming `what`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    sys.exit(f"FAIL: timed out after {seconds} s waiting for {what}")


def clipboard(qvtool, data, outdir):
    if not os.environ.get('DISPLAY'):
        sys.exit("FAIL: no display (run under xvfb-run)")
    song = os.path.join(outdir, 'grid-clip.zq')
    run([qvtool, 'convert', os.path.join(data, 'grid-commands.xml'), song])
    script = os.path.join(outdir, 'grid-clip-copy.script')
    with open(script, 'w') as f:
        f.write('cursor 1 0 0 0\ncmd PatternEditor.Pattern.SelectChannel\ncmd PatternEditor.Pattern.CopyXML\nhold 3000\n')
    editor = subprocess.Popen([qvtool, 'edit', song, os.path.join(outdir, 'grid-clip-copy.zq'), '--script', script],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def served():
        r = subprocess.run(['xclip', '-selection', 'clipboard', '-o'], capture_output=True, timeout=5)
        return r.stdout if r.returncode == 0 and b'<selection' in r.stdout else None

    text = wait_for(served, 20, "the X clipboard to serve the copied selection text")
    editor.communicate(timeout=60)
    if editor.returncode != 0:
        sys.exit(f"FAIL: the copying run exited {editor.returncode}")
    for pitch in (b'pitch="64"', b'pitch="67"'):
        if pitch not in text:
            sys.exit(f"FAIL: the clipboard text lacks {pitch!r}: {text[:200]!r}")

    # Our text on the clipboard, pasted with the cursor at channel 5, row 2.
    paste = open(os.path.join(data, 'clip-note-paste.txt'), 'rb').read()
    holder = subprocess.Popen(['xclip', '-selection', 'clipboard', '-i', '-quiet'],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    holder.stdin.write(paste)
    holder.stdin.close()
    wait_for(lambda: subprocess.run(['xclip', '-selection', 'clipboard', '-o'], capture_output=True,
                                    timeout=5).stdout == paste, 20, "xclip to own the clipboard")
    out = os.path.join(outdir, 'grid-clip-paste.zq')
    edit(qvtool, song, out, ['cursor 5 0 2 0', 'cmd PatternEditor.Pattern.PasteXML'], outdir, 'grid-clip-paste',
         keep_display=True)
    holder.kill()
    holder.wait()
    got = patterns(qvtool, out)
    # The text's cell sits one channel and one row into its selection: it lands at 6, 3.
    if not re.search(r'<track index="6">\n   <row index="3" pitch="60">', got):
        sys.exit(f"FAIL: PasteXML did not put C-5 at channel 6, row 3: {got}")
    print("grid clipboard: CopyXML served to xclip while held; xclip's text pasted by PasteXML")


def midi(qvtool, data, outdir):
    song = os.path.join(outdir, 'grid-midi.zq')
    run([qvtool, 'convert', os.path.join(data, 'grid-commands.xml'), song])
    home = tempfile.mkdtemp(prefix='qv-grid-midi.', dir=outdir)
    env = dict(os.environ, XDG_DATA_HOME=home, XDG_RUNTIME_DIR=home)
    try:
        # Channels 0 to 1, rows 0 to 16: notes 60 and 64 at row 0, 67 at 16, 62 at 8; the
        # off, cut and ditto of channel 0 start no note.
        edit(qvtool, song, os.path.join(outdir, 'grid-midi-out.zq'),
             ['cursor 0 0 0 0', 'cmd PatternEditor.Pattern.SelectionStart', 'cursor 1 0 16 0',
              'cmd PatternEditor.Pattern.SelectionEnd', 'key Ctrl-c'], outdir, 'grid-midi', env=env)
        files = [os.path.join(d, f) for d, _, names in os.walk(home) for f in names if f == 'Quorvenda.mid']
        if len(files) != 1:
            sys.exit(f"FAIL: Copy wrote {len(files)} Quorvenda.mid files under the data folder")
        csv = run(['midicsv', files[0]]).stdout.decode('latin-1').splitlines()
        header = [line.split(', ') for line in csv if ', Header, ' in line]
        if not header or header[0][3] != '0' or header[0][5] != '960':
            sys.exit(f"FAIL: the MIDI file's header is not format 0, division 960: {header}")
        on = sorted(int(f[4]) for f in (line.split(', ') for line in csv)
                    if len(f) > 5 and f[2] == 'Note_on_c' and int(f[5]) > 0)
        if on != [60, 62, 64, 67, 119]:
            sys.exit(f"FAIL: the MIDI file's notes are {on}, not the selected 60, 62, 64, 67, 119")
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("grid MIDI copy: Quorvenda.mid is format 0, division 960, one Note_on per selected note")


if __name__ == '__main__':
    if len(sys.argv) != 5 or sys.argv[1] not in ('goldens', 'module', 'clipboard', 'midi'):
        sys.exit(__doc__)
    {'goldens': goldens, 'module': module, 'clipboard': clipboard, 'midi': midi}[sys.argv[1]](*sys.argv[2:])
