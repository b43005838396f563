#include "HarmonyBus.h"

namespace varelle
{

void HarmonyBus::prepare (const StageSpec& spec)
{
    for (auto* bus : { &left, &right, &mid })
        bus->assign ((size_t) spec.maxSegmentSize, 0.0f);
}

void HarmonyBus::render (HarmonyEngine& engine, const LatencyLine& input, const float* const* spectralChannels, int n) noexcept
{
    // NaN and infinities in the source read as silence. With the voices off the engine only
    // clears its bus and reads no source.
    if (engine.isEnabled())
        input.readDelayedMid (mid.data(), n);
    engine.renderSamples (mid.data(), spectralChannels, n, left.data(), right.data());
}

void HarmonyBus::mixInto (const HarmonyEngine& engine, juce::AudioBuffer<float>& out, int n) const noexcept
{
    // Solo leaves the voices alone in the output.
    if (! engine.isEnabled())
        return;

    const bool solo = engine.isSolo();
    const int channels = juce::jmin (2, out.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* bus = ch == 0 ? left.data() : right.data();
        if (solo)
            out.copyFrom (ch, 0, bus, n);
        else
            out.addFrom (ch, 0, bus, n);
    }
}

} // namespace varelle
