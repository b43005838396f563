#pragma once

#include "PianoKeys.h"
#include "VarelleParameters.h"

#include <array>

struct VarelleSettings;

namespace varelle
{

/** Everything the segments of a piece of the block grid read, taken once at the piece's start,
    so that every segment reads the same whatever the message thread writes meanwhile. */
struct PieceSettings
{
    static constexpr int kNumZones = params::kNumZones;

    int stereoMode = 1;
    bool panning = false, zoneStage = false, flip = false, panSide = true;
    std::array<bool, kNumSeparatorChannels> skipped {};   // muted, or not soloed while others are
    int zoneLow[kNumZones] {}, zoneHigh[kNumZones] {};
    std::array<bool, kNumZones> zoneHeard {};
    float zoneGain[kNumZones] {}, zoneBalance[kNumZones] {};

    /** Takes the piece's settings: the block's copies of the stereo mode, the pan, zone-effect
        and flip switches, and mute, solo, pan side and the zones from the settings. Panning and
        the zone stage need a stereo output. */
    void take (const VarelleSettings& settings, bool stereoOut, int stereoModeSetting, bool panEnabled, bool zoneFxEnabled,
               bool flipLR) noexcept;
};

} // namespace varelle
