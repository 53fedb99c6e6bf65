#!/usr/bin/env python3
"""qvtool vision end to end: live messages and stored frames written into a song's labels (seen
through qvtool dump against hand-worked fixtures), the overlay's picture read back by ImageMagick,
and the files and arguments it refuses.

    QvtoolVision.py QVTOOL DATA_FOLDER WORK_FOLDER
"""
import os
import re
import subprocess
import sys

qvtool, data, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(*args):
    return subprocess.run([qvtool, *args], capture_output=True, text=True)


def pattern0(song):
    dump = run("dump", song)
    if dump.returncode != 0:
        fail(f"qvtool dump {song} exited {dump.returncode}: {dump.stderr}")
        return ""
    match = re.search(r'^ <pattern index="0".*?^ </pattern>\n', dump.stdout, re.M | re.S)
    return match.group(0) if match else ""


def data_path(name):
    return os.path.join(data, name)


labels = data_path("labels.xml")
stored = data_path("stored.obj")
out = os.path.join(work, "vision.zq")

# The labels of pattern 0 after each feed, as worked out by hand from the records.
runs = [
    ("three live messages", ["--live", data_path("live.txt")], "live.expected.xml"),
    ("stored frame 1", ["--stored", stored, "--frame", "1"], "stored-1.expected.xml"),
    ("stored frames 1 and 2 (pooled)", ["--stored", stored, "--frame", "1", "--frame", "2"], "stored-1-2.expected.xml"),
    ("stored frames 1, 2 and 25 (the last)", ["--stored", stored, "--frame", "1", "--frame", "2", "--frame", "25",
                                              "--png", os.path.join(work, "overlay.png"), "--size", "200x100"],
     "stored-1-2-25.expected.xml"),
]
for what, args, expected in runs:
    if os.path.exists(out):
        os.remove(out)
    result = run("vision", labels, out, *args)
    if result.returncode != 0:
        fail(f"{what}: qvtool vision exited {result.returncode}: {result.stderr}")
        continue
    with open(data_path(expected)) as f:
        want = f.read()
    got = pattern0(out)
    if got != want:
        fail(f"{what}: pattern 0 differs from {expected}:\n{got}")

# The overlay of stored frame 25 (the last, "fA") on black, 200 x 100, read back whole.
pixels = {}
picture = subprocess.run(["convert", os.path.join(work, "overlay.png"), "-depth", "8", "txt:-"],
                         capture_output=True, text=True)
for line in picture.stdout.splitlines()[1:]:
    m = re.match(r"(\d+),(\d+):.*#([0-9A-Fa-f]{6})", line)
    if m:
        pixels[(int(m.group(1)), int(m.group(2)))] = tuple(int(m.group(3)[i:i + 2], 16) for i in (0, 2, 4))
if len(pixels) != 200 * 100:
    fail(f"the overlay picture holds {len(pixels)} pixels, not 200 x 100: {picture.stderr}")
