#pragma once

#include "ChannelMask.h"
#include "ChordDetector.h"
#include "DetectionEngine.h"
#include "KeyMasks.h"
#include "NeuralPitchDetector.h"
#include "NoteDetector.h"
#include "PitchTracker.h"
#include "RealFFT.h"
#include "SeparationFrame.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace varelle
{

/** Splits every STFT frame into one spectrum per piano key.

    Per frame: magnitudes, spectral centroid and the automatic engine choice, note detection
    (classical tracker, or the neural detector when one is attached and chosen), learning of the
    instrument's harmonic profile, the chord filter, then one soft mask per key built from
    harmonic templates of the sounding notes, smoothed over time and normalised so that in every
    bin the 88 key masks sum to 1. Multiplying the spectrum by each mask gives the key channels,
    which therefore add up to the input.

    Channels 0 .. 87 are the keys (MIDI 21 .. 108); channel 88 belongs to the separator but is
    always silent. Runs on the audio thread inside the STFT frame callbacks; prepare() sizes
    everything and nothing is allocated per frame. */
class NoteSeparator
{
public:
    static constexpr int kProfileHarmonics = 15;

    using Detector = NoteDetector;

    NoteSeparator();

    void prepare (double sampleRate, int fftSize);
    void reset() noexcept;

    /** Forgets everything learnt from earlier frames (notes, masks, the network's context) but
        keeps the spectra that wait for the look-ahead: they are audio in flight. */
    void restartAnalysis() noexcept;

    /** Analyses one frame (N / 2 + 1 interleaved complex bins) and leaves the current frame,
        the masks and the channel mask ready. */
    void analyzeAndComputeMasks (const float* spectrum, int numBins) noexcept;

    /** Writes spectrum x mask into the output spectra (channel c at c x (N + 2)) for every
        flagged channel and copies the channel flags into mask.
        With repeatSources, a flagged channel whose mask equals an earlier flagged channel's bit
        for bit is not written: repeatSources[c] names that channel instead (the STFT engine's
        spectrumSources). Entries of other channels are left alone. */
    void applyStoredMasks (const float* spectrum, int numBins, float* outputSpectra, ChannelMask& mask,
                           int16_t* repeatSources = nullptr) const noexcept;

    /** The STFT engine's mono frame callback: analyse, then apply. */
    void processFrame (const float* spectrum, int numBins, float* outputSpectra, ChannelMask& mask,
                       int16_t* repeatSources = nullptr) noexcept;

    /** The stereo frame callback: analyse the mid spectrum, apply the same masks to both sides. */
    void processStereoFrame (const float* left, const float* right, int numBins,
                             float* leftOutputSpectra, float* rightOutputSpectra, ChannelMask& mask,
                             int16_t* repeatSources = nullptr) noexcept;

    /** The network decides for the centre of its window, a few hops older than the newest frame.
        With a look-ahead of k frames the frame callbacks keep the last k spectra and analyse,
        mask and resynthesise the one k hops old, while the network still takes in the newest:
        notes, masks and audio then all describe the same moment, and the processor's latency
        grows by k hops (k at most kLookaheadHops). 0 (the default) works on the newest frame.
        Clears the spectrum history when it changes; never allocates. */
    void setLookaheadFrames (int frames) noexcept;
    int getLookaheadFrames() const noexcept { return lookaheadFrames; }

    /** The key for the tracker and the chord filter (root -1 for none). Any thread. */
    void setKey (int root, int quality) noexcept;

    /** How far the key pulls the detectors and the masks, 0 .. 1: 1 (the start value) for a
        key set by hand, the tracker's confidence for a guessed one; at 0 the key is kept but
        analysis runs as without a key. Any thread; read once per frame. */
    void setKeyStrength (float strength) noexcept;
    float getKeyStrength() const noexcept { return keyStrength.load (std::memory_order_relaxed); }

    /** Release and neural settings of a detection preset. Audio thread, between frames. */
    void applyDetectionPreset (const DetectionPreset& preset) noexcept;

    /** The separator's own neural detector; it runs once a model is loaded into it. */
    NeuralPitchDetector& getNeuralDetector() noexcept { return ownNeural; }

    /** Replaces the detector used for the neural engine (tests); nullptr restores the own one. */
    void setNeuralDetector (Detector* detector) noexcept { neural = detector != nullptr ? detector : &ownNeural; }

    /** True when the neural engine can run at the prepared frame size. */
    bool isNeuralReady() const noexcept { return neural != nullptr && neural->isReady(); }

    //==============================================================================
    std::atomic<int> engineSelect { engineAuto };
    std::atomic<int> autoEngine { engineNeural };
    std::atomic<int> chordMode { 2 };   // 0 off, 1 weight masks by the chord, 2 keep only chord tones

    /** The note picture of the latest frame. */
    SeparationFrame currentFrame;

    /** The notes the detector heard in the latest frame without the key's pull, before the
        chord filter: what the key tracker counts. */
    SeparationFrame heardFrame;
    ChordDetector chordDetector;
    ChordResult chordResult;
    PitchTracker tracker;

    float neuralOnThreshold = 0.65f, neuralOffThreshold = 0.35f;
    int neuralOnFrames = 7, neuralOffFrames = 8;

    float getCentroidAverage() const noexcept { return centroidAverage; }
    int getLastEngineUsed() const noexcept { return lastEngineUsed; }
    /** The key as the latest frame weighed it (no key while its strength is 0). */
    uint16_t getScaleMask() const noexcept { return keyBias.scaleMask; }
    const KeyBias& getKeyBias() const noexcept { return keyBias; }
    const ChannelMask& getChannelMask() const noexcept { return keyMasks.getFlags(); }
    int getNumBins() const noexcept { return numBins; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** For a flagged channel whose mask equals an earlier flagged channel's bit for bit: that
        channel; otherwise -1. */
    int getRepeatedMaskSource (int channel) const noexcept { return keyMasks.getRepeatSource (channel); }

    /** Current mask of channel c (numBins values). */
    const float* getMask (int channel) const noexcept { return keyMasks.get (channel); }

    using MaskSettings = KeyMasks::Settings;
    const MaskSettings& getMaskSettings() const noexcept { return keyMasks.getSettings(); }
    /** The settings for frames of fftSize samples at 44.1 kHz (at other rates, the frame size
        AnalysisRate::referenceFrameSize gives). */
    static MaskSettings maskSettingsFor (int fftSize) noexcept { return KeyMasks::settingsFor (fftSize); }

    struct HarmonicProfile
    {
        float values[kProfileHarmonics] {};
        int count = 0;
        bool present = false;
    };
    const HarmonicProfile& getPublishedProfile() const noexcept { return publishedProfile; }

private:
    void analyze (const float* spectrum, const float* detectorSpectrum, int bins) noexcept;
    float* historySlot (int stream, int framesAgo) noexcept;
    void updateCentroid() noexcept;
    void detectNotes() noexcept;
    void learnHarmonicProfile() noexcept;
    void applyChordFilter() noexcept;
    void buildMasks() noexcept;

    double sampleRate = 44100.0;
    int fftSize = 4096;
    int numBins = 2049;
    float binHz = 44100.0f / 4096.0f;

    KeyBias keyBias;
    std::atomic<float> keyStrength { 1.0f };
    float centroidAverage = 800.0f;
    int framesSinceSwitch = 10000;
    int lastEngineUsed = engineClassical;
    NeuralPitchDetector ownNeural;
    Detector* neural = &ownNeural;

    // Chord weighting of the masks (chord mode 1).
    uint16_t chordWeightClasses = 0;
    bool chordWeighting = false;

    // Harmonic profile: running estimate and the copy the masks use.
    double profileSums[kProfileHarmonics] {};
    double profileWeightSum = 0.0;
    float learnedProfile[kProfileHarmonics] {};
    int64_t learnCount = 0;
    HarmonicProfile publishedProfile;

    std::vector<float> magnitudes;
    std::vector<float> detectorMagnitudes;   // of the newest frame, when it is not the analysed one
    const float* detectorInput = nullptr;

    // The last spectra of the analysed (mono or mid), left and right streams, for the look-ahead.
    static constexpr int kHistorySlots = kLookaheadHops + 1;
    std::vector<float> spectrumHistory;
    int historyPos = 0;
    int lookaheadFrames = 0;
    std::vector<float> midSpectrum;
    KeyMasks keyMasks;
};

} // namespace varelle
