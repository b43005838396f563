#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "NotePanner.h"
#include "PieceSettings.h"
#include "STFTEngine.h"
#include "StageSpec.h"
#include "StemTaps.h"

#include <array>
#include <vector>

namespace varelle
{

class ZoneMixer;

/** The separated channels of a segment and where they go: each key channel into the bus of its
    zone (while the zone stage runs), into its stem (while stems are captured) or into the main
    output, panned by its pitch when panning is on. Owns the channels' storage, which the STFT
    engine fills and the harmony voices and MIDI meters read, and the note panner. */
class KeyRouter
{
public:
    static constexpr int kNumChannels = STFTEngine::kNumChannels;

    /** How the input was analysed: one signal (mono input, or the mid in M/S form) or the left
        and right signals each (dual form). */
    enum class Routing { mono, midSide, dual };

    /** Storage for the channels of a segment of up to spec.maxSegmentSize samples; the panner
        takes its move length from the rate. */
    void prepare (const StageSpec& spec);

    /** The panner's positions start over; the channels' storage is left as it is. */
    void reset() noexcept;

    /** Once per piece, with panning on: the panner's targets for the frame and the glide. */
    void startPiece (const NotePanner::Settings& settings, const SeparationFrame& frame) noexcept;

    /** Sums the segment's channels into out (cleared by the caller), the zone buses of zones
        (none: the zone stage does not run) and the stems. engine: the STFT engine that wrote the
        channels, for the channels it produced as copies of another. */
    void process (juce::AudioBuffer<float>& out, Routing routing, const PieceSettings& piece, const STFTEngine& engine,
                  ZoneMixer* zones, bool panning, const StemTaps& stems, int numSamples) noexcept;

    /** The left (or only) and right outputs of every channel, for the STFT engine to write. */
    float* const* getLeftChannels() noexcept { return channelsLeft.data(); }
    float* const* getRightChannels() noexcept { return channelsRight.data(); }
    const float* const* getLeftChannels() const noexcept { return channelsLeft.data(); }

    /** The zone (0 .. 2) that takes key channel c when zone effects run: the first whose
        inclusive note range holds MIDI note c + 21; -1 for the main output. */
    static int zoneForChannel (int channel, const int* lowNotes, const int* highNotes) noexcept;

private:
    /** The block's gains of a channel that does not move in the stereo field (unpanned, or
        settled); false for a moving one. */
    bool fixedChannelGains (int channel, Routing routing, bool pan, bool panSide, NotePanner::ChannelGains& gains) noexcept;
    void addChannel (float* left, float* right, int channel, Routing routing, bool pan, bool panSide, int numSamples) noexcept;

    NotePanner panner;
    float panGlide = 0.0f;   // the piece's per-sample pan glide coefficient

    std::vector<float> storage;   // 2 x 101 x segment size
    std::array<float*, kNumChannels> channelsLeft {};
    std::array<float*, kNumChannels> channelsRight {};
};

} // namespace varelle
