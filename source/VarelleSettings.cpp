/*
 * Sets up and resets the settings that are not host parameters: zones take their note ranges from
 * the per-zone default tables, and the latency request and scale clamp guard their inputs.
 */
#include "VarelleSettings.h"

#include <cmath>

VarelleSettings::VarelleSettings() noexcept
{
    // ZoneParams starts every zone on the LOW range; MID and HIGH take theirs here.
    for (size_t z = 0; z < zones.size(); ++z)
    {
        zones[z].lowNote = varelle::kDefaultZoneLowNotes[z];
        zones[z].highNote = varelle::kDefaultZoneHighNotes[z];
    }
}

void VarelleSettings::requestLatencyMode (int mode) noexcept
{
    // exchange stores the new mode and returns the old one in one step, so repeating the current
    // mode raises no flag.
    if (latencyMode.exchange (mode) != mode)
        latencyChangePending = true;
}

float VarelleSettings::clampedScale (float stored) noexcept
{
    // Checked first because jlimit would return NaN unchanged; 3.5 becomes 2.
    if (! std::isfinite (stored))
        return 1.0f;
    return juce::jlimit (1.0f, 2.0f, stored);
}

void VarelleSettings::resetSettings()
{
    panSide = kResetPanSide;
    for (auto& solo : zoneSoloed)
        solo = false;

    for (size_t z = 0; z < zones.size(); ++z)
    {
        auto& zone = zones[z];
        zone.lowNote = varelle::kDefaultZoneLowNotes[z];
        zone.highNote = varelle::kDefaultZoneHighNotes[z];
        zone.delaySync = kDefaultDelaySync;
        zone.delaySyncDiv = kResetSyncDivision;
    }

    for (auto& flag : noteMuted)
        flag = false;
    for (auto& flag : noteSoloed)
        flag = false;

    currentPresetName.set ({});
}
