#!/usr/bin/python3
"""Runs orvex-render the way users do and checks its files, output and errors."""

import json
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
import xml.etree.ElementTree as ET

import numpy as np
from scipy.io import wavfile

from scratch_folder import ScratchFolderCase

RENDER = None
# The renderer reads and creates the presets folder under $HOME: every run gets a home of the
# test's own, never the user's.
ENV = None


def run(*args, cwd=None, env=None):
    return subprocess.run([RENDER, *args], cwd=cwd, capture_output=True, text=True, timeout=300,
                          env=env if env is not None else ENV)


def wrap_state(payload):
    """The framework's state wrapper: "VC2!", the text length, the text, a zero byte."""
    return b"VC2!" + struct.pack("<I", len(payload)) + payload + b"\0"


def write_float_wav(path, data, rate=44100):
    wavfile.write(path, rate, np.asarray(data, dtype=np.float32))


def write_pcm16(path, frames, channels, rate=44100):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.asarray(frames) * 20000).astype("<i2").tobytes())


def same_audio(a, b):
    return a.shape == b.shape and np.abs(a.astype(np.float64) - b).max() < 1e-7


def noise(n, seed, channels=1):
    rng = np.random.default_rng(seed)
    shape = (n,) if channels == 1 else (n, channels)
    return (rng.uniform(-0.5, 0.5, size=shape)).astype(np.float32)


