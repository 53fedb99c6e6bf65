#!/usr/bin/env python3
# `qvtool keywords`: the code reference's table as the completion and the reference page read it.
# Checks the shape (rows, headings, keyword order), that every keyword has its texts, the shown
# names' rules, and that each patch parameter id names the parameter of the keyword's last part in
# the synthesizer's own table (read from its header, so the two cannot drift apart).
import re
import subprocess
import sys

qvtool, parameters_header = sys.argv[1], sys.argv[2]
lines = subprocess.run([qvtool, "keywords"], check=True, capture_output=True, text=True).stdout.splitlines()
rows = [line.split("\t") for line in lines]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


check(len(rows) == 217, f"{len(rows)} rows, expected 217")
check(all(len(r) == 6 for r in rows), "a row without six fields")

HEADINGS = ["Basic Code Syntax", "Addressing Cells", "Cell Properties and Values", "Mathematical Functions",
            "Selection Functions", "Advanced Features", "MIDI Input/Output", "Controlling Playback",
            "Channel Object", "Synthesis Objects"]
# Each section's keywords in order; the synthesizer's come from its section names below.
SECTIONS = [
    "? =", "[ @ to last next",
    ".pitch .instr .volume .pan .depth .effect .type .param .row .track .repeat none off cut ditto",
    "mod h rnd( dice( abs( sin( cos( tan(",
    "clear( move( copy( group( swap( retro( rotate( alter( constrain( transpose( tuplet( arp( highest( lowest( "
    "find( above( below(",
    "f( tuning( score(", "midi( midiin( midicc( mtc(", "goto( .channel channel( play( loop( stop(",
    " ".join(".channel" + s for s in ["", ".volume", ".pan", ".eq", ".eq.low", ".eq.mid", ".eq.high", ".compressor",
                                      ".compressor.attack", ".compressor.release", ".compressor.knee",
                                      ".compressor.threshold", ".compressor.ratio", ".compressor.gain",
                                      ".reverb"]).replace(".channel ", ".channel.mute ", 1),
]
guitar = ("gain string string.filter string.material string.resonance pluck pluck.impulse pluck.hardness "
          "pluck.position pluck.attack pluck.release distortion distortion.mode distortion.gain distortion.param1 "
          "distortion.param2 wah wah.amount wah.pedal wah.bias wah.boost wah.auto wah.release wah.meter delay "
          "delay.amount delay.feedback delay.time delay.modrate delay.moddepth delay.modphase").split()
synth = ["gain"]
for n in (1, 2, 3):
    synth += [f"osc{n}", f"osc{n}.mode"] + ([f"osc{n}.ring"] if n > 1 else []) + \
             [f"osc{n}.{p}" for p in ("transpose", "detune", "width", "gain")]
for n in (1, 2):
    synth += [f"filter{n}"] + [f"filter{n}.{p}" for p in ("mode", "cutoff", "resonance")]
synth += ["filter", "filter.routing", "filter.balance", "distortion"] + \
         [f"distortion.{p}" for p in ("mode", "gain", "param1", "param2")]
for n in (1, 2):
    synth += [f"env{n}"] + [f"env{n}.{p}" for p in ("attack", "decay", "sustain", "sustaindelta", "release", "gain")]
for n in (1, 2):
    synth += [f"lfo{n}"] + [f"lfo{n}.{p}" for p in ("mode", "sync", "oneshot", "rate", "phase", "polarity", "gain")]
synth += ["mixer"] + [f"mixer.{p}" for p in ("auxarcv", "auxasnd", "auxbrcv", "auxbsnd", "reverb", "delay", "routing",
                                            "bassboost", "distortion", "distortion.mode", "distortion.gain",
                                            "distortion.param1", "distortion.param2")]
synth += ["delay"] + [f"delay.{p}" for p in ("amount", "feedback", "time0", "time1", "modrate", "moddepth", "modphase")]
synth += ["compressor"] + [f"compressor.{p}" for p in ("mode", "stereo", "autogain", "lookahead", "threshold", "ratio",
                                                      "attack", "release", "gain")]
SECTIONS.append(" ".join(["guitar"] + ["guitar." + g for g in guitar] + ["synth"] + ["synth." + s for s in synth]))

expected = []
for title, words in zip(HEADINGS, SECTIONS):
    expected.append(("", title))
    expected += [(w, None) for w in words.split()]
check(len(expected) == 217, "the expected table itself is off")
for i, (row, (keyword, title)) in enumerate(zip(rows, expected)):
    if title is not None:
        check(row[0] == "" and row[1] == title, f"row {i}: heading {row[:2]}, expected {title!r}")
        continue
    check(row[0] == keyword, f"row {i}: keyword {row[0]!r}, expected {keyword!r}")
    check(all(row[1:5]), f"row {i} ({keyword}): an empty text")
    check("\n" not in "".join(row), f"row {i}: more than one line")

# Shown names.
special = {"[": "[x:y,z]", "@": "@<label>", "h": "<xx>h"}
for row in rows:
    keyword, shown = row[0], row[1]
    if not keyword:
        continue
    if keyword in special:
        want = special[keyword]
    elif keyword.endswith("("):
        want = keyword[:-1].split(".")[-1] + "()"
    elif "." in keyword:
        want = "." + keyword.split(".")[-1]
    else:
        want = keyword
    check(shown == want, f"{keyword}: shown as {shown!r}, expected {want!r}")

# Ids against the synthesizer's parameter table.
names = re.findall(r'^\s*\{"([a-z0-9.]+)", \d', open(parameters_header).read(), re.M)[:89]
check(len(names) == 89, f"{len(names)} patch parameters read from the header")
renamed = {"sustaindelta": "sustainrate", "time": "time0"}  # the keyword's name differs from the patch's
with_id = {}
for row in rows:
    keyword, pid = row[0], int(row[5])
    if pid < 0:
        continue
    with_id[keyword] = pid
    check(pid < len(names), f"{keyword}: id {pid} past the table")
    if pid < len(names):
        last = keyword.split(".")[-1]
        check(names[pid].split(".")[-1] == renamed.get(last, last), f"{keyword}: id {pid} is {names[pid]}")
check(with_id.get("synth.mixer.distortion.mode") == 68 and with_id.get("synth.mixer.distortion.gain") == 69 and
      "synth.mixer.distortion" not in with_id, "the mixer's distortion ids")
check(len(with_id) == 95, f"{len(with_id)} rows with an id, expected 95")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
