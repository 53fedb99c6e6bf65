#!/usr/bin/env python3
"""What qvtool play and qvtool render sound, measured in the files they write.

    QvtoolSounds.py fixtures QVTOOL DATA-DIR
        The synthesizer's instruments "00"-"02" and the guitars GX and GY, one after the other on
        A4 in a bare song document: play (and render, of a song archive made from it) gives each
        its second of sound at 440 Hz (aubiopitch). A song whose only instrument has no sample
        renders silence: both say so on stderr and exit 4, and still write the file.
    QvtoolSounds.py midi QVTOOL FETCH-SCRIPT FILES-DIR FILE-NAME...
        Standard MIDI Files of the Debian packages mma and openttd-openmsx (FETCH-SCRIPT fetches
        them once into FILES-DIR): each plays with the built-in library's sounds above -40 dBFS RMS, and its
        first note sounds within 5 ms of the time midicsv reads for it (the tempo map applied to
        its tick). Without the package registry the test skips (CI fails it instead)."""
import array
import math
import os
import statistics
import subprocess
import sys
import tempfile

RATE = 22050


def read_wav(path):
    """(rate, interleaved stereo samples as floats) of a 44-byte-header WAV: 32-bit float (play)
    or 32-bit integer (render)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE" or data[36:40] != b"data" or data[22] != 2:
        raise AssertionError(f"{path}: not a stereo WAV with a 44-byte header")
    fmt, rate, bits = data[20], int.from_bytes(data[24:28], "little"), data[34]
    body = data[44:44 + (len(data) - 44) // 8 * 8]
    if fmt == 3 and bits == 32:
        samples = array.array("f")
        samples.frombytes(body)
        return rate, samples
    if fmt == 1 and bits == 32:
        ints = array.array("i")
        ints.frombytes(body)
        return rate, array.array("f", (v / 2147483648.0 for v in ints))
    raise AssertionError(f"{path}: format {fmt} with {bits} bits")


def rms_db(samples, first=0, last=None):
    part = samples[2 * first:None if last is None else 2 * last]
    if not part:
        return -math.inf
    rms = math.sqrt(sum(v * v for v in part) / len(part))
    return 20 * math.log10(rms) if rms > 0 else -math.inf


def pitches(path):
    """(time, Hz) of aubiopitch's YIN over the file."""
    out = subprocess.run(["aubiopitch", "-i", path, "-p", "yin", "-B", "2048", "-H", "512"], check=True,
                         capture_output=True, text=True).stdout
    return [tuple(map(float, line.split())) for line in out.splitlines() if len(line.split()) == 2]


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


failures = []


def expect(condition, text):
    if not condition:
        failures.append(text)
        print("FAIL " + text)


# ---- fixtures

# The fixture's notes: one a second from the song's first row (at 120 beats a minute, four rows
# to a beat), where a play's first block once released the synthesizer's note it had just begun.
INSTRUMENTS = ["00", "01", "02", "GX", "GY"]
NOTE_START = 0.0


def check_notes(path, what):
    rate, samples = read_wav(path)
    found = pitches(path)
    for i, label in enumerate(INSTRUMENTS):
        # The middle of the note's second: its attack and the last note's release left out.
        start, end = NOTE_START + i + 0.2, NOTE_START + i + 0.7
        level = rms_db(samples, int(start * rate), int(end * rate))
        # The guitars are the quietest, at about -37 dBFS RMS through the master stages.
        expect(level > -50, f"{what}: instrument {label} plays at {level:.1f} dBFS RMS, not above -50")
        heard = [f for t, f in found if start <= t <= end and f > 20]
        hz = statistics.median(heard) if heard else 0.0
        cents = 1200 * math.log2(hz / 440.0) if hz > 0 else math.inf
        expect(abs(cents) < 20, f"{what}: instrument {label} sounds at {hz:.1f} Hz, not 440")
        print(f"{what}: {label} {level:.1f} dBFS RMS at {hz:.1f} Hz")


