#pragma once

#include "ChannelMask.h"
#include "PianoKeys.h"
#include "SeparationFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varelle
{

/** The note separator's soft masks: one row of numBins values per channel (the 88 keys and the
    silent channel 88), rebuilt every frame.

    A frame's masks come from harmonic templates of the listed notes (the sounding keys, else the
    keys that sounded last), each note's share of every bin sharpened against the others; they
    are then smoothed over time against the previous frame's masks and normalised so that in
    every bin the key masks sum to 1. Two mask sets are kept and swapped every frame. Rows that
    equal an earlier flagged row bit for bit are found, so that their spectra need only one
    inverse transform.

    prepare() sizes everything; build() never allocates. */
class KeyMasks
{
public:
    static constexpr int kMaxListedNotes = 12;

    struct Settings
    {
        int maxHarmonics;
        float sigmaBase, sigmaSlope, maskSmoothing;
    };

    /** The settings for frames of fftSize samples at 44.1 kHz. */
    static Settings settingsFor (int fftSize) noexcept;

    /** What a frame's masks are built from. */
    struct Input
    {
        const SeparationFrame& notes;   // after the chord filter
        const float* magnitudes;        // numBins values
        KeyBias keyBias;
        bool chordWeighting;            // chord tones weigh 5, other notes 0.1
        uint16_t chordWeightClasses;
        const float* harmonicWeights;   // learnt weights of harmonics 1 .. numHarmonicWeights,
        int numHarmonicWeights;         // or nullptr: harmonic l weighs 1 / l
    };

    /** Takes room for frames of up to largestFftSize samples once (so that a later prepare
        for a smaller frame does not allocate), then sizes for fftSize and restarts. */
    void prepare (double sampleRate, int fftSize, int largestFftSize, const Settings& settings);

    /** Forgets the previous masks and notes: the next frame starts as after preparation. */
    void restart() noexcept;

    /** Builds the current frame's masks and flags the channels they leave non-zero. */
    void build (const Input& input) noexcept;

    bool isPrepared() const noexcept { return current != nullptr; }
    const Settings& getSettings() const noexcept { return settings; }

    /** Current mask of a channel (numBins values). */
    const float* get (int channel) const noexcept { return current + (size_t) channel * (size_t) numBins; }

    /** The channels whose current mask is non-zero somewhere. */
    const ChannelMask& getFlags() const noexcept { return flags; }

    /** For a flagged channel whose mask equals an earlier flagged channel's bit for bit: that
        channel; otherwise -1. */
    int getRepeatSource (int channel) const noexcept
    {
        return channel >= 0 && channel < kNumSeparatorChannels ? repeatOf[channel] : -1;
    }

private:
    float* row (int channel) noexcept { return current + (size_t) channel * (size_t) numBins; }
    void listNotes (const SeparationFrame& notes) noexcept;
    void buildTemplateRow (float* templateRow, float f0, const Input& input) const noexcept;
    void addTemplates (const Input& input) noexcept;
    void shareBinsAmongListed() noexcept;
    void shareEvenly() noexcept;
    void smoothOverTime (const SeparationFrame& notes) noexcept;
    void normaliseAcrossKeys() noexcept;
    void flagChannels (const SeparationFrame& notes) noexcept;
    void findRepeatedMasks() noexcept;

    double sampleRate = 44100.0;
    int numBins = 2049;
    float binHz = 44100.0f / 4096.0f;
    Settings settings { 15, 0.8f, 0.1f, 0.85f };

    std::vector<float> templateRows;   // kMaxListedNotes x numBins
    std::vector<float> templateSum;
    std::vector<float> columnSum;
    std::vector<float> maskStore;      // two mask sets, swapped every frame
    float* current = nullptr;
    float* previous = nullptr;
    ChannelMask previousFlags;
    ChannelMask flags;
    int16_t repeatOf[kNumSeparatorChannels] {};
    bool havePrevious = false;

    float lastFrequency[kNumKeys] {};
    uint64_t previousKeys[2] = { 0, 0 };

    // The frame being built: where its note list came from, the list, and the rows it writes
    // in full (every other row must end up zero).
    enum class ListSource { soundingNotes, lastNotes, none };
    ListSource listSource = ListSource::none;
    int list[kMaxListedNotes] {};
    int listLength = 0;
    uint64_t listed[2] = { 0, 0 };
    bool written[kNumSeparatorChannels] {};
};

} // namespace varelle
