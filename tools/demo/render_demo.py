#!/usr/bin/python3
"""Renders the ORVEX demo: a short guitar piece played from tools/demo/orvex-demo.mid with the
FluidR3 soundfont (fluidsynth), sent through orvex-render with a factory preset that makes the
note-aware stereo image easy to hear, and written with everything the plug-in saw into one
folder. Ends with a summary of what it found.

Usage: render_demo.py [--render build/orvex-render] [--out demo] [--installed PATH ...]

Without fluidsynth or the soundfont it renders orvex-render's built-in phrase instead.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MIDI = os.path.join(HERE, "orvex-demo.mid")
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
PRESET = "Hard L-R"
# The piece: a minor-key progression with a major V, strummed a bar per chord from 0.3 s at
# 100 BPM, then arpeggios and a melody that climbs through the LOW, MID and HIGH zones.
STRUMMED = ["Am", "F", "G", "E", "Am", "Dm", "E", "Am"]
BAR_SECONDS = 2.4
FIRST_BAR = 0.3
# The window's picture is taken while the E major chord of bar 4 rings.
SNAPSHOT_AT = FIRST_BAR + 3 * BAR_SECONDS + 0.9
# A chord the trackers hold for less than this is left out of the summary.
SHORTEST_CHORD = 0.4

PITCH_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def chord_symbol(chord):
    """The report's chord as a lead-sheet symbol: "A min" -> "Am", "E maj" -> "E"."""
    name = chord["name"]
    root, _, quality = name.partition(" ")
    return root + {"maj": "", "min": "m"}.get(quality, quality)


def chords_in_order(report, start, end):
    """(time, symbol) of every chord held for at least SHORTEST_CHORD between start and end."""
    runs = []
    for block in report["blocks"]:
        if not start <= block["t"] < end:
            continue
        symbol = chord_symbol(block["chord"]) if block["chord"] else None
        if runs and runs[-1][1] == symbol:
            runs[-1][2] = block["t"]
        else:
            runs.append([block["t"], symbol, block["t"]])
    held = [(t0, s) for t0, s, t1 in runs if s is not None and t1 - t0 >= SHORTEST_CHORD]
    merged = []
    for t0, s in held:
        if not merged or merged[-1][1] != s:
            merged.append((t0, s))
    return merged


def last_key(report):
    for block in reversed(report["blocks"]):
        if block["key"]:
            return block["key"]["name"]
    return None


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"render_demo: {' '.join(cmd)} failed:\n{r.stderr.strip()}")
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--render", default=os.path.join(ROOT, "build", "orvex-render"))
    ap.add_argument("--out", default=os.path.join(ROOT, "demo"))
    ap.add_argument("--installed", action="append", default=[], help="installed plug-in, for the summary")
    ap.add_argument("--standalone", help="the standalone program, for the summary")
    args = ap.parse_args()

    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    files = {
        "input": os.path.join(out, "input.wav"),
        "output": os.path.join(out, "output.wav"),
        "stems": os.path.join(out, "stems"),
        "report": os.path.join(out, "report.json"),
        "midi": os.path.join(out, "orvex-notes.mid"),
        "window": os.path.join(out, "window.png"),
    }

    sampled = shutil.which("fluidsynth") is not None and os.path.exists(SOUNDFONT)
    if sampled:
        run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", "44100",
             "-F", files["input"], SOUNDFONT, MIDI])
        source = [files["input"]]
    else:
        # No sampled guitar on this machine: the renderer's own synthetic phrase.
        source = []
        files["input"] = None

    render = [args.render, "--quiet", "--preset", PRESET, "--report", files["report"],
              "--stems", files["stems"], "--midi", files["midi"], "--snapshot", files["window"],
              "--output", files["output"]]
    if sampled:
        render += ["--snapshot-at", f"{SNAPSHOT_AT:.2f}"]
    run(render + source)

    with open(files["report"]) as f:
        report = json.load(f)

    print()
    print("ORVEX demo")
    if args.installed:
        print("  plug-ins installed (hosts scan these per-user folders at start-up or on a rescan):")
        for path in args.installed:
            print(f"    {path}")
    if args.standalone:
        print(f"  standalone application: {args.standalone}")
    print(f"  input: {'sampled steel-string guitar (FluidR3, fluidsynth)' if sampled else 'built-in synthetic phrase (no fluidsynth)'}"
          f", preset \"{PRESET}\"")
    print(f"  files in {out}:")
    for key in ("input", "output", "stems", "report", "midi", "window"):
        if files[key] is not None:
            print(f"    {os.path.relpath(files[key], out)}")
    key = last_key(report)
    print(f"  detected key: {key or 'none'}")
    if sampled:
        strummed_end = FIRST_BAR + len(STRUMMED) * BAR_SECONDS
        found = chords_in_order(report, FIRST_BAR, strummed_end)
        print(f"  chords played (strummed section): {' '.join(STRUMMED)}")
        print(f"  chords detected:                  {' '.join(s for _, s in found)}")
    print("  listen: every note has its own place in the stereo field by its pitch: the low strings")
    print("  in the centre, then from the left (E3) to the right (E5) as the notes climb; the")
    print("  stems hold the LOW, MID and HIGH zones on their own.")


if __name__ == "__main__":
    main()
