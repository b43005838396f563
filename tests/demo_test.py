#!/usr/bin/python3
"""The demo's rendering step (tools/demo/render_demo.py) on a fresh folder: every file is
written, the strummed chords come out in the order they are played, and the picture is the
window at its normal size."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "demo"))
import render_demo  # noqa: E402

RENDER = None


def is_subsequence(wanted, found):
    it = iter(found)
    return all(any(f == w for f in it) for w in wanted)


class Demo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="orvex-demo-")
        cls.out = os.path.join(cls.dir, "demo")
        cls.run_result = subprocess.run(
            ["/usr/bin/python3", os.path.join(HERE, "..", "tools", "demo", "render_demo.py"),
             "--render", RENDER, "--out", cls.out],
            capture_output=True, text=True, timeout=600,
            env=dict(os.environ, HOME=os.path.join(cls.dir, "home")))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_every_file_is_written(self):
        self.assertEqual(self.run_result.returncode, 0, self.run_result.stderr)
        for name in ("input.wav", "output.wav", "report.json", "orvex-notes.mid", "window.png",
                     "stems/LOW.wav", "stems/MID.wav", "stems/HIGH.wav"):
            path = os.path.join(self.out, name)
            self.assertTrue(os.path.isfile(path) and os.path.getsize(path) > 0, name)

    def test_strummed_chords_in_order(self):
        with open(os.path.join(self.out, "report.json")) as f:
            report = json.load(f)
        end = render_demo.FIRST_BAR + len(render_demo.STRUMMED) * render_demo.BAR_SECONDS
        found = [s for _, s in render_demo.chords_in_order(report, render_demo.FIRST_BAR, end)]
        self.assertTrue(is_subsequence(["Am", "F", "G", "E", "Am", "Dm", "E", "Am"], found), found)
        self.assertIn("A minor", self.run_result.stdout)

    def test_picture_is_the_window(self):
        with open(os.path.join(self.out, "window.png"), "rb") as f:
            header = f.read(24)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", header[16:24]), (940, 520))


if __name__ == "__main__":
    RENDER = sys.argv.pop(1)
    unittest.main()
