#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "ParameterRamp.h"
#include "PieceSettings.h"
#include "StageSpec.h"
#include "StemTaps.h"
#include "ZoneFX.h"
#include "ZoneParams.h"

#include <array>

namespace varelle
{

/** The zone stage: the LOW, MID and HIGH buses the key router fills, each run through its
    effect chain and mixed into the output at its volume and balance, and the reverb-send bus
    the chains feed with the shared reverb it drives (which the output stage returns). */
class ZoneMixer
{
public:
    static constexpr int kNumZones = params::kNumZones;

    ZoneMixer();

    /** Buses for segments of up to spec.maxSegmentSize samples; chains, volume ramps and
        reverb take the rate. */
    void prepare (const StageSpec& spec);

    /** The effect chains' tails and the reverb stop. */
    void reset() noexcept;

    /** Once per piece: the chains take their settings (bpm: the tempo delays sync to). */
    void startPiece (const std::array<ZoneParams, kNumZones>& zones, float bpm) noexcept;

    /** Clears the zone and send buses for a segment, before the key router fills them. */
    void clearBuses (int numSamples) noexcept;

    juce::AudioBuffer<float>& getBus (int zone) noexcept { return buses[(size_t) zone]; }
    juce::AudioBuffer<float>& getSendBus() noexcept { return sendBus; }
    juce::Reverb& getReverb() noexcept { return reverb; }

    /** Runs every chain on its bus and mixes the zones that are heard into the stereo output
        (or into their stems, then the output). */
    void process (juce::AudioBuffer<float>& out, const PieceSettings& piece, const StemTaps& stems, int numSamples) noexcept;

private:
    std::array<ZoneFXProcessor, kNumZones> effects;
    std::array<juce::AudioBuffer<float>, kNumZones> buses;
    std::array<ParameterRamp, kNumZones> volumeRamps;   // linear gains
    juce::AudioBuffer<float> sendBus;
    juce::Reverb reverb;
};

} // namespace varelle
