#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "HarmonyEngine.h"
#include "LatencyLine.h"
#include "StageSpec.h"

#include <vector>

namespace varelle
{

/** The harmony voices' place in the signal path: the engine renders a segment from the input's
    mid delayed by the latency, so that the voices sound together with the processed signal
    they join, into a stereo bus that is then mixed into the wet signal (before the output
    stage, so wet/dry, master pan, filters and gain apply to them). */
class HarmonyBus
{
public:
    /** Bus and source storage for segments of up to spec.maxSegmentSize samples. */
    void prepare (const StageSpec& spec);

    /** Renders the segment's voices. input: the line the segment was just written to.
        spectralChannels: the left outputs of the STFT channels after the separator's. */
    void render (HarmonyEngine& engine, const LatencyLine& input, const float* const* spectralChannels, int numSamples) noexcept;

    /** Adds the voices to the wet signal, or replaces it with them while they are soloed. */
    void mixInto (const HarmonyEngine& engine, juce::AudioBuffer<float>& out, int numSamples) const noexcept;

private:
    std::vector<float> left, right, mid;
};

} // namespace varelle
