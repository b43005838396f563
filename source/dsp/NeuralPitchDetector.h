#pragma once

#include "ModelLoader.h"
#include "NoteDetector.h"
#include "NoteNetwork.h"

#include <memory>

namespace varelle
{

/** The learned note detector: a small convolutional network over the log-magnitude spectra of
    the last 11 STFT frames, deciding which notes sound in the centre frame (five hops before
    the newest). Per key, a start needs several frames above an on-threshold and a note ends
    after several frames below an off-threshold. The musical key shifts each class's logit by a
    bounded amount (see keyLogitOffset), so it tips doubtful notes and never hides sure ones.

    The network always sees the grid it was trained on, bins of 4096-point frames at 44.1 kHz:
    at other rates the processor's frames keep that duration (AnalysisRate) and their magnitudes
    are interpolated onto the trained bins, scaled to the trained level.

    The network is evaluated incrementally where its shape allows (see NoteNetwork).
    prepare() sizes everything; detect() allocates nothing. */
class NeuralPitchDetector : public NoteDetector
{
public:
    static constexpr int kCentre = NoteNetwork::kCentre;
    static constexpr int kWindowFrames = NoteNetwork::kWindowFrames;
    /** The frames the network was trained on: 4096 samples at 44.1 kHz (2049 input rows).
        At other rates frames of about the same duration are interpolated onto that grid. */
    static constexpr int kModelFftSize = 4096;
    static constexpr double kModelSampleRate = 44100.0;
    /** How far a frame's duration may lie from the trained one's (48 kHz: 8 % shorter). */
    static constexpr double kFrameDurationTolerance = 0.1;

    NeuralPitchDetector();
    ~NeuralPitchDetector() override;

    /** Parses and checks a model (see ModelLoader); on failure nothing is loaded. */
    ModelLoader::Result loadModel (const void* data, size_t size);

    bool isLoaded() const noexcept;

    /** Loaded, and the prepared frames last about as long as the trained ones. */
    bool isReady() const noexcept override;

    void prepare (double sampleRate, int fftSize) override;
    void reset() noexcept override;
    void detect (const float* magnitudes, int numBins, const KeyBias& key, SeparationFrame& frame,
                 SeparationFrame& heard) noexcept override;

    /** Detection without a key. */
    void detect (const float* magnitudes, int numBins, SeparationFrame& frame) noexcept;

    void setDecisionSettings (float onThreshold, float offThreshold, int onFrames, int offFrames) noexcept;

    int getNumClasses() const noexcept;
    int getLowestNote() const noexcept;

    /** The input features of the newest frame: one per row of the trained grid (2049 rows,
        bins of 4096-point frames at 44.1 kHz) whatever the frame size and rate. */
    const float* getNewestFeatures() const noexcept;
    int getNumInputRows() const noexcept;

    /** The centre logits of the latest frame (numClasses values); valid once 11 frames were seen. */
    const float* getLogits() const noexcept;

    /** Evaluates the whole 11-frame window from the feature history, as the network is defined,
        into logitsOut (numClasses values). For checks of the incremental path; not real-time. */
    void computeFullWindowLogits (float* logitsOut);

    /** Whether the incremental path applies to the loaded model (otherwise every hop evaluates
        the full window). */
    bool isIncremental() const noexcept;

    int getHits (int key) const noexcept;
    int getMisses (int key) const noexcept;

    /** Input feature of one magnitude: ln(1 + 100 |X|). */
    static float feature (float magnitude) noexcept;

    struct DecisionSettings
    {
        float onThreshold = 0.65f, offThreshold = 0.35f;
        int onFrames = 7, offFrames = 8;
    };

    /** How far a key set by hand (strength 1) lowers the logit of an out-of-key note; a weaker
        key lowers it in proportion, and in-key notes are left alone. The pull is bounded so that
        a note the network gives 0.8 or more still reaches 0.70, the highest start threshold of
        any preset: whatever the key, a sure note starts and keeps sounding. */
    static constexpr float kOutOfKeyLogitOffset = 0.5f;

    /** The shift the key gives the logit of a MIDI note (0 when the key does not pull). */
    static float keyLogitOffset (const KeyBias& key, int midiNote) noexcept;

    /** Turns one frame's logits into sounding keys with per-key hysteresis and the key's pull;
        hits and misses hold 88 counters each and carry over between frames. */
    static void decideFrame (const float* logits, int numClasses, int lowestNote, const KeyBias& bias,
                             const DecisionSettings& settings, int* hits, int* misses, SeparationFrame& frame) noexcept;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace varelle
