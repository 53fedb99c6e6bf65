#!/usr/bin/env python3
"""The channel strips and the pattern options through `qvtool edit`, read back with `qvtool dump`.

  ChannelsEdit.py QVTOOL REFERENCE-DIR OUTDIR
      pingus-1.it (Debian pingus-data) converted; each script opens the panel or dialog with its
      command and types into it as a user would; the saved song's dump shows the edit.
"""
import os
import re
import subprocess
import sys


def run(args):
    env = dict(os.environ)
    env.pop('DISPLAY', None)
    result = subprocess.run(args, capture_output=True, env=env)
    if result.returncode != 0:
        sys.exit(f"FAIL: {' '.join(args)} exited {result.returncode}: {result.stderr.decode('latin-1')}")
    return result.stdout.decode('latin-1')


def edit(qvtool, song, outdir, name, lines):
    script = os.path.join(outdir, name + '.script')
    with open(script, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    out = os.path.join(outdir, name + '.zq')
    run([qvtool, 'edit', song, out, '--script', script])
    return run([qvtool, 'dump', out])


def channel(dump, index):
    found = re.search(r'<channel index="%d"[^>]*/>' % index, dump)
    if not found:
        sys.exit(f"FAIL: no channel {index} in the dump")
    return found.group(0)


def pattern(dump, number):
    found = re.search(r'<pattern index="%d"(.*?)</pattern>' % number, dump, re.S)
    return found.group(0) if found else ''


DOWN5 = ['key Down'] * 5
PANEL = ['cmd PatternEditor.Channels']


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
    song = os.path.join(outdir, 'strips-pingus-1.zq')
    run([qvtool, 'convert', found[0], song])
    original = run([qvtool, 'dump', song])
    if 'volume="100"' in channel(original, 0) or 'slave=' in channel(original, 0):
        sys.exit("FAIL: the fixture's channel 0 already holds what the scripts write")

    def cell(d, row):
        found = re.search(r'<track index="0">(.*?)</track>', pattern(d, 0), re.S)
        rows = re.findall(r'<row index="%d"([^>]*)>' % row, found.group(1) if found else '')
        return rows[0] if rows else ''

    strips = PANEL + DOWN5 + ['text 100', 'key Down', 'key Down', 'text 05',
                              'cursor 0 0 4 0', 'key a', 'text 200', 'key Enter', 'key Escape', 'key Escape']
    options = ['cmd PatternEditor.PatternOptions', 'key End'] + ['key Backspace'] * 3 + ['text Intro'] + \
        ['key Down'] * 4 + ['text 32', 'key Down', 'key Delete', 'key Enter']
    # The cell inspector at 1024 x 768: the bar's 30 pixels end above the status bar at y 747;
    # its keyboard is 560 pixels wide, centred (left 232), 16 high from the bar's top + 7. On an
    # empty effect the whole bar opens the effect menu: Hxy, whose help line puts its digit
    # gauges (15 cells of 9 pixels) from x 595 and 871; cells 3 and 7 give H37; the effect's
    # name, "Vibrato (Hxy)" from x 379 to 466, opens the menu again: DxF keeps the 3: D3F. On
    # another row the first gauge of D3F (from x 789) at 0 then gives D1F (the fine slide's
    # digits run 1 to 14).
    hxy = ['menu 11', 'mouse 60 732 0x101', 'mouse 626 732 0x101', 'mouse 938 732 0x101', 'menu 23',
           'mouse 420 732 0x101']
    inspector = ['cmd PatternEditor.ToggleInfoBar', 'cursor 0 1 1 0', 'mouse 515 737 0x101', 'cursor 0 1 3 0',
                 'mouse 800 726 0x101', 'cursor 0 6 2 0'] + hxy + ['cursor 0 6 5 0'] + hxy + ['mouse 793 732 0x101']

    def everything(d):
        head = re.search(r'<pattern index="0"[^>]*>', d).group(0)
        tempo = float(re.search(r'<module [^>]*tempo="([0-9.]+)"', d).group(1))
        rows = [int(r) for r in re.findall(r'<row index="(\d+)"', pattern(d, 0))]
        wanted = {
            'volume 100': 'volume="100"' in channel(d, 0),
            'COPY CHANNEL FX 5': 'slave="5"' in channel(d, 0),
            'the point at row 4': '<point time="4" value="200"/>' in pattern(d, 0),
            'label and length': 'label="Intro"' in head and 'length="32"' in head,
            'rows past 31 gone': bool(rows) and max(rows) < 32,
            'tempo at least 1': tempo >= 1,
            'key 60': 'pitch="60"' in cell(d, 1),
            'note off': 'pitch="127"' in cell(d, 3),
            'DxF on H37': 'effect="D3F"' in cell(d, 2),
            'the fine digit clamped': 'effect="D1F"' in cell(d, 5),
        }
        missing = [k for k, ok in wanted.items() if not ok]
        if missing:
            print("missing: " + ", ".join(missing))
        return not missing

    checks = [
        ('strips-options-inspector', strips + options + inspector, everything),
        # LIVE: the song's volume waits for Set as Default (Up from VOLUME wraps round to it).
        ('live', PANEL + ['key Down'] * 4 + ['key Enter', 'key Down', 'text 100'],
         lambda d: 'volume=' not in channel(d, 0)),
        ('live-default', PANEL + ['key Down'] * 4 + ['key Enter', 'key Down', 'text 100'] + ['key Up'] * 6 +
         ['key Enter'], lambda d: 'volume="100"' in channel(d, 0)),
        ('lane-delete', PANEL + DOWN5 + ['cursor 0 0 4 0', 'key a', 'text 200', 'key Enter', 'key Delete'],
         lambda d: '<point ' not in pattern(d, 0)),
    ]
    for name, lines, holds in checks:
        if not holds(edit(qvtool, song, outdir, 'strips-' + name, lines)):
            sys.exit(f"FAIL: {name}: the saved song does not show the edit")
    print(f"channel strips, pattern options and the inspector: {len(checks)} scripts on pingus-1 saved what they typed")


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
