#pragma once

#include "VarelleParameters.h"

#include <atomic>

namespace varelle
{

/** Start ranges of the LOW, MID and HIGH zones (inclusive MIDI notes). */
inline constexpr int kDefaultZoneLowNotes[params::kNumZones] = { 40, 53, 60 };
inline constexpr int kDefaultZoneHighNotes[params::kNumZones] = { 52, 59, 84 };

/** The settings of one pitch zone. Every field is atomic because the message thread may write
    while a block runs; readers load each field once per block. */
struct ZoneParams
{
    static constexpr int kDefaultSyncDivision = 3;   // "1/4"
    static constexpr bool kDefaultDelaySync = false;

    /** A zone parameter's default, by its suffix index. */
    static constexpr float parameterDefault (int suffixIndex) noexcept { return params::zoneSpec (suffixIndex).defaultValue; }

    std::atomic<int> lowNote { kDefaultZoneLowNotes[0] };
    std::atomic<int> highNote { kDefaultZoneHighNotes[0] };
    std::atomic<bool> bypass { false };
    std::atomic<float> eqLowFreq { 200.0f };
    std::atomic<float> eqLowGain { parameterDefault (params::zoneEqLow) };
    std::atomic<float> eqMidFreq { 1000.0f };
    std::atomic<float> eqMidGain { parameterDefault (params::zoneEqMid) };
    std::atomic<float> eqMidQ { 1.0f };
    std::atomic<float> eqHighFreq { 4000.0f };
    std::atomic<float> eqHighGain { parameterDefault (params::zoneEqHigh) };
    std::atomic<float> drive { 0.0f };
    std::atomic<float> gainDb { 0.0f };
    std::atomic<float> limiterThresholdDb { 0.0f };
    std::atomic<float> limiterReleaseMs { 100.0f };
    std::atomic<float> volume { parameterDefault (params::zoneVolume) };
    std::atomic<float> balance { 0.5f };
    std::atomic<float> reverbSend { parameterDefault (params::zoneReverbSend) };
    std::atomic<float> delayTimeMs { parameterDefault (params::zoneDelayTime) };
    std::atomic<float> delayFeedback { parameterDefault (params::zoneDelayFeedback) };
    std::atomic<float> delayMix { parameterDefault (params::zoneDelayMix) };
    std::atomic<bool> delaySync { kDefaultDelaySync };
    std::atomic<int> delaySyncDiv { kDefaultSyncDivision };

    /** The field that copies a zone parameter, by its suffix index (varelle::params order:
        EQ low, mid, high, volume, reverb send, delay time, feedback, delay mix). */
    std::atomic<float>& parameterField (int suffixIndex) noexcept
    {
        std::atomic<float>* const fields[] = { &eqLowGain, &eqMidGain, &eqHighGain, &volume,
                                               &reverbSend, &delayTimeMs, &delayFeedback, &delayMix };
        return *fields[suffixIndex];
    }

    /** True when MIDI note m lies in the zone's inclusive range. */
    bool contains (int midiNote) const noexcept
    {
        return lowNote.load (std::memory_order_relaxed) <= midiNote
            && midiNote <= highNote.load (std::memory_order_relaxed);
    }
};

} // namespace varelle
