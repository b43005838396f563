"""Audio for the tests that need real guitar, and how they compare outputs."""

import numpy as np
from scipy.io import wavfile

from musical_context_test import progression, render_midi


def residual_db(got, ref):
    """Energy of got - ref relative to the energy of ref, in dB: -inf when identical, inf when ref
    is silent and got is not."""
    diff = float(((got.astype(np.float64) - ref) ** 2).sum())
    energy = float((ref.astype(np.float64) ** 2).sum())
    if diff == 0.0:
        return -np.inf
    return np.inf if energy == 0.0 else 10.0 * np.log10(diff / energy)


def write_guitar_clip(path, tmp, seconds=4.0):
    """Writes a steel-string guitar clip from FluidR3 (through fluidsynth) to path: three chords
    and a line above them, loud enough for the MIDI note output, sounding from its first sample;
    a stereo 32-bit float WAV of `seconds` at 44.1 kHz. tmp is a scratch folder."""
    notes = progression([[40, 47, 52, 56, 59, 64], [45, 52, 57, 60, 64], [43, 50, 55, 59, 62]],
                        seconds_per_chord=0.8, repeats=1)
    notes += [(m, 2.6 + 0.25 * i, 2.85 + 0.25 * i, 100) for i, m in enumerate([64, 67, 69, 71, 72])]
    full = path + ".full.wav"
    render_midi(notes, 26, full, tmp, gain=2.2)
    rate, audio = wavfile.read(full)
    audio = audio[int(0.2 * rate):]   # the first chord starts at 0.2 s: the clip starts with it
    clip = np.zeros((int(seconds * rate), 2), dtype=np.float32)
    take = min(len(clip), len(audio))
    clip[:take] = audio[:take] / 32768.0
    wavfile.write(path, rate, clip)
    return rate, clip
