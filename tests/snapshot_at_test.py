#!/usr/bin/python3
"""orvex-render --snapshot-at on a guitar chord progression rendered with FluidR3 (fluidsynth, at
test time): pictures of the window at a moment in the middle of a chord, at scales 1 and 2, in
the given folder (the build folder's screenshots/ under CTest). Every note the analysis held
steadily up to that moment must show as a dot at its place in its zone colour; a moment past
the end of the input is refused.

usage: snapshot_at_test.py ORVEX_RENDER OUTPUT_FOLDER"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "tools", "testset", "generate_testset.py")


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG without interlacing."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def is_black(n):
    return n % 12 in (1, 3, 6, 8, 10)


def midi_to_y(n, low=36, span=72, top=84, bottom=436):
    """The window's pitch lane at its default view, C2 to B7."""
    end = min(low + span, 109)
    whites = sum(1 for m in range(low, end) if not is_black(m))
    if is_black(n):
        total = midi_to_y(n + 1) + midi_to_y(n - 1)
        return int(total / 2)
    above = sum(1 for m in range(n + 1, end) if not is_black(m))
    return top + int((bottom - top) / whites * (above + 0.5))


def note_x(n, low=52, split=62, high=76):
    """A dot's x at the default pan settings: master pan 0.5, hardness 0."""
    if n <= low:
        p = 0.0
    elif n <= split:
        p = -0.35 * (n - low) / (split - low)
    else:
        p = 0.35 * min((n - split) / (high - split), 1.0)
    return int(470 + 860 * p)


def zone_colour(rgb):
    """0 cyan, 1 purple, 2 green, None: the dot colours of the three zones."""
    r, g, b = rgb
    if r < 100 and g > 150 and b > 180:
        return 0
    if r > 110 and b > 170 and g + 30 < r:
        return 1
    if r < 100 and g > 170 and b < 170:
        return 2
    return None


def main():
    render, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    failures = []

    with tempfile.TemporaryDirectory(prefix="orvex-snapshot-at-") as tmp:
        subprocess.run([sys.executable, GENERATOR, "--out", tmp, "--soundfont", "fluid", "--instruments", "steel",
                        "--kinds", "voicing", "--count", "1", "--seed", "7", "--in-key", "--events", "4", "4",
                        "--gap", "0", "0.1", "--min-dur", "1.2", "--max-dur", "1.6", "--jobs", "1"],
                       check=True, capture_output=True)
        name = next(f[:-5] for f in os.listdir(tmp) if f.endswith(".json") and f != "index.json")
        wav = os.path.join(tmp, name + ".wav")
        label = json.load(open(os.path.join(tmp, name + ".json")))

        # Late in the third chord: the analysis has held it for a while.
        event = label["events"][2]
        ends = [n["off"] for n in label["notes"] if n["on"] >= event["on"] - 0.05]
        moment = round(event["on"] + 0.75 * (min(ends) - event["on"]), 3)
        print(f"{name}: chord {event['what']} {event['pitches']} from {event['on']} s; picture at {moment} s")

        report = os.path.join(tmp, "report.json")
        for scale in (1, 2):
            png = os.path.join(out_dir, f"orvex-snapshot-at-{scale}x.png")
            r = subprocess.run([render, "--quiet", "--report", report, "--snapshot", png, "--snapshot-scale", str(scale),
                                "--snapshot-at", str(moment), wav, os.path.join(tmp, "out.wav")],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append(f"render at scale {scale}: {r.stderr.strip()}")
                continue
            width, height, rows = read_png(png)
            if (width, height) != (940 * scale, 520 * scale):
                failures.append(f"{png}: {width} x {height}")
                continue

            # The notes of every analysis frame in the last 0.3 s before the moment.
            frames = [f for f in json.load(open(report))["frames"] if moment - 0.3 <= f["t"] <= moment - 0.05]
            steady = set.intersection(*(set(f["notes"]) for f in frames)) if frames else set()
            if not steady:
                failures.append(f"the analysis held no note steadily before {moment} s: {frames}")
            for n in sorted(steady):
                x, y = note_x(n) - 7, midi_to_y(n)
                colour = rows[y * scale][x * scale]
                expected = 0 if n <= 52 else 1 if n <= 62 else 2
                found = zone_colour(colour)
                print(f"  note {n}: dot at ({x + 7}, {y}), pixel {colour}, zone {found}")
                if found != expected:
                    failures.append(f"scale {scale}: note {n} has no zone-{expected} dot at ({x + 7}, {y}): {colour}")
            print(f"wrote {png}")

        # A moment past the end of the input: refused, nothing written.
        late = os.path.join(out_dir, "late.png")
        r = subprocess.run([render, "--quiet", "--snapshot", late, "--snapshot-at", "999", wav,
                            os.path.join(tmp, "late.wav")], capture_output=True, text=True)
        if r.returncode != 2 or "past the end" not in r.stderr or os.path.exists(late):
            failures.append(f"--snapshot-at 999: status {r.returncode}, {r.stderr.strip()}")

    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
