/*
 * Turns one segment of host input into STFT engine input according to the routing, zeroing NaN and
 * infinities on the way. Dual analyses left and right as a stereo pair. Mid/side analyses only the
 * mid and keeps the side for getSide. Mono analyses the left channel alone. prepare sizes the
 * scratch, and n may not exceed it.
 */
#include "AnalysisInput.h"

#include <cmath>

namespace varelle
{

namespace
{
/** Copies n samples, replacing NaN and infinities by silence. */
void copyFinite (float* dst, const float* src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
}
} // namespace

void AnalysisInput::prepare (const StageSpec& spec)
{
    // process writes n samples into these buffers without checking the size.
    mid.assign ((size_t) spec.maxSegmentSize, 0.0f);
    side.assign ((size_t) spec.maxSegmentSize, 0.0f);
}

void AnalysisInput::process (const juce::AudioBuffer<float>& input, KeyRouter::Routing routing, STFTEngine& engine,
                             KeyRouter& channels, int n) noexcept
{
    const float* inL = input.getReadPointer (0);

    switch (routing)
    {
        case KeyRouter::Routing::dual:
        {
            // The dual form analyses the left and right signals in the mid and side scratch.
            copyFinite (mid.data(), inL, n);
            copyFinite (side.data(), input.getReadPointer (1), n);
            engine.processBlockStereo (mid.data(), side.data(), channels.getLeftChannels(), channels.getRightChannels(), n);
            break;
        }
        case KeyRouter::Routing::midSide:
        {
            const float* inR = input.getReadPointer (1);
            for (int i = 0; i < n; ++i)
            {
                const float l = std::isfinite (inL[i]) ? inL[i] : 0.0f;
                const float r = std::isfinite (inR[i]) ? inR[i] : 0.0f;
                // For example, l = 1 and r = 0.5 give mid 0.75 and side 0.25; mid + side returns l
                // and mid - side returns r.
                mid[(size_t) i] = 0.5f * (l + r);
                side[(size_t) i] = 0.5f * (l - r);
            }
            engine.processBlock (mid.data(), channels.getLeftChannels(), n);
            break;
        }
        // Any routing value not named above is handled as mono, and the right channel is never
        // read.
        case KeyRouter::Routing::mono:
        default:
            copyFinite (mid.data(), inL, n);
            engine.processBlock (mid.data(), channels.getLeftChannels(), n);
            break;
    }
}

} // namespace varelle
