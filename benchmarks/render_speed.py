#!/usr/bin/python3
"""Render speed of orvex-render on a generated file (default 10 minutes, stereo, 44.1 kHz):
audio seconds per wall-clock second and per CPU second, and the peak resident size, for each
renderer given, one after another in the same run, with the default engine and with the
classical tracker.

    benchmarks/render_speed.py build/orvex-render [OTHER-RENDERER ...] [--minutes N]

Ratios, not pass or fail: on a shared machine the wall-clock figure moves with the load; the
CPU figure moves less."""

import argparse
import os
import subprocess
import tempfile
import wave

import numpy as np

RATE = 44100


def write_input(path, minutes):
    t = np.arange(10 * RATE) / RATE
    rng = np.random.default_rng(5)
    # Plucked-like tones over a few chords, a little noise: something for the trackers to find.
    x = np.zeros_like(t)
    for start, notes in ((0, (52, 59, 64)), (2.5, (55, 62, 67)), (5, (57, 64, 69)), (7.5, (50, 57, 62))):
        for n in notes:
            f = 440.0 * 2 ** ((n - 69) / 12)
            env = np.where(t >= start, np.exp(-(t - start) * 1.5), 0.0)
            x += 0.12 * env * np.sin(2 * np.pi * f * (t - start))
    x += 0.003 * rng.standard_normal(t.size)
    piece = (np.stack([x, np.roll(x, 300)], 1) * 26000).astype("<i2").tobytes()
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        for _ in range(minutes * 6):
            w.writeframes(piece)


def measure(renderer, extra, input_path, output_path):
    rss = output_path + ".time"
    subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", rss, renderer, "--quiet", *extra, input_path, output_path],
                   check=True, stdout=subprocess.DEVNULL)
    with open(rss) as f:
        wall, user, system, kb = f.read().split()[-4:]
    os.remove(output_path)
    return float(wall), float(user) + float(system), int(kb) / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("renderers", nargs="+")
    parser.add_argument("--minutes", type=int, default=10)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="orvex-render-speed-") as folder:
        input_path = os.path.join(folder, "input.wav")
        write_input(input_path, args.minutes)
        seconds = args.minutes * 60.0
        print(f"{args.minutes}-minute stereo input, 44.1 kHz\n")
        print("| renderer | engine | wall s | CPU s | audio s / wall s | audio s / CPU s | peak RSS MB |")
        print("|---|---|---|---|---|---|---|")
        for engine, extra in (("default (Auto)", []), ("classical", ["--set", "detection_engine=1"])):
            for renderer in args.renderers:
                wall, cpu, mb = measure(renderer, extra, input_path, os.path.join(folder, "out.wav"))
                print(f"| {renderer} | {engine} | {wall:.1f} | {cpu:.1f} | {seconds / wall:.1f} | {seconds / cpu:.1f} | {mb:.0f} |",
                      flush=True)


if __name__ == "__main__":
    main()
