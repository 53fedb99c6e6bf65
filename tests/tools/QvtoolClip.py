#!/usr/bin/env python3
"""qvtool clip end to end.

  QvtoolClip.py note QVTOOL DATA OUTDIR
      the selection text of a two-by-two rectangle, byte for byte, its row as qvtool dump writes
      it, and a text pasted at channel 3, row 10 as the dump then shows it.
  QvtoolClip.py module QVTOOL REFERENCE-DIR OUTDIR
      pingus-1.it (Debian pingus-data) converted: pattern 0 copied whole, by rows and by ticks, is
      well-formed XML once read as Windows-1252 (iconv, xmllint), and pasted into an empty pattern
      its tracks dump as pattern 0's.
"""
import os
import re
import subprocess
import sys


def run(args, stdin=None):
    result = subprocess.run(args, input=stdin, capture_output=True)
    if result.returncode != 0:
        sys.exit(f"FAIL: {' '.join(args)} exited {result.returncode}: {result.stderr.decode('latin-1')}")
    return result.stdout


def tracks(document, pattern):
    """The track elements of a pattern in a dumped document, keyed by index."""
    body = re.search(r'<pattern index="%d"[^>]*>(.*?)\n </pattern>' % pattern, document, re.S)
    if not body:
        return {}
    return {int(m.group(1)): m.group(0) for m in re.finditer(r'<track index="(\d+)">.*?</track>', body.group(1), re.S)}


def rows(track):
    """Row index to its whole (trimmed) element text, sub-rows included."""
    found = {}
    for m in re.finditer(r'\n( *)<row index="(\d+)"[^>]*>.*?\n\1</row>', track or '', re.S):
        found[int(m.group(2))] = '\n'.join(line.strip() for line in m.group(0).strip().split('\n'))
    return found


def note(qvtool, data, out):
    song = os.path.join(data, 'clip-note.xml')
    text = run([qvtool, 'clip', 'copy', song, '--pattern', '0', '--channels', '2-3', '--rows', '4-5'])
    dumped = run([qvtool, 'dump', song]).decode('latin-1')
    row5 = rows(tracks(dumped, 0).get(3))[5]
    expected = ('<selection start="4" length="2">\n <track index="1" length="256">\n'
                + '\n'.join('  ' + line for line in row5.split('\n')) + '\n </track>\n</selection>')
    if text.decode('latin-1') != expected:
        sys.exit(f"FAIL: copy printed\n{text!r}\nexpected\n{expected!r}")

    with open(os.path.join(data, 'clip-note-paste.txt'), 'rb') as f:
        paste = f.read()
    target = os.path.join(out, 'clip-note-pasted.zq')
    run([qvtool, 'clip', 'paste', song, target, '--pattern', '0', '--at', '3', '10'], paste)
    dumped = tracks(run([qvtool, 'dump', target]).decode('latin-1'), 0)
    seen = {(c, r): text for c in (3, 4) for r, text in rows(dumped.get(c)).items() if r in (10, 11)}
    if list(seen) != [(4, 11)] or 'pitch="60"' not in seen[(4, 11)]:
        sys.exit(f"FAIL: channels 3-4, rows 10-11 after the paste hold {seen}")
    if 5 not in rows(dumped.get(3)):
        sys.exit("FAIL: the paste reached channel 3, row 5")
    print("clip note: copy text and paste as expected")


def module(qvtool, reference, out):
    status = os.path.join(reference, 'status')
    if os.path.exists(status):
        print(open(status).read().strip())
        return
    with open(os.path.join(reference, 'manifest.txt')) as f:
        found = [line.strip() for line in f if line.strip().endswith('/pingus-1.it')]
    if not found:
        sys.exit("FAIL: pingus-1.it is not among the fetched files")
    song = os.path.join(out, 'clip-pingus-1.zq')
    run([qvtool, 'convert', found[0], song])
    texts = []
    for extra in ([], ['--subrows']):
        text = run([qvtool, 'clip', 'copy', song, '--pattern', '0', '--channels', '0-63', '--rows', '0-255'] + extra)
        utf8 = run(['iconv', '-f', 'CP1252', '-t', 'UTF-8'], text)
        run(['xmllint', '--noout', '-'], utf8)
        texts.append(text)
    pasted = os.path.join(out, 'clip-pingus-1-pasted.zq')
    run([qvtool, 'clip', 'paste', song, pasted, '--pattern', '150', '--at', '0', '0'], texts[1])
    document = run([qvtool, 'dump', pasted]).decode('latin-1')
    original = tracks(document, 0)
    copied = tracks(document, 150)
    if not original or original != copied:
        sys.exit(f"FAIL: pattern 150 holds tracks {sorted(copied)}, pattern 0 {sorted(original)}, not alike")
    print(f"clip module: {len(texts[0])} bytes of text, {len(original)} tracks pasted alike")


if __name__ == '__main__':
    if len(sys.argv) != 5 or sys.argv[1] not in ('note', 'module'):
        sys.exit(__doc__)
    {'note': note, 'module': module}[sys.argv[1]](*sys.argv[2:])
