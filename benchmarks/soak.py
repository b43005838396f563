#!/usr/bin/python3
"""Soak: long renders through orvex-render with random --automate of every parameter (the
detection engine among them, so both engines take turns), once per latency mode. For each
mode it renders a short and a long file and reports whether every output sample is finite and
within +-1000, the loudest sample, the peak resident size of both renders and their ratio
(memory must not grow with the length), and the real-time factor.

    benchmarks/soak.py build/orvex-render [--minutes 60] [--short-minutes 1] [--modes 0,1,2]

Figures, not pass or fail; the exit status is 1 only when an output holds a non-finite or
absurd sample. The worst block time per mode comes from orvex-bench-soak."""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render_speed import RATE, write_input  # noqa: E402

CEILING = 1000.0


def parameters(renderer):
    out = subprocess.run([renderer, "--list-params"], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        pid, _name, lo, hi, _default = line.split("\t")
        rows.append((pid, float(lo), float(hi)))
    return rows


def random_automation(params, seconds, rng):
    """One --automate list per parameter: a new value every 0.5 to 8 s, a straight line or a
    step (two points at one time) towards it, anywhere in the range."""
    args = []
    for pid, lo, hi in params:
        t, points = 0.0, []
        while t < seconds:
            value = rng.uniform(lo, hi)
            if rng.random() < 0.3 and points:
                points.append(f"{t:.3f}:{points[-1].split(':')[1]}")
            points.append(f"{t:.3f}:{value:.4g}")
            t += rng.uniform(0.5, 8.0)
        args += ["--automate", f"{pid}=" + ",".join(points)]
    return args


def check_output(path):
    """(all finite and within the ceiling, loudest sample), read in pieces."""
    # The float WAV's header is 44 bytes or more; find the data chunk.
    raw = np.memmap(path, dtype=np.uint8, mode="r")
    start = bytes(raw[:4096]).find(b"data") + 8
    samples = np.memmap(path, dtype="<f4", mode="r", offset=start)
    ok, loudest = True, 0.0
    step = 1 << 24
    for i in range(0, samples.size, step):
        piece = samples[i:i + step]
        finite = np.isfinite(piece)
        ok = ok and bool(finite.all()) and bool((np.abs(piece[finite]) <= CEILING).all())
        if finite.any():
            loudest = max(loudest, float(np.abs(piece[finite]).max()))
    del raw, samples
    return ok, loudest


def render(renderer, mode, minutes, params, seed, work):
    rng = np.random.default_rng(seed)
    source = os.path.join(work, f"in-{minutes}.wav")
    if not os.path.exists(source):
        write_input(source, minutes)
    out = os.path.join(work, "out.wav")
    timing = out + ".time"
    args = random_automation(params, minutes * 60.0, rng)
    subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", timing, renderer, "--quiet",
                    "--latency-mode", str(mode), *args, source, out], check=True, stdout=subprocess.DEVNULL)
    with open(timing) as f:
        wall, user, system, kb = f.read().split()[-4:]
    ok, loudest = check_output(out)
    os.remove(out)
    return {"ok": ok, "loudest": loudest, "rss": int(kb) / 1024.0,
            "rtf": minutes * 60.0 / max(1e-9, float(user) + float(system)), "wall": float(wall)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("renderer")
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--short-minutes", type=int, default=1)
    parser.add_argument("--modes", default="0,1,2")
    parser.add_argument("--seed", type=int, default=22)
    a = parser.parse_args()

    params = parameters(a.renderer)
    names = {0: "STUDIO", 1: "LIVE", 2: "MELODY"}
    print(f"{len(params)} parameters automated; {a.short_minutes} and {a.minutes} minutes per latency mode")
    print("mode     minutes  finite+bounded  loudest   peak RSS MB  long/short  RTF (CPU)  wall s")
    failed = False
    with tempfile.TemporaryDirectory(prefix="orvex-soak-") as work:
        for mode in (int(m) for m in a.modes.split(",")):
            short = render(a.renderer, mode, a.short_minutes, params, a.seed + mode, work)
            long = render(a.renderer, mode, a.minutes, params, a.seed + 10 + mode, work)
            for minutes, r in ((a.short_minutes, short), (a.minutes, long)):
                ratio = f"{long['rss'] / short['rss']:.3f}" if r is long else ""
                print(f"{names[mode]:8} {minutes:7d}  {'yes' if r['ok'] else 'NO':>14}  {r['loudest']:7.3f}  "
                      f"{r['rss']:11.1f}  {ratio:>10}  {r['rtf']:9.1f}  {r['wall']:6.0f}", flush=True)
                failed = failed or not r["ok"]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
