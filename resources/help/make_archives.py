#!/usr/bin/env python3
"""Makes the help's archives at build time.

  make_archives.py help OUT.zip FOLDER...
      the help archive: every file of the folders, by its plain name.
  make_archives.py menu HELPMENU_H VIDEO.webm OUTDIR
      one song archive for every data the Help menu names (read from the menu's table in
      ui/visuals/help/HelpMenu.h): a short song of our own ("Module.xml"); the ".zip" ones also
      carry a page ("readme.htm"), and the tutorials with a video (a caption ending in "*") the
      clip, embedded in the page and as "video.webm", with its object detections ("video.obj").

Every song and page here is made up by this script; the archives are written with fixed dates so
that two builds make the same bytes.
"""
import base64
import html
import os
import random
import re
import sys
import zipfile

FIXED_DATE = (1980, 1, 1, 0, 0, 0)
ROW = re.compile(r'^\s*\{(\d+), (-?\d+), "([^"]*)", "([^"]*)"\},\s*$')
SCALES = {"major": [0, 2, 4, 5, 7, 9, 11], "minor": [0, 2, 3, 5, 7, 8, 10], "dorian": [0, 2, 3, 5, 7, 9, 10],
          "pentatonic": [0, 2, 4, 7, 9]}
VIDEO_FRAMES = 20
# What each tutorial is about, by its chapter title; other pages say what kind of song they go with.
LESSONS = {
    "The Pattern Editor": "A song is a list of patterns; each pattern is rows of cells in channels. Move around "
                          "with the cursor keys and Page Up and Down, and switch patterns in the order list.",
    "Entering Notes": "The two lower rows of letters play one octave, the two upper rows the next. Change the base "
                      "octave in the toolbar; Delete clears a cell.",
    "Instruments and Samples": "The instrument column picks what a note plays. The library offers pianos, basses, "
                               "drums and more; your own samples load from the file box.",
    "Effects": "The effect column changes a note while it plays: slides, vibrato, volume and panning. Press F1 on "
               "an effect to read its page.",
    "Cell Code Basics": "A cell can hold code that runs when its row plays: a note chosen by a condition, a "
                        "random value, a value written into another cell.",
    "Labels and Ranges": "Label a range of cells and code can read and write it by name; playback can start "
                         "from a label.",
    "Playback Control": "Code can jump, loop and stop: play another pattern, repeat a few rows, or end the song "
                        "when a condition holds.",
    "Randomness and Choice": "Dice and random walks make a pattern different each time it plays, within the "
                             "limits you set.",
    "MIDI In and Out": "Play the editor from a MIDI keyboard and send notes and controllers to other programs.",
    "The Synthesizer": "The built-in synthesizer has three oscillators, two filters and effects; code sets its "
                       "parameters while the song plays.",
    "The Guitars": "Two modelled guitars pluck strings with their own body, distortion, wah and delay.",
    "Channel Strips": "Each channel has its volume, panning, equaliser, compressor and reverb send.",
    "The Score View": "The score shows the song as notation and follows the playback.",
    "Live Control": "Other programs, and these pages, send text messages that run code, set values and play.",
    "Going Further": "Combine what the earlier chapters showed: a song that writes part of itself as it plays.",
}


