#!/usr/bin/python3
"""The host's block size does not change the sound: a guitar clip rendered at the defaults and
with every stage on (zone effects, delays, reverb, dynamic pan, M/S, master pan, wet/dry,
harmony voices, MIDI notes, stems), also in LIVE and MELODY mode and at 96 kHz, gives the same
output and stems for blocks of 1 to 4096 samples and for irregular sequences as for blocks of
512: sample for sample for multiples of 512 (they cut the block grid's pieces nowhere), within
-90 dB otherwise (where a host block ends inside a piece, channels that carry the same signal
may be summed together or one by one, which rounds differently in the last bit, and float
filters such as the zone EQ turn that into their own rounding noise). The MIDI notes are
identical."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from scipy.io import wavfile
from scipy.signal import resample_poly

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from audio_fixtures import residual_db, write_guitar_clip  # noqa: E402

RENDER = None
BLOCKS = ["32", "64", "100", "256", "1024", "4096", "37,512,1000,5,4096,700,64", "1,3,7,511,513"]
EVERY_STAGE = ["--set", "pan_mode=0", "--set", "pan_hardness=0.3", "--set", "zone_fx_enabled=1",
               "--set", "zone_0_delay_mix=0.3", "--set", "zone_0_eq_low=3", "--set", "zone_1_delay_mix=0.2",
               "--set", "zone_1_reverb_send=0.5", "--set", "zone_2_eq_high=4", "--set", "stereo_mode=0",
               "--set", "stereo_width=0.7", "--set", "master_pan=0.45", "--set", "wet_dry_mix=0.8",
               "--set", "output_gain_db=-2", "--harmony", "1,3", "--doubler"]
CASES = [("defaults", "guitar.wav", []),
         ("every stage on", "guitar.wav", EVERY_STAGE),
         ("every stage on, LIVE", "guitar.wav", EVERY_STAGE + ["--latency-mode", "1"]),
         ("every stage on, MELODY", "guitar.wav", EVERY_STAGE + ["--latency-mode", "2"]),
         ("every stage on, 96 kHz", "guitar-96k.wav", EVERY_STAGE)]


LIMIT_DB = -90.0


def same_samples(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and a.tobytes() == b.tobytes()


def cuts_pieces(blocks):
    return any(int(b) % 512 for b in blocks.split(","))


class BlockSizes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvex-blocks-")
        rate, clip = write_guitar_clip(cls.path("guitar.wav"), cls.dir, seconds=3.0)
        wavfile.write(cls.path("guitar-96k.wav"), 96000, resample_poly(clip, 320, 147, axis=0).astype(np.float32))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def render(self, name, clip, blocks, settings):
        out = self.path(name)
        extra = []
        if settings:
            os.makedirs(out + "-stems", exist_ok=True)
            extra = settings + ["--midi", out + ".mid", "--stems", out + "-stems"]
        r = subprocess.run([RENDER, "--quiet", "--blocks", blocks, *extra, self.path(clip), out],
                           capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        return wavfile.read(out)[1]

    def test_every_block_size_sounds_like_512(self):
        for case, (label, clip, settings) in enumerate(CASES):
            ref_name = f"{case}-512.wav"
            ref = self.render(ref_name, clip, "512", settings)
            self.assertGreater(np.abs(ref).max(), 0.05)
            if settings:
                with open(self.path(ref_name) + ".mid", "rb") as f:
                    ref_midi = f.read()
                self.assertGreater(len(ref_midi), 50, "the clip must make the MIDI output send notes")
            residuals = []
            for blocks in BLOCKS:
                name = f"{case}-{blocks}.wav"
                got = self.render(name, clip, blocks, settings)
                outputs = [("output", got, ref)]
                if settings:
                    with open(self.path(name) + ".mid", "rb") as f:
                        self.assertEqual(f.read(), ref_midi, (label, blocks, "MIDI notes"))
                    for stem in ("LOW", "MID", "HIGH", "REST"):
                        a = wavfile.read(os.path.join(self.path(name) + "-stems", stem + ".wav"))[1]
                        b = wavfile.read(os.path.join(self.path(ref_name) + "-stems", stem + ".wav"))[1]
                        outputs.append((stem, a, b))
                for what, a, b in outputs:
                    self.assertEqual(a.shape, b.shape, (label, blocks, what))
                    if cuts_pieces(blocks):
                        self.assertLess(residual_db(a, b), LIMIT_DB, (label, blocks, what))
                    else:
                        self.assertTrue(same_samples(a, b), (label, blocks, what))
                residuals.append(f"{blocks}: {residual_db(got, ref):.0f} dB")
            print(f"{label}: output against 512: {'; '.join(residuals)}")


if __name__ == "__main__":
    RENDER = sys.argv.pop(1)
    unittest.main(verbosity=2)
