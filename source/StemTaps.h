#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace varelle
{

/** Where a segment's stems go, for offline tools: the LOW, MID and HIGH zone buses as they are
    mixed in and the rest of the main output, each a stereo buffer of the host block, written at
    the segment's place in it. Without buffers nothing is captured. */
struct StemTaps
{
    static constexpr int kNumStems = 4;
    static constexpr int kRest = kNumStems - 1;
    using Buffers = std::array<juce::AudioBuffer<float>, kNumStems>;

    Buffers* buffers = nullptr;
    int offset = 0;

    bool capturing() const noexcept { return buffers != nullptr; }
    float* channel (int stem, int ch) const noexcept { return (*buffers)[(size_t) stem].getWritePointer (ch, offset); }

    /** Adds a stem's segment into the first two channels of an output segment. */
    void addTo (juce::AudioBuffer<float>& out, int stem, int numChannels, int numSamples) const noexcept
    {
        for (int ch = 0; ch < numChannels; ++ch)
            out.addFrom (ch, 0, (*buffers)[(size_t) stem], ch, offset, numSamples);
    }
};

} // namespace varelle
