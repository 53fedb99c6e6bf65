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

    checks = [
        ('volume', PANEL + DOWN5 + ['text 100'], lambda d: 'volume="100"' in channel(d, 0)),
        ('copy-fx', PANEL + DOWN5 + ['key Down', 'key Down', 'text 05'], lambda d: 'slave="5"' in channel(d, 0)),
        # LIVE: the song's volume waits for Set as Default (Up from VOLUME wraps round to it).
        ('live', PANEL + ['key Down'] * 4 + ['key Enter', 'key Down', 'text 100'],
         lambda d: 'volume=' not in channel(d, 0)),
        ('live-default', PANEL + ['key Down'] * 4 + ['key Enter', 'key Down', 'text 100'] + ['key Up'] * 6 +
         ['key Enter'], lambda d: 'volume="100"' in channel(d, 0)),
        ('lane', PANEL + DOWN5 + ['cursor 0 0 4 0', 'key a', 'text 200', 'key Enter'],
         lambda d: '<point time="4" value="200"/>' in pattern(d, 0)),
        ('lane-delete', PANEL + DOWN5 + ['cursor 0 0 4 0', 'key a', 'text 200', 'key Enter', 'key Delete'],
         lambda d: '<point ' not in pattern(d, 0)),
    ]
    options = ['cmd PatternEditor.PatternOptions', 'key End'] + ['key Backspace'] * 3 + ['text Intro'] + \
        ['key Down'] * 4 + ['text 32', 'key Down', 'key Delete', 'key Enter']

    def options_applied(d):
        head = re.search(r'<pattern index="0"[^>]*>', d).group(0)
        tempo = float(re.search(r'<module [^>]*tempo="([0-9.]+)"', d).group(1))
        rows = [int(r) for r in re.findall(r'<row index="(\d+)"', pattern(d, 0))]
        return 'label="Intro"' in head and 'length="32"' in head and tempo >= 1 and rows and max(rows) < 32

    checks.append(('options', options, options_applied))
    for name, lines, holds in checks:
        if not holds(edit(qvtool, song, outdir, 'strips-' + name, lines)):
            sys.exit(f"FAIL: {name}: the saved song does not show the edit")
    print(f"channel strips and pattern options: {len(checks)} scripts on pingus-1 saved what they typed")


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
