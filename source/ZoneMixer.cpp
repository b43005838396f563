/*
 * Mixes the LOW, MID and HIGH buses into the stereo output. On each segment, every zone's effect
 * chain runs on its bus and adds into the shared send bus. Each heard zone is then added at its
 * ramped volume and its balance. startPiece() hands each chain its zone record, and clearBuses()
 * empties the buses before the router fills them.
 */
#include "ZoneMixer.h"

#include <cmath>

namespace varelle
{

// Until prepare() the reverb runs with default parameters at 44.1 kHz.
ZoneMixer::ZoneMixer()
{
    reverb.setParameters (juce::Reverb::Parameters());
    reverb.setSampleRate (44100.0);
}

void ZoneMixer::prepare (const StageSpec& spec)
{
    for (auto& fx : effects)
        fx.prepare (spec);
    for (auto& ramp : volumeRamps)
        ramp.prepare (spec.sampleRate);
    for (auto& bus : buses)
        bus.setSize (2, spec.maxSegmentSize, false, true, true);
    sendBus.setSize (2, spec.maxSegmentSize, false, true, true);
    reverb.setSampleRate (spec.sampleRate);
}

void ZoneMixer::reset() noexcept
{
    for (auto& fx : effects)
        fx.reset();
    reverb.reset();
}

void ZoneMixer::startPiece (const std::array<ZoneParams, kNumZones>& zones, float bpm) noexcept
{
    for (int z = 0; z < kNumZones; ++z)
        effects[(size_t) z].updateFromParams (zones[(size_t) z], bpm);
}

void ZoneMixer::clearBuses (int n) noexcept
{
    for (auto& bus : buses)
        bus.clear (0, n);
    sendBus.clear (0, n);
}

void ZoneMixer::process (juce::AudioBuffer<float>& buffer, const PieceSettings& piece, const StemTaps& stems, int n) noexcept
{
    // The output needs at least two channels.
    float* outL = buffer.getWritePointer (0);
    float* outR = buffer.getWritePointer (1);

    for (int z = 0; z < kNumZones; ++z)
    {
        // Every zone's chain runs (its delay tail goes on) even while another zone is soloed.
        effects[(size_t) z].process (buses[(size_t) z], sendBus, n);
        auto& volume = volumeRamps[(size_t) z];
        // The target follows the piece on every segment. An unheard zone's ramp is moved on, so
        // the zone comes back at its current volume. Its chain has already fed the send bus.
        volume.setTarget (piece.zoneGain[z]);
        if (! piece.zoneHeard[(size_t) z])
        {
            volume.skip (n);
            continue;
        }

        const float gain = volume.getTarget();
        const bool ramping = volume.isRamping();
        // Balance 0 puts zl + zr on the left and nothing on the right, and 1 does the reverse. At
        // 0.5, cos = sin ≈ 0.707, so the left gets 0.707 zl + 0.293 zr.
        const float b = piece.zoneBalance[z];
        const float angle = b * juce::MathConstants<float>::halfPi;
        const float cosB = std::cos (angle), sinB = std::sin (angle);

        // Cross-fed law: at the centre each side keeps cos(pi/4) of its own signal and takes
        // 1 - sin(pi/4) of the other, so a zone's image is narrowed, not passed at full width.
        const float* zl = buses[(size_t) z].getReadPointer (0);
        const float* zr = buses[(size_t) z].getReadPointer (1);
        float* destL = outL;
        float* destR = outR;
        // While stems are captured, the zone is mixed into its stem channels, which are then
        // passed to addTo with the output buffer.
        if (stems.capturing())
        {
            destL = stems.channel (z, 0);
            destR = stems.channel (z, 1);
        }
        for (int i = 0; i < n; ++i)
        {
            const float g = ramping ? volume.next() : gain;
            destL[i] += g * (cosB * zl[i] + (1.0f - sinB) * zr[i]);
            destR[i] += g * (sinB * zr[i] + (1.0f - cosB) * zl[i]);
        }
        if (stems.capturing())
            stems.addTo (buffer, z, 2, n);
    }
}

} // namespace varelle
