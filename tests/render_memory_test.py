#!/usr/bin/python3
"""Long files stream through orvex-render: the peak memory of a 30-minute render, mono and
stereo, stays under 300 MB and is about that of a 1-minute render. The classical tracker runs
(--set detection_engine=1), which keeps the test to about a minute; the network's memory does
not depend on the length either."""

import os
import subprocess
import sys
import unittest
import wave

import numpy as np
from scipy.io import wavfile

from scratch_folder import ScratchFolderCase

RENDER = None
RATE = 44100
LIMIT_MB = 300


def write_long_wav(path, minutes, channels):
    """A 10-second phrase (two decaying tones and a little noise) repeated, as 16-bit PCM,
    written piece by piece."""
    t = np.arange(10 * RATE) / RATE
    rng = np.random.default_rng(5)
    x = 0.2 * np.sin(2 * np.pi * 196 * t) * np.exp(-(t % 2)) + 0.1 * np.sin(2 * np.pi * 330 * t) \
        + 0.02 * rng.standard_normal(t.size)
    frames = np.stack([x, np.roll(x, 1000)], 1)[:, :channels]
    piece = (frames * 26000).astype("<i2").tobytes()
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        for _ in range(minutes * 6):
            w.writeframes(piece)
    return minutes * 60 * RATE


def start(input_path, output_path):
    # /usr/bin/time measures the renderer alone: a child forked from this Python process would
    # report the test's own peak (the high-water mark survives exec).
    return subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", output_path + ".rss",
                             RENDER, "--quiet", "--set", "detection_engine=1", input_path, output_path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def peak_mb(process, output_path):
    """Waits for the render; its peak resident size in MB."""
    _, errors = process.communicate()
    with open(output_path + ".rss") as f:
        return int(f.read().split()[-1]) / 1024.0, errors.decode()


class LongRenders(ScratchFolderCase):
    prefix = "orvex-render-memory-"

    def test_peak_memory_does_not_grow_with_the_length(self):
        peaks = {}
        for minutes in (1, 30):
            inputs = {channels: write_long_wav(self.path(f"in-{minutes}-{channels}.wav"), minutes, channels)
                      for channels in (1, 2)}
            # Mono and stereo at once: the machine's two cores.
            processes = {channels: start(self.path(f"in-{minutes}-{channels}.wav"), self.path(f"out-{minutes}-{channels}.wav"))
                         for channels in (1, 2)}
            for channels, process in processes.items():
                peaks[(minutes, channels)], errors = peak_mb(process, self.path(f"out-{minutes}-{channels}.wav"))
                self.assertEqual(process.returncode, 0, errors)
                rate, out = wavfile.read(self.path(f"out-{minutes}-{channels}.wav"), mmap=True)
                self.assertEqual((rate, out.shape), (RATE, (inputs[channels], 2)))
                del out
            for channels in (1, 2):
                os.remove(self.path(f"in-{minutes}-{channels}.wav"))
                os.remove(self.path(f"out-{minutes}-{channels}.wav"))

        for (minutes, channels), mb in sorted(peaks.items()):
            print(f"{minutes:2d} min {'mono  ' if channels == 1 else 'stereo'}: peak RSS {mb:6.1f} MB")
        for channels in (1, 2):
            self.assertLess(peaks[(30, channels)], LIMIT_MB)
            # A length-dependent buffer of even one channel of 16-bit audio would add 150 MB.
            self.assertLess(peaks[(30, channels)] - peaks[(1, channels)], 20)


if __name__ == "__main__":
    RENDER = os.path.abspath(sys.argv.pop(1))
    sys.exit(0 if unittest.main(verbosity=2, exit=False).result.wasSuccessful() else 1)
