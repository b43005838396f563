#include "KeyRouter.h"

#include "ZoneMixer.h"

namespace varelle
{

void KeyRouter::prepare (const StageSpec& spec)
{
    const int n = spec.maxSegmentSize;
    storage.reserve ((size_t) (2 * kNumChannels * n));
    storage.assign ((size_t) (2 * kNumChannels * n), 0.0f);
    for (int c = 0; c < kNumChannels; ++c)
    {
        channelsLeft[(size_t) c] = storage.data() + (size_t) c * (size_t) n;
        channelsRight[(size_t) c] = storage.data() + (size_t) (kNumChannels + c) * (size_t) n;
    }
    panner.prepare (spec);
}

void KeyRouter::reset() noexcept
{
    panner.reset();
}

void KeyRouter::startPiece (const NotePanner::Settings& settings, const SeparationFrame& frame) noexcept
{
    panner.computeTargets (settings, frame);
    panGlide = NotePanner::glideCoefficient (settings);
}

void KeyRouter::process (juce::AudioBuffer<float>& buffer, Routing routing, const PieceSettings& piece,
                         const STFTEngine& engine, ZoneMixer* zones, bool panning, const StemTaps& stems, int n) noexcept
{
    const int* zoneLow = piece.zoneLow;
    const int* zoneHigh = piece.zoneHigh;
    const bool monoOutput = buffer.getNumChannels() < 2;
    const bool zoneStageRuns = zones != nullptr;

    // A channel whose block the STFT engine produced as a copy of a lower channel's (most keys
    // that have not sounded since the masks started over carry the same signal) joins that
    // channel's shared mix for its destination: the gains add up and the signal is mixed once.
    // The engine answers for the segment as a whole, so where a host block cuts a piece this
    // choice, and with it the rounding of the sum, can differ in the last bit of a float.
    struct SharedMix
    {
        int source;
        float* left;
        float* right;
        NotePanner::ChannelGains gains;
    };
    std::array<SharedMix, kNumSeparatorChannels> sharedMixes;
    int numSharedMixes = 0;

    for (int c = 0; c < kNumSeparatorChannels; ++c)
    {
        if (piece.skipped[(size_t) c])
            continue;

        float* left = nullptr;
        float* right = nullptr;

        if (zoneStageRuns)
        {
            const int z = zoneForChannel (c, zoneLow, zoneHigh);
            if (z >= 0)
            {
                left = zones->getBus (z).getWritePointer (0);
                right = zones->getBus (z).getWritePointer (1);
            }
        }

        if (left == nullptr && stems.capturing())
        {
            // Stems: without the zone stage the keys still split by the zone ranges.
            int stem = StemTaps::kRest;
            if (! zoneStageRuns)
                if (const int z = zoneForChannel (c, zoneLow, zoneHigh); z >= 0)
                    stem = z;
            left = stems.channel (stem, 0);
            right = stems.channel (stem, 1);
        }

        if (left == nullptr)
        {
            left = buffer.getWritePointer (0);
            right = monoOutput ? nullptr : buffer.getWritePointer (1);
        }

        const bool pan = panning && c < kNumKeys && right != nullptr;
        NotePanner::ChannelGains gains;
        if (const int source = engine.getBlockOutputSource (c); source >= 0 && fixedChannelGains (c, routing, pan, piece.panSide, gains))
        {
            int m = 0;
            while (m < numSharedMixes && ! (sharedMixes[(size_t) m].source == source && sharedMixes[(size_t) m].left == left))
                ++m;
            if (m == numSharedMixes)
                sharedMixes[(size_t) numSharedMixes++] = { source, left, right, {} };
            sharedMixes[(size_t) m].gains.add (gains);
            continue;
        }

        addChannel (left, right, c, routing, pan, piece.panSide, n);
    }

    for (int m = 0; m < numSharedMixes; ++m)
    {
        const auto& mix = sharedMixes[(size_t) m];
        mix.gains.apply (channelsLeft[(size_t) mix.source],
                         routing == Routing::dual ? channelsRight[(size_t) mix.source] : nullptr,
                         mix.left, mix.right, n);
    }

    if (stems.capturing())
        for (int stem = zoneStageRuns ? StemTaps::kRest : 0; stem < StemTaps::kNumStems; ++stem)
            stems.addTo (buffer, stem, juce::jmin (2, buffer.getNumChannels()), n);
}

int KeyRouter::zoneForChannel (int channel, const int* lowNotes, const int* highNotes) noexcept
{
    // Channel 88 carries no key and always goes to the main output.
    if (channel < 0 || channel >= kNumKeys)
        return -1;

    const int note = noteOfKey (channel);
    for (int z = 0; z < params::kNumZones; ++z)
        if (lowNotes[z] <= note && note <= highNotes[z])
            return z;
    return -1;
}

bool KeyRouter::fixedChannelGains (int c, Routing routing, bool pan, bool panSide, NotePanner::ChannelGains& gains) noexcept
{
    const bool dual = routing == Routing::dual;
    if (pan)
        return panner.fixedGains (c, dual, panSide, panGlide, gains);

    // Unpanned: the dual form's left and right to their own sides, otherwise the one signal to both.
    gains = dual ? NotePanner::ChannelGains { { 1.0f, 0.0f }, { 0.0f, 1.0f } }
                 : NotePanner::ChannelGains { { 1.0f, 1.0f }, { 0.0f, 0.0f } };
    return true;
}

void KeyRouter::addChannel (float* left, float* right, int c, Routing routing, bool pan, bool panSide, int n) noexcept
{
    const float* l = channelsLeft[(size_t) c];
    const float* r = routing == Routing::dual ? channelsRight[(size_t) c] : nullptr;

    if (pan)
    {
        panner.addChannel (c, l, r, panSide, panGlide, left, right, n);
        return;
    }

    juce::FloatVectorOperations::add (left, l, n);
    if (right != nullptr)
        juce::FloatVectorOperations::add (right, r != nullptr ? r : l, n);
}

} // namespace varelle