class RenderCli(ScratchFolderCase):
    prefix = "orvex-render-test-"

    def read(self, name):
        rate, data = wavfile.read(self.path(name))
        return rate, data

    def test_help_and_parameter_list(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn("--set ID=VALUE", r.stdout)

        r = run("--list-params")
        self.assertEqual(r.returncode, 0)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 46)
        self.assertEqual(lines[0], "pan_enabled\tPan Enabled\t0\t1\t1")
        self.assertEqual(lines[23], "zone_0_delay_time\tLow Delay Time\t20\t500\t250")
        self.assertEqual(lines[-2], "detection_engine\tDetection Engine\t0\t2\t0")
        self.assertTrue(all(len(line.split("\t")) == 5 for line in lines))

    def test_demo_render(self):
        r = run("--quiet", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        rate, data = self.read("orvex-demo.wav")
        self.assertEqual(rate, 44100)
        self.assertEqual(data.dtype, np.float32)
        self.assertEqual(data.shape, (8 * 44100, 2))
        self.assertGreater(np.abs(data).max(), 0.05)
        self.assertTrue(np.isfinite(data).all())

        r = run("--quiet", "--rate", "48000", "--output", "demo48.wav", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        rate, data = self.read("demo48.wav")
        self.assertEqual((rate, data.shape), (48000, (8 * 48000, 2)))

    def test_progress_bar_on_stderr(self):
        r = run(cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertIn("100%", r.stderr)
        self.assertNotIn("%", run("--quiet", cwd=self.dir).stderr)

    def test_aligned_output_reproduces_the_input(self):
        # With the stereo image off the 88 key channels sum back to the input: aligned output
        # equals the input once the first frames have faded in, in every latency mode.
        mono = noise(30000, 1)
        stereo = noise(30000, 2, channels=2)
        write_float_wav(self.path("mono.wav"), mono)
        write_float_wav(self.path("stereo.wav"), stereo)
        flat = ("--set", "pan_enabled=0")

        for mode, n in ((0, 4096), (1, 1024), (2, 512)):
            settled = n - n // 4
            r = run("--quiet", *flat, "--latency-mode", str(mode), "mono.wav", "m.wav", cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            _, out = self.read("m.wav")
            self.assertEqual(out.shape, (30000, 2))
            self.assertLess(np.abs(out[settled:, 0] - mono[settled:]).max(), 1e-5)
            self.assertLess(np.abs(out[settled:, 1] - mono[settled:]).max(), 1e-5)

            r = run("--quiet", *flat, "--latency-mode", str(mode), "stereo.wav", "s.wav", cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            _, out = self.read("s.wav")
            self.assertLess(np.abs(out[settled:] - stereo[settled:]).max(), 1e-5)

        # Unaligned output keeps the reported delay (4096 samples with the classical tracker).
        r = run("--quiet", *flat, "--set", "detection_engine=1", "--no-align", "mono.wav", "raw.wav",
                cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, raw = self.read("raw.wav")
        self.assertEqual(raw.shape, (30000, 2))
        self.assertTrue((raw[:4096] == 0).all())
        self.assertLess(np.abs(raw[8192:, 0] - mono[8192 - 4096:30000 - 4096]).max(), 1e-5)

    def test_block_sizes_do_not_change_the_result(self):
        # The balance correction of the stereo image moves once per block, so only with the image
        # off is the output independent of the host's block sizes; with it on, the same blocks
        # give the same output.
        write_float_wav(self.path("in.wav"), noise(20000, 3, channels=2))
        for name, blocks in (("a.wav", "512"), ("b.wav", "1,64,700,512")):
            r = run("--quiet", "--set", "pan_enabled=0", "--blocks", blocks, "in.wav", name, cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(same_audio(self.read("a.wav")[1], self.read("b.wav")[1]))

        for name in ("c.wav", "d.wav"):
            r = run("--quiet", "--blocks", "1,64,700,512", "in.wav", name, cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(same_audio(self.read("c.wav")[1], self.read("d.wav")[1]))

    def test_set_and_default_output_name(self):
        write_float_wav(self.path("take.wav"), noise(5000, 4))
        r = run("--quiet", "--set", "pan_enabled=0", "--set", "zone_1_delay_time=600", "take.wav", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(self.path("take-orvex.wav")))

    def test_automation_follows_its_points(self):
        # A single point is a --set; the gain follows straight lines between points, written at
        # block starts and ramped, and holds after the last point.
        write_float_wav(self.path("in.wav"), noise(30000, 8))
        flat = ("--quiet", "--set", "pan_enabled=0", "--set", "detection_engine=1", "--latency-mode", "2")
        for name, args in (("set.wav", ("--set", "output_gain_db=-6")), ("one.wav", ("--automate", "output_gain_db=0:-6"))):
            r = run(*flat, *args, "in.wav", name, cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(np.array_equal(self.read("set.wav")[1], self.read("one.wav")[1]))

        r = run(*flat, "--automate", "output_gain_db=0:-12,0.3:-12,0.5:12", "in.wav", "ramp.wav", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.read("ramp.wav")[1][:, 0].astype(np.float64)
        x = noise(30000, 8).astype(np.float64)

        def gain_db(seconds):
            i = slice(int(seconds * 44100) - 100, int(seconds * 44100) + 100)
            return 20 * np.log10(np.sqrt((out[i] ** 2).sum() / (x[i] ** 2).sum()))

        self.assertAlmostEqual(gain_db(0.2), -12.0, delta=0.05)
        self.assertAlmostEqual(gain_db(0.4), 0.0, delta=1.5)
        self.assertAlmostEqual(gain_db(0.6), 12.0, delta=0.05)

    def test_input_formats(self):
        frames = noise(8000, 5, channels=2)
        write_pcm16(self.path("pcm.wav"), frames, 2)
        r = run("--quiet", "pcm.wav", "pcm-out.wav", cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)

        if shutil.which("flac"):
            subprocess.run(["flac", "-s", "-f", "-o", self.path("in.flac"), self.path("pcm.wav")], check=True)
            r = run("--quiet", "in.flac", "flac-out.wav", cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(same_audio(self.read("flac-out.wav")[1], self.read("pcm-out.wav")[1]))

        if shutil.which("sox"):
            subprocess.run(["sox", self.path("pcm.wav"), self.path("in.aiff")], check=True)
            r = run("--quiet", "in.aiff", "aiff-out.wav", cwd=self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(same_audio(self.read("aiff-out.wav")[1], self.read("pcm-out.wav")[1]))

    def test_print_latency(self):
        # The network (when the build embeds it) adds five hops of look-ahead, and only runs at
        # the 4096-point frame: LIVE and MELODY fall back to the classical tracker's latency.
        neural = os.environ.get("ORVEX_HAS_MODEL", "1") == "1"
        cases = [((), 0, 9216 if neural else 4096), ((), 1, 1024), ((), 2, 512),
                 (("--set", "detection_engine=1"), 0, 4096), (("--set", "detection_engine=2"), 0, 9216 if neural else 4096)]
        for extra, mode, expected in cases:
            r = run("--print-latency", *extra, "--latency-mode", str(mode))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.splitlines(), [f"latency {expected}", f"latency {expected}"],
                             (extra, mode))

    def test_errors_leave_no_output(self):
        write_float_wav(self.path("ok.wav"), noise(3000, 6))
        write_pcm16(self.path("three.wav"), noise(3000, 7, channels=3), 3)
        with open(self.path("junk.wav"), "wb") as f:
            f.write(b"RIFF\x00\x00\x00\x00WAVEjunkjunkjunk")

        cases = [
            (["--set", "pan_mod=1", "ok.wav", "out.wav"], "pan_mode"),
            (["--set", "pan_mode=abc", "ok.wav", "out.wav"], "malformed"),
            (["--set", "pan_mode", "ok.wav", "out.wav"], "ID=VALUE"),
            (["missing.wav", "out.wav"], "missing.wav"),
            (["three.wav", "out.wav"], "channel"),
            (["junk.wav", "out.wav"], "junk.wav"),
            (["--latency-mode", "5", "ok.wav", "out.wav"], "latency-mode"),
            (["--block", "0", "ok.wav", "out.wav"], "block"),
            (["--bogus", "ok.wav", "out.wav"], "--bogus"),
            (["--rate", "48000", "ok.wav", "out.wav"], "demo"),
            (["--key", "H major", "ok.wav", "out.wav"], "--key"),
            (["--key", "C", "ok.wav", "out.wav"], "--key"),
            (["--automate", "master_pan", "ok.wav", "out.wav"], "ID=T:V"),
            (["--automate", "master_pan=0:0.2,1", "ok.wav", "out.wav"], "ID=T:V"),
            (["--automate", "master_pan=0:nan", "ok.wav", "out.wav"], "ID=T:V"),
            (["--automate", "master_pan=0:1,", "ok.wav", "out.wav"], "ID=T:V"),
            (["--automate", "master_pan=1:0,0.5:1", "ok.wav", "out.wav"], "never go back"),
            (["--automate", "master_pan=-1:0", "ok.wav", "out.wav"], "never go back"),
            (["--automate", "master_pa=0:1", "ok.wav", "out.wav"], "master_pan"),
            (["--automate", "master_pan=0:1", "--automate", "master_pan=1:0", "ok.wav", "out.wav"], "twice"),
        ]
        for args, hint in cases:
            with self.subTest(args=args):
                r = run(*args, cwd=self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(hint, r.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))
        self.assertEqual(sorted(os.listdir(self.dir)), ["junk.wav", "ok.wav", "three.wav"])

    def test_never_overwrites_the_input(self):
        write_float_wav(self.path("keep.wav"), noise(3000, 8))
        with open(self.path("keep.wav"), "rb") as f:
            before = f.read()
        os.symlink(self.path("keep.wav"), self.path("link.wav"))
        for target in ("keep.wav", "./keep.wav", "link.wav"):
            r = run("--quiet", "keep.wav", target, cwd=self.dir)
            self.assertEqual(r.returncode, 2, target)
        with open(self.path("keep.wav"), "rb") as f:
            self.assertEqual(f.read(), before)


class RenderPresetsAndState(ScratchFolderCase):
    prefix = "orvex-render-preset-test-"

    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, HOME=os.path.join(self.dir, "home"))
        self.presets = os.path.join(self.dir, "home", ".config", "VANTORIX", "ORVEX", "Presets")
        os.makedirs(self.presets)
        write_float_wav(self.path("in.wav"), noise(12000, 11, channels=2))

    def render(self, *args):
        r = run("--quiet", *args, cwd=self.dir, env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)

    def audio(self, name):
        return wavfile.read(self.path(name))[1]

    def test_list_presets(self):
        factory = ["Centered", "Dynamic Spread", "Hard L-R", "M-S Wide", "Wide Open", "Zone Delay", "Zone EQ Shape"]
        r = run("--list-presets", env=self.env)
        self.assertEqual((r.returncode, r.stdout.splitlines()), (0, factory))

        # The user's presets join the factory ones; a user file of a factory name replaces it;
        # files that are no usable state block are left out, and named with --verbose.
        self.render("--save-state", "valid.state", "--print-latency")
        for name in ("b.xml", "A.xml", "Centered.xml"):
            shutil.copy(self.path("valid.state"), os.path.join(self.presets, name))
        for name, content in (("garbage.xml", b"x"), ("Hard L-R.xml", b""), ("c.txt", b"x"),
                              ("empty.xml", wrap_state(b"<Parameters/>"))):
            with open(os.path.join(self.presets, name), "wb") as f:
                f.write(content)
        os.mkdir(os.path.join(self.presets, "d.xml"))

        r = run("--list-presets", env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(),
                         ["A", "b", "Centered", "Dynamic Spread", "M-S Wide", "Wide Open", "Zone Delay", "Zone EQ Shape"])
        self.assertEqual(r.stderr, "")

        r = run("--list-presets", "--verbose", env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "A\tuser\t" + os.path.join(self.presets, "A.xml"))
        self.assertEqual(lines[3], "Dynamic Spread\tfactory")
        skipped = sorted(r.stderr.splitlines())
        self.assertEqual(len(skipped), 3, r.stderr)
        for line, name in zip(skipped, ("Hard L-R.xml", "empty.xml", "garbage.xml")):
            self.assertIn(os.path.join(self.presets, name), line)

    def test_factory_presets_without_writing_the_folder(self):
        # "Hard L-R": pan mode Static, hardness 0.85, spread 1, stereo mode Dual over the reset
        # state (pan side off); loading it by name writes nothing into the presets folder.
        self.render("--preset", "Hard L-R", "--save-state", "hard.state", "in.wav", "factory.wav")
        self.assertEqual(os.listdir(self.presets), [])
        with open(self.path("hard.state"), "rb") as f:
            root = ET.fromstring(f.read()[8:-1])
        values = {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}
        self.assertEqual((values["pan_mode"], values["pan_spread"], values["stereo_mode"]), (1, 1, 1))
        self.assertAlmostEqual(values["pan_hardness"], 0.85, places=6)
        self.assertEqual((values["master_pan"], root.get("_panSide")), (0.5, "0"))
        self.render("in.wav", "default.wav")
        self.assertFalse(same_audio(self.audio("factory.wav"), self.audio("default.wav")))

        # A user preset of the same name comes first.
        self.render("--set", "output_gain_db=-6", "--save-state", "quiet.state", "--print-latency")
        shutil.copy(self.path("quiet.state"), os.path.join(self.presets, "Hard L-R.xml"))
        self.render("--preset", "Hard L-R", "in.wav", "user.wav")
        self.render("--set", "output_gain_db=-6", "in.wav", "quiet.wav")
        self.assertTrue(same_audio(self.audio("user.wav"), self.audio("quiet.wav")))

    def test_preset_by_name_and_by_file_then_set(self):
        sets = ["--set", "output_gain_db=-6", "--set", "pan_hardness=0.85", "--set", "stereo_mode=0"]
        self.render(*sets, "--save-state", "tone.state", "in.wav", "reference.wav")
        shutil.copy(self.path("tone.state"), os.path.join(self.presets, "Lead Tone.xml"))

        self.render("--preset", "Lead Tone", "in.wav", "by-name.wav")
        self.render("--preset", "tone.state", "in.wav", "by-file.wav")
        self.render("in.wav", "default.wav")
        reference = self.audio("reference.wav")
        self.assertTrue(same_audio(self.audio("by-name.wav"), reference))
        self.assertTrue(same_audio(self.audio("by-file.wav"), reference))
        self.assertFalse(same_audio(self.audio("default.wav"), reference))

        # --set applies on top of the preset.
        self.render("--preset", "Lead Tone", "--set", "output_gain_db=0", "in.wav", "override.wav")
        self.render(*sets, "--set", "output_gain_db=0", "in.wav", "direct.wav")
        self.assertTrue(same_audio(self.audio("override.wav"), self.audio("direct.wav")))

    def test_key_set_by_hand(self):
        # A key fixed by hand: automatic key off, the key in every block and in the state.
        write_float_wav(self.path("in.wav"), noise(44100, 9))
        r = run("--key", "bB MAJOR", "--report", "r.json", "--save-state", "s.state", "in.wav", "out.wav",
                cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("r.json")) as f:
            keys = {json.dumps(b["key"]) for b in json.load(f)["blocks"]}
        self.assertEqual(keys, {json.dumps({"root": 10, "quality": 0, "name": "A# major"})})
        with open(self.path("s.state"), "rb") as f:
            state = f.read()
        self.assertIn(b'_autoKeyEnabled="0"', state)
        self.assertIn(b'_keyRoot="10"', state)

    def test_saved_state_restores_the_same_output(self):
        self.render("--latency-mode", "1", "--set", "output_gain_db=-3", "--set", "stereo_width=0.4",
                    "--save-state", "s.state", "in.wav", "a.wav")
        with open(self.path("s.state"), "rb") as f:
            self.assertEqual(f.read(4), b"VC2!")
        self.render("--load-state", "s.state", "in.wav", "b.wav")
        self.assertTrue(same_audio(self.audio("a.wav"), self.audio("b.wav")))

        # The latency mode travels with the state.
        r = run("--load-state", "s.state", "--print-latency", cwd=self.dir, env=self.env)
        self.assertEqual(r.stdout.splitlines(), ["latency 1024", "latency 1024"])

    def test_unreadable_preset_or_state_files(self):
        self.render("--save-state", "valid.state", "--print-latency")
        with open(self.path("valid.state"), "rb") as f:
            valid = f.read()
        files = {
            "empty.bin": b"",
            "garbage.bin": bytes(range(256)) * 4,
            "truncated.bin": valid[: len(valid) // 2],
            "zero-length.bin": b"VC2!" + b"\0" * 4 + valid[8:],
            "not-xml.bin": wrap_state(b"this is not xml"),
            "plain.xml": valid[8:-1],
            # Deep enough to overflow the stack of the framework's recursive XML reader.
            "deep.bin": wrap_state(b"<a>" * 40000),
        }
        for name, content in files.items():
            with open(self.path(name), "wb") as f:
                f.write(content)
        os.mkdir(self.path("folder.bin"))
        with open(os.path.join(self.presets, "Broken.xml"), "wb") as f:
            f.write(files["garbage.bin"])

        cases = [(option, name) for option in ("--preset", "--load-state")
                 for name in [*files, "folder.bin", "missing.bin"]] + [("--preset", "Broken")]
        for option, name in cases:
            with self.subTest(option=option, name=name):
                r = run("--quiet", option, name, "--save-state", "out.state", "in.wav", "out.wav",
                        cwd=self.dir, env=self.env)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(name, r.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))
                self.assertFalse(os.path.exists(self.path("out.state")))

    def test_state_that_cannot_be_written_leaves_no_output(self):
        r = run("--quiet", "--save-state", "no-such-folder/s.state", "in.wav", "out.wav", cwd=self.dir, env=self.env)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
        self.assertFalse(os.path.exists(self.path("out.wav")))

        r = run("--quiet", "--save-state", "in.wav", "in.wav", "out.wav", cwd=self.dir, env=self.env)
        self.assertEqual(r.returncode, 2)
        self.assertIn("input", r.stderr)

    def test_snapshot_of_the_window(self):
        # The window with the render's settings, drawn off-screen: a PNG of 940 x 520 per scale unit.
        write_float_wav(self.path("in.wav"), noise(4410, 7))
        for scale, size in (("1", (940, 520)), ("2", (1880, 1040))):
            png = self.path(f"window-{scale}.png")
            r = run("--quiet", "--set", "pan_mode=0", "--snapshot", png, "--snapshot-scale", scale,
                    self.path("in.wav"), self.path("out.wav"))
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(png, "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", header[16:24]), size)

        for bad in ("1.5", "3", "x"):
            r = run("--snapshot", self.path("bad.png"), "--snapshot-scale", bad, self.path("in.wav"), self.path("bad.wav"))
            self.assertEqual(r.returncode, 2)
            self.assertEqual(len(r.stderr.splitlines()), 1)
            self.assertFalse(os.path.exists(self.path("bad.wav")))

        r = run("--quiet", "--snapshot", self.path("no/such/folder/w.png"), self.path("in.wav"), self.path("o2.wav"))
        self.assertEqual(r.returncode, 2)
        self.assertEqual(len(r.stderr.splitlines()), 1)
        self.assertIn("cannot write snapshot", r.stderr)


def float_wav_header(frames_claimed, channels=2, rate=44100, bits=32, tag=3):
    """A 44-byte WAV header whose data chunk claims frames_claimed frames (capped at 0xFFFFFFFF bytes)."""
    frame = channels * bits // 8
    data = min(frames_claimed * frame, 0xFFFFFFFF)
    return (b"RIFF" + struct.pack("<I", min(36 + data, 0xFFFFFFFF)) + b"WAVE"
            + b"fmt " + struct.pack("<IHHIIHH", 16, tag, channels, rate, rate * frame, frame, bits)
            + b"data" + struct.pack("<I", data))


def limit_memory():
    # A regression that follows a header's claim or holds whole files fails here instead of
    # eating the machine: the renderer needs a few hundred megabytes of address space.
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


def limit_file_size():
    # Writes beyond 100 kB fail as on a full disk (for root as well); the signal the kernel
    # sends for them is ignored, as a full disk sends none.
    limit_memory()
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))


class RenderProbes(ScratchFolderCase):
    """Hostile but fair input, one table: exit status, message and the files left."""

    prefix = "orvex-render-probe-"

    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, HOME=os.path.join(self.dir, "home"))
        self.clip = noise(2 * 44100, 21, channels=2)
        write_float_wav(self.path("clip.wav"), self.clip)

    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)

    def probe(self, *args):
        return subprocess.run([RENDER, "--quiet", *args], cwd=self.dir, capture_output=True, text=True,
                              timeout=120, env=self.env, preexec_fn=limit_memory)

    def expect(self, args, code, message, left, output_frames=None):
        """Runs one probe; left: the files of the folder afterwards (beside the inputs made)."""
        before = set(os.listdir(self.dir))
        r = self.probe(*args)
        self.assertEqual(r.returncode, code, r.stderr)
        lines = r.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1 if message else 0, r.stderr)
        if message:
            self.assertIn(message, lines[0])
        self.assertEqual(sorted(set(os.listdir(self.dir)) - before), sorted(left))
        if output_frames is not None:
            rate, out = wavfile.read(self.path("out.wav"))
            self.assertEqual(out.shape, (output_frames, 2))
        for name in left:
            if os.path.isfile(self.path(name)):
                os.remove(self.path(name))

    def test_device_and_pipe_files_as_presets_state_and_input(self):
        os.mkfifo(self.path("fifo"))
        cases = [
            (["--preset", "/dev/zero"], "too large for a state block"),
            (["--preset", "/dev/urandom"], "too large for a state block"),
            (["--load-state", "/dev/zero"], "too large for a state block"),
            (["--load-state", "fifo"], "not an ORVEX state block"),   # no writer: reads as empty
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.expect([*args, "clip.wav", "out.wav"], 2, message, [])
        for name, message in (("/dev/zero", "device"), ("fifo", "pipe")):
            with self.subTest(input=name):
                self.expect([name, "out.wav"], 2, message, [])

    def test_inputs_shorter_than_their_headers(self):
        data = self.clip.astype("<f4").tobytes()
        self.write("huge-claim.wav", float_wav_header(0xFFFFFFFF) + data)   # 44 bytes, then 2 s
        self.write("ten-times.wav", float_wav_header(20 * 44100) + data)
        cases = [
            (["huge-claim.wav", "out.wav"], 0, "holds 88200 frames (2.000 s) but its header claims 536870911 frames"),
            (["ten-times.wav", "out.wav"], 0, "holds 88200 frames (2.000 s) but its header claims 882000 frames (20.000 s)"),
            (["--strict", "huge-claim.wav", "out.wav"], 2, "--strict"),
            (["--strict", "ten-times.wav", "out.wav"], 2, "--strict"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                self.expect(args, code, message, ["out.wav"] if code == 0 else [], 88200 if code == 0 else None)

        # Rendering what the file holds is rendering the complete file.
        self.assertEqual(self.probe("ten-times.wav", "short.wav").returncode, 0)
        self.assertEqual(self.probe("clip.wav", "whole.wav").returncode, 0)
        self.assertTrue(same_audio(wavfile.read(self.path("short.wav"))[1], wavfile.read(self.path("whole.wav"))[1]))

    @unittest.skipUnless(shutil.which("flac"), "needs the flac encoder")
    def test_truncated_flac(self):
        write_pcm16(self.path("pcm.wav"), noise(10 * 44100, 22, channels=2), 2)
        subprocess.run(["flac", "-s", "-f", "-o", self.path("full.flac"), self.path("pcm.wav")], check=True)
        with open(self.path("full.flac"), "rb") as f:
            self.write("cut.flac", f.read()[:200000])
        r = self.probe("cut.flac", "out.wav")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("but its header claims 441000 frames (10.000 s)", r.stderr)
        held = int(r.stderr.split("holds ")[1].split(" frames")[0])
        self.assertTrue(0 < held < 441000, r.stderr)
        self.assertEqual(wavfile.read(self.path("out.wav"))[1].shape, (held, 2))
        self.assertEqual(self.probe("--strict", "cut.flac", "strict.wav").returncode, 2)
        self.assertFalse(os.path.exists(self.path("strict.wav")))

    def test_outputs_that_cannot_be_written_leave_nothing(self):
        # Never a device as the target here: run as root, a renderer that replaced it would
        # replace it for the whole machine.
        os.mkdir(self.path("folder"))
        os.mkfifo(self.path("pipe"))
        os.mkdir(self.path("stems-file-parent"))
        self.write("stems-file-parent/stems", b"a file")
        self.write("kept.wav", b"earlier content")
        cases = [
            (["clip.wav", "folder"], "it is a folder"),
            (["clip.wav", "-o", "folder/"], "it is a folder"),
            (["clip.wav", "pipe"], "not a regular file"),
            (["--report", "/proc/orvex-report.json", "clip.wav", "out.wav"], "/proc/orvex-report.json"),
            (["--midi", "no-such-folder/m.mid", "clip.wav", "out.wav"], "no such folder"),
            (["--stems", "stems-file-parent/stems", "clip.wav", "out.wav"], "not a folder"),
            (["--save-state", "/proc/orvex.state", "--report", "r.json", "clip.wav", "kept.wav"], "/proc/orvex.state"),
            (["--report", "out.wav", "clip.wav", "out.wav"], "same file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.expect(args, 2, message, [])
        self.assertTrue(os.path.isdir(self.path("folder")))
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("pipe")).st_mode))
        with open(self.path("kept.wav"), "rb") as f:
            self.assertEqual(f.read(), b"earlier content")

        # A full disk (a file size limit) while writing: no output, and the stems folder made
        # for the run goes again.
        before = sorted(os.listdir(self.dir))
        r = subprocess.run([RENDER, "--quiet", "--stems", "new/stems", "--report", "r.json", "clip.wav", "kept.wav"],
                           cwd=self.dir, capture_output=True, text=True, timeout=120, env=self.env,
                           preexec_fn=limit_file_size)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("cannot write", r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        with open(self.path("kept.wav"), "rb") as f:
            self.assertEqual(f.read(), b"earlier content")

    def test_input_format_by_content(self):
        write_pcm16(self.path("pcm.wav"), self.clip, 2)
        self.write("f64.wav", float_wav_header(len(self.clip), bits=64) + self.clip.astype("<f8").tobytes())
        cases = [("clip.wav", "clip.wav"), ("f64.wav", "clip.wav"), ("pcm.wav", "pcm.wav")]
        shutil.copy(self.path("pcm.wav"), self.path("pcm-named.flac"))
        cases.append(("pcm-named.flac", "pcm.wav"))
        if shutil.which("flac"):
            subprocess.run(["flac", "-s", "-f", "-o", self.path("flac-named.wav"), self.path("pcm.wav")], check=True)
            cases.append(("flac-named.wav", "pcm.wav"))
        for name, same_as in cases:
            with self.subTest(input=name):
                self.assertEqual(self.probe(name, name + "-out.wav").returncode, 0)
                if name != same_as:
                    self.assertTrue(same_audio(wavfile.read(self.path(name + "-out.wav"))[1],
                                               wavfile.read(self.path(same_as + "-out.wav"))[1]))

        # Not audio: the message says what the file is.
        self.write("image.wav", b"\x89PNG\r\n\x1a\n" + bytes(100))
        self.write("song.wav", b"ID3\x04\x00" + bytes(100))
        self.write("notes.wav", b"just some words\n")
        self.write("adpcm.wav", float_wav_header(100, bits=4, tag=2) + bytes(200))
        for name, message in (("image.wav", "a PNG image"), ("song.wav", "an MP3 file"), ("notes.wav", "a text file"),
                              ("adpcm.wav", "format tag 2")):
            with self.subTest(input=name):
                self.expect([name, "out.wav"], 2, message, [])

    def test_values_and_state_roots(self):
        def saved_gain(*sets):
            r = self.probe(*sets, "--save-state", "s.state", "--print-latency")
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(self.path("s.state"), "rb") as f:
                return float(f.read().split(b'output_gain_db" value="')[1].split(b'"')[0])

        # Any finite number is limited to the range (-12 to +12 dB), however large.
        for value, expected in (("1e9", 12), ("1e308", 12), ("1e400", 12), ("-1e308", -12), ("1e-320", 0)):
            with self.subTest(value=value):
                self.assertEqual(saved_gain("--set", "output_gain_db=" + value), expected)

        self.write("other-root.state", wrap_state(b'<Something><PARAM id="output_gain_db" value="3"/></Something>'))
        self.write("empty.state", wrap_state(b"<Parameters/>"))
        self.write("legacy.state", wrap_state(b'<VarelleState outputGainDb="-3"/>'))
        self.write("attributes-only.state", wrap_state(b'<Parameters _latencyMode="1"/>'))
        for name, code, message in (("other-root.state", 2, "another root element"), ("empty.state", 2, "holds no settings"),
                                    ("legacy.state", 0, None), ("attributes-only.state", 0, None)):
            with self.subTest(state=name):
                self.expect(["--load-state", name, "clip.wav", "out.wav"], code, message, ["out.wav"] if code == 0 else [])


if __name__ == "__main__":
    RENDER = os.path.abspath(sys.argv.pop(1))
    with tempfile.TemporaryDirectory(prefix="orvex-render-home-") as home:
        ENV = dict(os.environ, HOME=home)
        program = unittest.main(verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
