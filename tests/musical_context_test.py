#!/usr/bin/python3
"""Key tracking, chord reports and MIDI note output through orvex-render, on chord
progressions and a guitar line rendered with fluidsynth (FluidR3_GM)."""

import json
import os
import struct
import subprocess
import sys
import unittest

from midi_file import read_vlq
from scratch_folder import ScratchFolderCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "testset"))
from generate_testset import midi_file_bytes  # noqa: E402  (the set generator's SMF writer)

RENDER = None
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def render_midi(notes, program, path, tmp, gain=0.6):
    """notes: (midi, on seconds, off seconds, velocity). Renders a stereo WAV."""
    events = [(0, 1, bytes([0xC0, program - 1]))]
    for midi, on, off, vel in notes:
        events.append((int(on * 1000), 3, bytes([0x90, midi, vel])))
        events.append((int(off * 1000), 2, bytes([0x80, midi, 0])))
    end = int((max(n[2] for n in notes) + 0.5) * 1000)
    mid = os.path.join(tmp, "in.mid")
    with open(mid, "wb") as f:
        f.write(midi_file_bytes(events, end))
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", str(gain), "-r", "44100",
                    "-F", path, SOUNDFONT, mid], check=True, capture_output=True)


def progression(chords, seconds_per_chord=0.5, repeats=3):
    notes, t = [], 0.2
    for _ in range(repeats):
        for chord in chords:
            for i, m in enumerate(chord):
                notes.append((m, t + 0.012 * i, t + seconds_per_chord, 90))
            t += seconds_per_chord
    return notes


