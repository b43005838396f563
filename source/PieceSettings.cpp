/*
 * Copies, once per piece of the block grid, the atomic settings the segments read into plain
 * fields, applying the solo and mute rules for note channels and zones and turning each zone's
 * volume from decibels into a gain.
 */
#include "PieceSettings.h"

#include "VarelleSettings.h"

#include <cmath>

namespace varelle
{

void PieceSettings::take (const VarelleSettings& settings, bool stereoOut, int stereoModeSetting, bool panEnabled,
                          bool zoneFxEnabled, bool flipLR) noexcept
{
    const auto relaxed = std::memory_order_relaxed;
    stereoMode = stereoModeSetting;
    panning = stereoOut && panEnabled;
    zoneStage = stereoOut && zoneFxEnabled;
    flip = flipLR;
    panSide = settings.panSide.load (relaxed);

    bool anySolo = false;
    for (const auto& s : settings.noteSoloed)
        anySolo = anySolo || s.load (relaxed);
    // Any solo overrides mute: while some channel is soloed, every unsoloed channel is skipped,
    // muted or not.
    for (int c = 0; c < kNumSeparatorChannels; ++c)
        skipped[(size_t) c] = anySolo ? ! settings.noteSoloed[(size_t) c].load (relaxed)
                                      : settings.noteMuted[(size_t) c].load (relaxed);

    bool anyZoneSolo = false;
    for (const auto& s : settings.zoneSoloed)
        anyZoneSolo = anyZoneSolo || s.load (relaxed);
    for (int z = 0; z < kNumZones; ++z)
    {
        const auto& zone = settings.zones[(size_t) z];
        zoneLow[z] = zone.lowNote.load (relaxed);
        zoneHigh[z] = zone.highNote.load (relaxed);
        zoneHeard[(size_t) z] = ! anyZoneSolo || settings.zoneSoloed[(size_t) z].load (relaxed);
        // Decibels to a linear factor: -6 dB gives about 0.501, 0 dB gives 1.
        zoneGain[z] = std::pow (10.0f, zone.volume.load (relaxed) / 20.0f);
        zoneBalance[z] = zone.balance.load (relaxed);
    }
}

} // namespace varelle
