#pragma once

#include "SeparationFrame.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace varelle
{

/** Classical polyphonic note detector.

    Once per STFT frame it finds the spectral peaks of the magnitude spectrum, scores every peak
    as a possible fundamental by the harmonics that support it, picks at most 12 notes with rules
    against octave and harmonic errors, and keeps per-key hit and miss counters so that notes
    start and end with hysteresis. Frame counts are given for N = 4096 at 44.1 kHz and scaled by
    4096 / N, with N taken at 44.1 kHz (frames grow with the sample rate, see AnalysisRate).

    Real-time use: prepare() sizes everything; analyze() allocates nothing. */
class PitchTracker
{
public:
    static constexpr int kMaxPeaks = 30;
    static constexpr int kMaxNotes = 12;

    struct SpectralPeak { int bin; float frequency; float magnitude; };
    struct Candidate { float frequency; float score; };
    struct FilteredCandidate { float frequency; float score; int midiNote; int key; };
    struct ActiveCh { int key; int hitCount; };

    PitchTracker();

    /** Sets the sample rate and frame size (bin width, frame-count scale) and clears all per-key
        state, the level envelope and the gate. Key and release settings are kept. */
    void prepare (double sampleRate, int fftSize);

    /** Clears hit and miss counters, frequencies, envelope and gate. */
    void reset() noexcept;

    /** Up to kMaxPeaks peaks of the magnitude spectrum, strongest first; returns their number. */
    int findPeaks (const float* magnitudes, int numBins, SpectralPeak* peaks) noexcept;

    /** Analyses one frame's magnitudes and writes the resulting note picture, weighed by
        keyBias. heard, when given, receives the notes the tracker hears without the key's pull
        (tracked on counters of their own). */
    void analyze (const float* magnitudes, int numBins, SeparationFrame& frame, SeparationFrame* heard = nullptr) noexcept;

    /** Release settings of a detection preset (frame counts at N = 4096). */
    void setReleaseSettings (int shortFrames, int longFrames, int longHold) noexcept;

    // The musical key. Written by other threads, read at every frame.
    std::atomic<int> keyRoot { -1 };
    std::atomic<int> keyQuality { 0 };

    /** The key's pitch classes and pull (no key: 0x0FFF, strength 0); set by the owner before
        each frame from keyRoot / keyQuality. */
    KeyBias keyBias;

    /** The factor a key set by hand (strength 1) gives the score of an out-of-key candidate;
        a weaker key moves it towards 1 in proportion. Nothing else depends on the key: an
        out-of-key note starts and releases like any other. */
    static constexpr float kOutOfKeyScoreFactor = 0.5f;

    int getFramesScale() const noexcept { return framesScale; }
    int getHitCount (int key) const noexcept { return notes.hitCount[key]; }
    int getMissCount (int key) const noexcept { return notes.missCount[key]; }
    float getNoteFrequency (int key) const noexcept { return notes.noteFrequency[key]; }
    bool isGateOpen() const noexcept { return gateOpen; }

private:
    double sampleRate = 44100.0;
    int fftSize = 4096;
    float binHz = 44100.0f / 4096.0f;
    int framesScale = 1;
    int releaseFramesShort = 4, releaseFramesLong = 12, longHoldFrames = 20;

    /** Per-key note state, kept twice: for the notes reported and for the notes heard without
        the key. */
    struct NoteState
    {
        int hitCount[kNumKeys] {};
        int missCount[kNumKeys] {};
        float noteFrequency[kNumKeys] {};
    };

    /** Steps after the candidates: key weighting, selection, release, frame, polyphony limit. */
    void track (Candidate* candidates, int numCandidates, const KeyBias& key, NoteState& state,
                SeparationFrame& frame) noexcept;

    NoteState notes, heardNotes;
    float levelEnvelope = 0.0f;
    bool gateOpen = false;

    std::vector<float> medianScratch;
};

} // namespace varelle
