#!/usr/bin/env python3
"""qvtool edit end to end: the editor driven by a script without a display.

  QvtoolEdit.py script QVTOOL DATA OUTDIR
      a song made from our fixture through every kind of script line: exit 0, each png at the
      asked size, the layout switched there and back draws the same picture, and a script that
      edits nothing saves a song that dumps as its input; script and command-line errors exit 2
      naming the line, a song that does not load exits 1.
  QvtoolEdit.py module QVTOOL REFERENCE-DIR OUTDIR
      pingus-1.it (Debian pingus-data) converted, walked with navigation keys, pattern 3 shown
      and the layout switched both ways: OUT dumps as IN; with the grid's own picture
      (`qvtool grid`) present, each png's cell area equals it.
"""
import os
import re
import struct
import subprocess
import sys


def run(args, expect=0, env=None, keep_display=False):
    environment = dict(os.environ if env is None else env)
    if not keep_display:
        environment.pop('DISPLAY', None)  # the run's own clipboard, no X
    result = subprocess.run(args, capture_output=True, env=environment)
    if expect is not None and result.returncode != expect:
        sys.exit(f"FAIL: {' '.join(args)} exited {result.returncode}, not {expect}: "
                 f"{result.stderr.decode('latin-1')}")
    return result


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    if head[:8] != b'\x89PNG\r\n\x1a\n':
        sys.exit(f"FAIL: {path} is no PNG")
    return struct.unpack('>II', head[16:24])