else:
    W, H = 200, 100

    def box(x, y, w, h):
        """The outline's pixel rectangle: left, top, right, bottom."""
        return (int((x - w / 2) * W + 0.5) - 1, int((y - h / 2) * H + 0.5),
                int((x + w / 2) * W + 0.5) + 1, int((y + h / 2) * H + 0.5))

    def edges(b, mid_y=None):
        """A pixel on each side of the doubled outline: where both strokes of a side meet."""
        left, top, right, bottom = b
        cy = mid_y if mid_y is not None else (top + bottom) // 2
        cx = (left + right) // 2
        return [(left, cy), (right - 1, cy), (cx, top - 1), (cx, bottom)]

    def magenta(p):
        return p[1] == 0 and p[0] == p[2] and p[0] > 0

    def blue(p):
        return p[0] == 0 and p[1] == 0 and p[2] > 0x30

    def white(p):
        return p[0] == p[1] == p[2] and p[0] > 0x80

    def brightest(points):
        return max(max(pixels[p]) for p in points)

    # People (magenta) with confidences 0.90, 0.50 and 0.25: the less sure, the fainter. The first
    # box's left side is looked at above the blue box beside it.
    people = [(box(0.2, 0.5, 0.2, 0.4), 35), (box(0.5, 0.3, 0.1, 0.2), None), (box(0.8, 0.5, 0.1, 0.1), None)]
    shades = []
    for b, mid in people:
        points = edges(b, mid)
        for p in points:
            if not magenta(pixels[p]):
                fail(f"person box {b} at {p} is {pixels[p]}, not magenta")
        shades.append(brightest(points))
    if not shades[0] > shades[1] > shades[2]:
        fail(f"person boxes of confidence 0.90, 0.50, 0.25 have brightness {shades}")
    # Classes 80 and FF have no row in the table: white.
    for b in (box(0.5, 0.8, 0.1, 0.1), box(0.7, 0.2, 0.1, 0.1)):
        for p in edges(b):
            if not white(pixels[p]):
                fail(f"box {b} of a class past the table at {p} is {pixels[p]}, not white")
    # A bicycle at x = 0: its box starts left of the picture and is cut by its edge.
    left, top, right, bottom = box(0.0, 0.5, 0.2, 0.2)
    if left != -20:
        fail(f"the box at x = 0 starts at {left}, not -20")
    for p in [(0, top - 1), (10, top - 1), (10, bottom)]:
        if not blue(pixels[p]):
            fail(f"the bicycle's box at {p} is {pixels[p]}, not blue")
    # A suitcase of confidence "-" is fully transparent.
    l, t, r, b = box(0.9, 0.8, 0.1, 0.1)
    lit = [(x, y) for x in range(l - 2, r + 2) for y in range(t - 2, b + 2) if pixels[(x, y)] != (0, 0, 0)]
    if lit:
        fail(f"the transparent box shows at {lit[:4]}")
    # Inside the boxes the picture stays black.
    for p in [(40, 50), (100, 30), (160, 50), (5, 50)]:
        if pixels[p] != (0, 0, 0):
            fail(f"inside a box at {p} is {pixels[p]}, not black")
    # One bar for each group (weights 32, 8, 4 at x 0.2, 0.5, 0.8), 0xFF00FF at 0xC0 over black.
    for x, weight in [(0.2, 32), (0.5, 8), (0.8, 4)]:
        d = int((min(weight / 2, 32) + 4) * W / 100)
        x0 = int(W * x - d // 2)
        inside = [(px, py) for px in range(x0, x0 + d) for py in range(H - d // 2, H)]
        wrong = [p for p in inside if pixels[p] != (0xC0, 0, 0xC0)]
        if wrong:
            fail(f"the bar of the group at {x} is {pixels[wrong[0]]} at {wrong[0]}")
        for p in [(x0 - 1, H - 1), (x0 + d, H - 1), (x0, H - d // 2 - 1)]:
            if pixels[p] != (0, 0, 0):
                fail(f"beside the bar of the group at {x}, {p} is {pixels[p]}, not black")

# Damaged detections and missing live messages fail without writing the song; arguments it does
# not take are usage errors.
with open(stored, "rb") as f:
    whole = f.read()
damaged = os.path.join(work, "damaged.obj")
for what, content in [("a cut record", whole[:-3]), ("frame 100000001", b"TQSNv00000001f100000001"),
                      ("the header alone", b"TQSNv00000001")]:
    with open(damaged, "wb") as f:
        f.write(content)
    if os.path.exists(out):
        os.remove(out)
    result = run("vision", labels, out, "--stored", damaged, "--frame", "0")
    if result.returncode != 1 or os.path.exists(out) or "could not be read" not in result.stderr:
        fail(f"{what}: exit {result.returncode}, song written {os.path.exists(out)}, stderr {result.stderr!r}")
result = run("vision", labels, out, "--live", os.path.join(work, "no-such-file.txt"))
if result.returncode != 1:
    fail(f"a missing live file: exit {result.returncode}")
for args in [[labels], [labels, out, "--frame", "1"], [labels, out, "--png", "x.png"], [labels, out, "--frame", "x"],
             [labels, out, "--stored", stored, "--frame", "-1"], [labels, out, "extra"]]:
    result = run("vision", *args)
    if result.returncode != 2:
        fail(f"qvtool vision {' '.join(args)}: exit {result.returncode}, not the usage error 2")

sys.exit(1 if failures else 0)
