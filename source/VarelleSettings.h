#pragma once

#include <juce_core/juce_core.h>

#include "PianoKeys.h"
#include "VarelleParameters.h"
#include "ZoneParams.h"

#include <array>
#include <atomic>

/** The processor's settings that are not host parameters: what the window sets directly and
    what the state block carries beside the parameter values. The processor derives from this
    record, so every setting keeps its plain name (proc.latencyMode, proc.zones[1], ...).

    Each setting has one default, a named constant below; construction, the reset and the state
    reader use only these. A reset to defaults (resetSettings) differs in two places only, also
    named: pan side off and the first delay division; and a saved state without pan side reads
    as off. The key pair is not here: it lives in the processor's chord detector and is written
    only through VarelleProcessor::setKey.

    Threads: the message thread writes these while the audio thread reads them once per block,
    so every field the audio thread reads is atomic. The A/B slots and the preset name belong to
    the message thread alone. */
struct VarelleSettings
{

    // Defaults: a fresh instance has them, and the state reader falls back on them where a
    // document leaves a setting out (except pan side, see the reader).
    static constexpr int kDefaultLatencyMode = 0;
    static constexpr float kDefaultScale = 1.0f;
    static constexpr bool kDefaultPanSide = true;
    static constexpr bool kDefaultAutoKey = true;
    static constexpr int kDefaultSyncDivision = varelle::ZoneParams::kDefaultSyncDivision;
    static constexpr bool kDefaultDelaySync = varelle::ZoneParams::kDefaultDelaySync;

    // A current-form document without "_panSide" turns pan side off: the form has always been
    // read so, unlike the legacy form, which falls back on the default.
    static constexpr bool kUnsavedPanSide = false;

    // Where a reset to defaults differs from a fresh instance. Factory presets and saved
    // projects were written with these, so they stay as they are.
    static constexpr bool kResetPanSide = false;
    static constexpr int kResetSyncDivision = 0;

    /** Analysis frame: 0 "STUDIO" (4096), 1 "LIVE" (1024), 2 "MELODY" (512). Change it through
        requestLatencyMode, which makes the audio thread re-prepare at its next block. */
    std::atomic<int> latencyMode { kDefaultLatencyMode };
    std::atomic<bool> latencyChangePending { false };

    /** Window scale; the window opens at clampedScale() of it. Saved, never used by processing. */
    std::atomic<float> uiScale { kDefaultScale };

    /** The Dual stereo mode's pan-side option of the note panner. */
    std::atomic<bool> panSide { kDefaultPanSide };

    /** Automatic key detection. Follows the "auto_key" parameter at every block. */
    std::atomic<bool> autoKeyEnabled { kDefaultAutoKey };

    /** MELODY mode's choice of key: 0 highest, 1 lowest, 2 loudest. */
    std::atomic<int> melodySelection { 0 };

    /** Per-channel mute and solo (channels 0 .. 88); the window's piano strip sets the solos. */
    std::array<std::atomic<bool>, varelle::kNumSeparatorChannels> noteMuted {};
    std::array<std::atomic<bool>, varelle::kNumSeparatorChannels> noteSoloed {};

    /** Per-zone solo, set by the zone panels' "S" buttons. Not saved. */
    std::array<std::atomic<bool>, varelle::params::kNumZones> zoneSoloed {};

    /** LOW, MID and HIGH: note ranges and delay sync are settings of their own, the effect
        fields copies of the zone parameters (taken at every block). */
    std::array<varelle::ZoneParams, varelle::params::kNumZones> zones;

    /** The window's A/B comparison: two state blocks and the slot the user is on. */
    juce::MemoryBlock abSlots[2];
    int abActiveSlot = 0;

    /** The name of the preset last saved or loaded; empty after a reset. The window's timer
        may read it while the message thread replaces it, so the string is only copied or
        swapped whole under a spin lock (copying a juce::String under it does not allocate).
        The audio thread never touches it. */
    struct PresetName
    {
        juce::String get() const
        {
            const juce::SpinLock::ScopedLockType lock (mutex);
            return name;
        }

        void set (juce::String newName)
        {
            {
                const juce::SpinLock::ScopedLockType lock (mutex);
                name.swapWith (newName);
            }
            // newName now holds the old string and releases it here, outside the lock.
        }

    private:
        juce::String name;
        mutable juce::SpinLock mutex;
    };
    PresetName currentPresetName;

    VarelleSettings() noexcept;

    /** Stores a latency mode; when it differs from the current one, the audio thread
        re-prepares at its next block. */
    void requestLatencyMode (int mode) noexcept;

    /** The window scale a stored value opens at: 1 to 2; anything else (NaN included) 1. */
    static float clampedScale (float stored) noexcept;

    /** The reset to defaults of the settings that are not parameters, except the zones' effect
        fields, which take their parameters' defaults (the processor writes those). The latency
        mode, scale, automatic-key flag and A/B slots stay. */
    void resetSettings();
};