def edit(qvtool, song, out, lines, outdir, name, size=None, expect=0, **kw):
    script = os.path.join(outdir, name + '.script')
    with open(script, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    args = [qvtool, 'edit', song, out, '--script', script] + (['--size', size] if size else [])
    return run(args, expect, **kw)


def dump(qvtool, path):
    return run([qvtool, 'dump', path]).stdout


def patterns(dump_text):
    """The pattern elements of a song's dump (text): what edits of the grid change."""
    return ''.join(re.findall(r'^ <pattern .*?^ </pattern>\n', dump_text, re.M | re.S))


def script(qvtool, data, outdir):
    song = os.path.join(outdir, 'edit-note.zq')
    run([qvtool, 'convert', os.path.join(data, 'clip-note.xml'), song])
    pngs = [os.path.join(outdir, f'edit-note-{i}.png') for i in range(3)]
    out = os.path.join(outdir, 'edit-note-out.zq')
    edit(qvtool, song, out, [
        '# every kind of line that changes no cell',
        'pattern 1', 'pattern 0', 'cursor 2 0 4 0', 'key Down', 'key Page Down', 'key Up',
        'octave 5', 'png ' + pngs[0],
        'cmd PatternEditor.ToggleLayout', 'png ' + pngs[1], 'cmd PatternEditor.ToggleLayout',
        'png ' + pngs[2], 'mouse 300 200 0x100', 'mouse 300 200 0x200', 'hold 0',
    ], outdir, 'edit-note', size='640x480')
    for p in pngs:
        if png_size(p) != (640, 480):
            sys.exit(f"FAIL: {p} is {png_size(p)}, not 640 x 480")
    with open(pngs[0], 'rb') as a, open(pngs[2], 'rb') as b:
        if a.read() != b.read():
            sys.exit("FAIL: the layout switched there and back draws another picture")
    if dump(qvtool, out) != dump(qvtool, song):
        sys.exit("FAIL: a script that edits nothing saved another song")

    # Typing and mouse lines run through the editor too (their edits come with the grid).
    edit(qvtool, song, os.path.join(outdir, 'edit-note-typed.zq'),
         ['text zx', 'key Ctrl-z', 'mouse 40 40 0x101', 'mouse 60 60 0x1', 'mouse 60 60 0x200',
          'cmd PatternEditor.NoSuchCommand'], outdir, 'edit-typed')

    errors = [
        (['pattern 0', 'jump 3'], None, 2, 'line 2'),
        (['pattern 500'], None, 2, 'line 1'),
        (['cursor 1 2'], None, 2, 'line 1'),
        (['key NoSuchKey'], None, 2, 'line 1'),
        (['pattern 0'], '10x10', 2, 'size'),
    ]
    for lines, size, status, said in errors:
        result = edit(qvtool, song, os.path.join(outdir, 'edit-error.zq'), lines, outdir, 'edit-error', size, status)
        if said not in result.stderr.decode('latin-1'):
            sys.exit(f"FAIL: {lines} {size}: stderr does not name {said!r}: {result.stderr!r}")
        if os.path.exists(os.path.join(outdir, 'edit-error.zq')):
            sys.exit(f"FAIL: {lines} {size}: a failed run saved its song")
    missing = edit(qvtool, os.path.join(outdir, 'no-such.zq'), os.path.join(outdir, 'edit-missing.zq'),
                   ['pattern 0'], outdir, 'edit-missing', None, 1)
    if b'not loaded' not in missing.stderr:
        sys.exit(f"FAIL: a missing song: {missing.stderr!r}")
    print("edit script: every line kind runs; pictures, errors and the saved song as expected")


def grid_picture(qvtool, song, pattern, size, layout, cursor, path):
    """The grid's own picture of a pattern with the cursor at a cell."""
    run([qvtool, 'grid', song, '--pattern', str(pattern), '--size', size, '--layout', layout,
         '--cursor'] + [str(n) for n in cursor] + ['--png', path])
    return path


def same_cells(a, b, area):
    """ImageMagick's count of differing pixels in the cell area of two pictures."""
    result = subprocess.run(['compare', '-metric', 'AE', '-extract', area, a, b, 'null:'],
                            capture_output=True)
    return result.stderr.decode().strip().split()[0] == '0'


def module(qvtool, reference, outdir):
    status = os.path.join(reference, 'status')
    if os.path.exists(status):
        print(open(status).read().strip())
        return
    with open(os.path.join(reference, 'manifest.txt')) as f:
        found = [line.strip() for line in f if line.strip().endswith('/pingus-1.it')]
    if not found:
        sys.exit("FAIL: pingus-1.it is not among the fetched files")
    song = os.path.join(outdir, 'edit-pingus-1.zq')
    run([qvtool, 'convert', found[0], song])
    out = os.path.join(outdir, 'edit-pingus-1-out.zq')
    size = '1024x768'
    pictures = {name: os.path.join(outdir, f'edit-pingus-1-{name}.png') for name in ('vertical', 'horizontal', 'back')}
    edit(qvtool, song, out, [
        'key Down', 'key Down', 'key Right', 'key Page Down', 'key Home', 'pattern 3', 'cursor 1 0 5 0',
        'png ' + pictures['vertical'],
        'cmd PatternEditor.ToggleLayout', 'png ' + pictures['horizontal'],
        'cmd PatternEditor.ToggleLayout', 'png ' + pictures['back'],
    ], outdir, 'edit-pingus-1', size=size)
    if dump(qvtool, out) != dump(qvtool, song):
        sys.exit("FAIL: pingus-1 saved by the edit run dumps otherwise than its input")
    compared = 0
    for name, layout in (('vertical', 'y'), ('horizontal', 'x'), ('back', 'y')):
        grid = grid_picture(qvtool, song, 3, size, layout, (1, 0, 5, 0),
                            os.path.join(outdir, f'grid-pingus-1-{name}.png'))
        # The cells: below the channel headers, right of the row numbers (the panel's own gutter)
        # or of the channel band when across, and clear of the toolbar's corner over both.
        cells = '976x648+48+52'
        if not same_cells(pictures[name], grid, cells):
            sys.exit(f"FAIL: the {name} picture's cell area differs from the grid's own")
        compared += 1
    print(f"edit module: pingus-1 pattern 3 in both layouts, song unchanged, {compared} pictures compared")


if __name__ == '__main__':
    if len(sys.argv) != 5 or sys.argv[1] not in ('script', 'module'):
        sys.exit(__doc__)
    {'script': script, 'module': module}[sys.argv[1]](*sys.argv[2:])
