#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "KeyRouter.h"
#include "STFTEngine.h"
#include "StageSpec.h"

#include <vector>

namespace varelle
{

/** The segment's input on its way into the STFT engine, by routing: the mono input, the mid
    of an M/S pair (whose side the output stage returns), or the left and right signals each.
    NaN and infinities become silence here so they cannot poison the analysis. */
class AnalysisInput
{
public:
    /** Scratch for segments of up to spec.maxSegmentSize samples. */
    void prepare (const StageSpec& spec);

    /** Analyses the segment: the engine writes the separated channels into the router's
        storage. */
    void process (const juce::AudioBuffer<float>& input, KeyRouter::Routing routing, STFTEngine& engine,
                  KeyRouter& channels, int numSamples) noexcept;

    /** The segment's side signal in M/S form (valid after process). */
    const float* getSide() const noexcept { return side.data(); }

private:
    std::vector<float> mid, side;
};

} // namespace varelle