def fixtures(qvtool, data, work):
    song = os.path.join(data, "play-synth-guitars.xml")
    played = os.path.join(work, "synth-guitars-play.wav")
    result = run([qvtool, "play", song, played, "--rate", str(RATE)])
    expect(result.returncode == 0, f"play of the bare song document exited {result.returncode}: {result.stderr}")
    if result.returncode == 0:
        check_notes(played, "play")

    # The selection render of the same song read from a song archive.
    archive = os.path.join(work, "synth-guitars.zq")
    result = run([qvtool, "convert", song, archive])
    expect(result.returncode == 0, f"convert exited {result.returncode}: {result.stderr}")
    rendered = os.path.join(work, "synth-guitars-render.wav")
    result = run([qvtool, "render", archive, rendered, "0", "0", "4", "0", "39", "--rate", str(RATE)])
    expect(result.returncode == 0, f"render exited {result.returncode}: {result.stderr}")
    if result.returncode == 0:
        check_notes(rendered, "render")

    # Silence from notes is said, with the exit status 4, and the file is still written.
    silent = os.path.join(data, "play-no-sample.xml")
    for verb, extra in (("play", []), ("render", ["0", "0", "0", "0", "7"])):
        out = os.path.join(work, f"no-sample-{verb}.wav")
        result = run([qvtool, verb, silent, out] + extra)
        expected = f"WARNING: {silent} rendered no sound, though it has notes to play: "
        expect(result.returncode == 4, f"{verb} of a song without sound exited {result.returncode}, not 4")
        expect(expected in result.stderr and "has a sample" in result.stderr,
               f"{verb} of a song without sound did not say so: {result.stderr!r}")
        expect(os.path.exists(out) and rms_db(read_wav(out)[1]) == -math.inf,
               f"{verb} of a song without sound wrote no silent file")
    # A selection without notes is silent without a warning.
    out = os.path.join(work, "no-notes-render.wav")
    result = run([qvtool, "render", silent, out, "0", "1", "1", "0", "7"])
    expect(result.returncode == 0 and "WARNING" not in result.stderr,
           f"render of an empty selection exited {result.returncode}: {result.stderr!r}")


# ---- Standard MIDI Files

# A note has begun where the render first rises above -60 dBFS: the library's sounds start at
# once, and a render is exactly silent before the song's first note.
ONSET_LEVEL = 10 ** (-60 / 20)


def first_note_seconds(path):
    """The time of the earliest note-on with a velocity above 0, through the file's tempo map."""
    lines = subprocess.run(["midicsv", path], check=True, capture_output=True, text=True,
                           errors="replace").stdout.splitlines()
    division, tempos, first = None, [], None
    for line in lines:
        fields = [f.strip() for f in line.split(",")]
        if len(fields) < 4:
            continue
        if fields[2] == "Header":
            division = int(fields[5])
        elif fields[2] == "Tempo":
            tempos.append((int(fields[1]), int(fields[3])))
        elif fields[2] == "Note_on_c" and int(fields[5]) > 0:
            first = int(fields[1]) if first is None else min(first, int(fields[1]))
    if not division or division & 0x8000 or first is None:
        raise AssertionError(f"{path}: no quarter-note division or no note")
    seconds, at, tempo = 0.0, 0, 500000
    for tick, value in sorted(tempos, key=lambda t: t[0]):
        if tick >= first:
            break
        seconds += (tick - at) * tempo / 1e6 / division
        at, tempo = tick, value
    return seconds + (first - at) * tempo / 1e6 / division


def midi(qvtool, fetch, folder, names, work):
    # The MIDI import comparison's files: fetched once per build folder, whichever test comes first.
    if subprocess.run(["bash", fetch, folder]).returncode != 0:
        expect(False, "fetching the packages' MIDI files failed")
        return
    status = os.path.join(folder, "status")
    if os.path.exists(status):
        print(open(status).read().strip())  # "SKIP: ..."
        return
    with open(os.path.join(folder, "manifest.txt")) as f:
        manifest = f.read().split()
    for name in names:
        found = [p for p in manifest if p.endswith("/" + name)]
        if not found:
            expect(False, f"{name} is not among the packages' files")
            continue
        out = os.path.join(work, name + ".wav")
        result = run([qvtool, "play", found[0], out, "--rate", str(RATE)])
        if result.returncode != 0:
            expect(False, f"{name}: qvtool play exited {result.returncode}: {result.stderr.strip()}")
            continue
        rate, samples = read_wav(out)
        level = rms_db(samples)
        expect(level > -40, f"{name}: {level:.1f} dBFS RMS, not above -40")
        expected = first_note_seconds(found[0])
        onset = next((i // 2 / rate for i, v in enumerate(samples) if abs(v) > ONSET_LEVEL), None)
        expect(onset is not None and abs(onset - expected) <= 0.005,
               f"{name}: the first note sounds at {onset} s, the file has it at {expected:.4f} s")
        print(f"{name}: {level:.1f} dBFS RMS, first note at {expected * 1000:.1f} ms in the file, "
              f"onset at {'-' if onset is None else f'{onset * 1000:.1f}'} ms")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "fixtures":
        mode = lambda work: fixtures(sys.argv[2], sys.argv[3], work)
    elif len(sys.argv) >= 6 and sys.argv[1] == "midi":
        mode = lambda work: midi(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:], work)
    else:
        raise SystemExit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        mode(work)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