def read_smf_notes(path):
    """(note, on seconds) of every note-on in a format-0/1 SMF with SMPTE or PPQ timing."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"MThd"
    _, fmt, ntracks, division = struct.unpack(">IHHH", data[4:14])
    if division & 0x8000:
        fps = 256 - (division >> 8)
        seconds_per_tick = 1.0 / (fps * (division & 0xFF))
    else:
        seconds_per_tick = 0.5 / division  # 120 BPM unless a tempo event says otherwise
    pos, notes = 14, []
    for _ in range(ntracks):
        assert data[pos:pos + 4] == b"MTrk"
        length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        p, end, tick, status = pos + 8, pos + 8 + length, 0, 0
        while p < end:
            delta, p = read_vlq(data, p)
            tick += delta
            b = data[p]
            if b == 0xFF:
                kind, ln = data[p + 1], data[p + 2]
                if kind == 0x51 and not division & 0x8000:
                    seconds_per_tick = int.from_bytes(data[p + 3:p + 6], "big") / 1e6 / division
                p += 3 + ln
                continue
            if b & 0x80:
                status = b
                p += 1
            kind = status & 0xF0
            if kind in (0xC0, 0xD0):
                p += 1
                continue
            d1, d2 = data[p], data[p + 1]
            p += 2
            if kind == 0x90 and d2 > 0:
                notes.append((d1, tick * seconds_per_tick, status & 0x0F))
        pos = end
    return notes


class MusicalContext(ScratchFolderCase):
    prefix = "orvex-context-"

    def run_render(self, *args):
        r = subprocess.run([RENDER, "--quiet", *args], cwd=self.dir, capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_keys_of_progressions(self):
        cases = [
            ("C major", [[48, 52, 55, 60, 64], [53, 57, 60, 65], [55, 59, 62, 67], [48, 52, 55, 60, 64]], 0, 0),
            ("A minor", [[45, 52, 57, 60, 64], [50, 57, 62, 65], [52, 59, 64, 68, 71], [45, 52, 57, 60, 64]], 9, 1),
        ]
        for name, chords, root, quality in cases:
            with self.subTest(key=name):
                wav = os.path.join(self.dir, "prog.wav")
                render_midi(progression(chords), 26, wav, self.dir)  # steel-string guitar
                self.run_render("--report", "r.json", "prog.wav", "out.wav")
                with open(os.path.join(self.dir, "r.json")) as f:
                    report = json.load(f)
                blocks = report["blocks"]
                keyed = [b for b in blocks if b["key"] is not None]
                self.assertTrue(keyed, "no key was published")
                first = keyed[0]
                print(f"{name}: first key {first['key']['name']} at {first['t']:.2f} s")
                self.assertEqual((first["key"]["root"], first["key"]["quality"]), (root, quality))
                self.assertEqual(first["key"]["name"], name)
                self.assertLess(first["t"], 3.0)
                chords_named = [b["chord"]["name"] for b in blocks if b["chord"] is not None]
                self.assertTrue(chords_named, "no chord was named")

    def test_leading_tone_of_a_minor_key(self):
        """A minor with its major V chord: E major holds G sharp, outside the A minor scale. The
        key must be published as A minor, and the G sharp still be heard on every E chord."""
        am, dm, e_major = [45, 52, 57, 60, 64], [50, 57, 62, 65], [40, 47, 52, 56, 59, 64]
        seconds = 1.0
        render_midi(progression([am, dm, e_major, am], seconds, repeats=4), 26,
                    os.path.join(self.dir, "minor.wav"), self.dir)
        engines = [("classical", 1)]
        if os.environ.get("ORVEX_HAS_MODEL", "1") == "1":
            engines.append(("neural", 2))
        for name, engine in engines:
            with self.subTest(engine=name):
                self.run_render("--set", "detection_engine=%d" % engine, "--report", "r.json",
                                "minor.wav", "out.wav")
                with open(os.path.join(self.dir, "r.json")) as f:
                    report = json.load(f)
                shares = []
                for k in range(4):
                    on = 0.2 + (4 * k + 2) * seconds
                    keys = {b["key"]["name"] if b["key"] else None
                            for b in report["blocks"] if on <= b["t"] < on + seconds}
                    self.assertEqual(keys, {"A minor"}, "E chord %d" % k)
                    # Frames clear of the strum and of the next chord's onset.
                    frames = [fr for fr in report["frames"] if on + 0.15 <= fr["t"] < on + seconds - 0.05]
                    shares.append(sum(any(n % 12 == 8 for n in fr["notes"]) for fr in frames) / len(frames))
                print("%s: G sharp in %s of the frames of the four E major chords"
                      % (name, ", ".join("%.0f %%" % (100 * x) for x in shares)))
                self.assertTrue(all(x > 0 for x in shares), shares)
                self.assertGreater(sum(shares) / len(shares), 0.6)

    def test_midi_notes_follow_a_guitar_line(self):
        line = [52, 55, 57, 59, 62, 64, 67, 64, 62, 59, 57, 55, 52, 57, 60, 64]
        notes = [(m, 0.3 + 0.9 * i, 0.3 + 0.9 * i + 0.8, 110) for i, m in enumerate(line)]
        # A hot signal, as from a guitar's pickup at a good level: a key's channel must reach an
        # RMS of 0.08 to start a note.
        render_midi(notes, 26, os.path.join(self.dir, "line.wav"), self.dir, gain=2.2)
        self.run_render("--midi", "notes.mid", "--midi-channel", "3", "line.wav", "out.wav")
        emitted = read_smf_notes(os.path.join(self.dir, "notes.mid"))
        self.assertTrue(emitted, "no MIDI notes")
        self.assertTrue(all(ch == 2 for _, _, ch in emitted))

        # A played note is found when a note-on of its pitch follows its onset within 300 ms (the
        # detector holds a note only after several frames, and a key's level meter needs about
        # ten blocks to cross the note-on threshold).
        played = [(m, on) for m, on, _, _ in notes]
        hits = sum(any(p == m and -0.05 < t - on < 0.3 for m, t, _ in emitted) for p, on in played)
        matched = sum(any(p == m and -0.05 < t - on < 0.3 for p, on in played) for m, t, _ in emitted)
        recall = hits / len(played)
        precision = matched / len(emitted)
        print(f"MIDI notes of a guitar line: precision {precision:.2f}, recall {recall:.2f} "
              f"({len(emitted)} note-ons for {len(played)} played notes)")
        # The network finds single guitar notes; the classical tracker (builds without the
        # model) also reports overtones as notes, so only the network is held to a figure.
        if os.environ.get("ORVEX_HAS_MODEL", "1") == "1":
            self.assertGreater(recall, 0.6)
            self.assertGreater(precision, 0.6)

if __name__ == "__main__":
    RENDER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