def write_zip(path, entries):
    with zipfile.ZipFile(path + ".new", "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, FIXED_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.replace(path + ".new", path)


def menu_rows(header):
    rows = []
    with open(header, encoding="utf-8") as f:
        for line in f:
            m = ROW.match(line)
            if m:
                rows.append((int(m.group(1)), int(m.group(2)), m.group(3), m.group(4)))
    return rows


def song(name):
    """A 32-row pattern in a scale picked by the name: a melody, a bass line and a drum beat."""
    rng = random.Random(name)
    scale = SCALES[rng.choice(sorted(SCALES))]
    root = 48 + rng.randrange(12)
    tempo = rng.choice([90, 100, 110, 120, 128, 140])
    rows = 32
    melody, bass, drums = [], [], []
    step = 0
    degree = 0
    while step < rows:
        degree = max(-3, min(10, degree + rng.choice([-2, -1, -1, 0, 1, 1, 2])))
        octave, index = divmod(degree, len(scale))
        melody.append((step, root + 12 + 12 * octave + scale[index], rng.choice([40, 48, 56, 64])))
        step += rng.choice([1, 2, 2, 4])
    for step in range(0, rows, 4):
        bass.append((step, root - 12 + scale[rng.choice([0, 0, 3 % len(scale), 4 % len(scale)])], 56))
    for step in range(0, rows, 2):
        drums.append((step, 36 if step % 8 == 0 else (38 if step % 8 == 4 else 42), 48))

    def track(index, notes, instrument):
        lines = [f'  <track index="{index}">']
        lines += [f'   <row index="{s}" pitch="{p}" volume="{v}" instrument="{instrument}"/>' for s, p, v in notes]
        return lines + ["  </track>"]

    lines = [f'<module version="1.000000" tempo="{tempo}.000000" speed="6" rowsPerQuarter="4">',
             ' <instrument index="0" name="Piano" label="Pn"/>',
             ' <instrument index="1" name="Bass" label="AB"/>',
             ' <instrument index="2" name="Drums" label="DR"/>',
             " <order>", '  <entry index="0" pattern="0"/>', " </order>",
             f' <pattern index="0" length="{rows}">',
             '  <annotation track1="0" row1="0" track2="0" row2="7" text="Start"/>']
    lines += track(0, melody, 1) + track(1, bass, 2) + track(2, drums, 3)
    lines += [" </pattern>", "</module>", ""]
    return "\n".join(lines).encode("utf-8")


def detections():
    """The clip's objects, frame by frame: a person crossing from left to right, a second one
    standing, and a ball rising (plain records: class, "[", x, y, w, h in thousandths, "-",
    confidence)."""
    out = "TQSNv%08X" % VIDEO_FRAMES
    for frame in range(VIDEO_FRAMES):
        out += "f%X" % (frame + 1)
        x = 100 + frame * 40
        out += "c00[%03d500200400-0.90" % x
        out += "c00[800500150350-0.80"
        out += "c20[%03d%03d100100-0.70" % (500, 900 - frame * 30)
    return out.encode("ascii")


def readme(caption, data, video):
    title = html.escape(caption.removeprefix("-T").rstrip(" *"))
    page = ['<!DOCTYPE html>', '<html><head><meta charset="utf-8"><title>' + title + '</title>',
            '<link rel="stylesheet" href="qvhelp:include.css"><script src="qvhelp:include.js"></script></head>',
            '<body><h1>' + title + '<span class="toolbar"><button onclick="closeHelp()" title="Hide Help">'
            '&#x2715;</button></span></h1>']
    if video:
        page.append('<video controls data-fps="10" src="data:video/webm;base64,' +
                    base64.b64encode(video).decode("ascii") + '"></video>')
    chapter = re.sub(r"^\d+\. ", "", caption.removeprefix("-T").rstrip(" *"))
    if chapter in LESSONS:
        page.append("<p>" + html.escape(LESSONS[chapter]) + "</p>")
    page += ["<p>This page goes with the song now loaded in the pattern editor. Play it with <b>F5</b>, "
             "stop with <b>F8</b>, and press <b>F1</b> on any cell to read about its field.</p>",
             "<h2>Things to try</h2><ol>",
             "<li>Change a note of the first channel and play the pattern again (<b>F6</b>).</li>",
             "<li>Mute the drums with the channel's strip and listen to the melody alone.</li>",
             "<li>Run the pattern from its label: <button class=\"post\" onclick=\"run('Start')\">Start</button></li>",
             "</ol>", "<p class=\"faded\">" + html.escape(data) + "</p>", "</body></html>", ""]
    return "\n".join(page).encode("utf-8")


def make_menu(header, video_path, folder):
    with open(video_path, "rb") as f:
        video = f.read()
    os.makedirs(folder, exist_ok=True)
    made = 0
    for _, _, caption, data in menu_rows(header):
        if not data:
            continue
        entries = [("Module.xml", song(data))]
        if data.endswith(".zip"):
            clip = video if caption.endswith("*") else None
            entries.append(("readme.htm", readme(caption, data, clip)))
            if clip:
                entries += [("video.webm", clip), ("video.obj", detections())]
        write_zip(os.path.join(folder, data), entries)
        made += 1
    if made != 100:
        sys.exit(f"make_archives.py: the menu names {made} archives, expected 100")


def make_help(out, folders):
    entries = []
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                entries.append((name, f.read()))
    write_zip(out, entries)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "help":
        make_help(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 5 and sys.argv[1] == "menu":
        make_menu(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
