#include "HostListener.h"
#include "ProcessorHarness.h"
#include "VarelleProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvex::test;
using varelle::params::Param;

namespace
{
int indexOf (VarelleProcessor& proc, const char* id)
{
    return proc.valueTreeState.getParameter (id)->getParameterIndex();
}
} // namespace

TEST (Settings, FreshInstanceDefaults)
{
    VarelleProcessor proc;
    EXPECT_EQ (proc.latencyMode.load(), 0);
    EXPECT_FALSE (proc.latencyChangePending.load());
    EXPECT_EQ (proc.uiScale.load(), 1.0f);
    EXPECT_TRUE (proc.panSide.load());
    EXPECT_TRUE (proc.autoKeyEnabled.load());
    EXPECT_EQ (proc.melodySelection.load(), 0);
    const int low[] = { 40, 53, 60 }, high[] = { 52, 59, 84 };
    for (size_t z = 0; z < 3; ++z)
    {
        EXPECT_EQ (proc.zones[z].lowNote.load(), low[z]);
        EXPECT_EQ (proc.zones[z].highNote.load(), high[z]);
        EXPECT_FALSE (proc.zones[z].delaySync.load());
        EXPECT_EQ (proc.zones[z].delaySyncDiv.load(), 3);
        EXPECT_FALSE (proc.zoneSoloed[z].load());
    }
    for (size_t c = 0; c < 89; ++c)
    {
        EXPECT_FALSE (proc.noteMuted[c].load());
        EXPECT_FALSE (proc.noteSoloed[c].load());
    }
    EXPECT_EQ (proc.abActiveSlot, 0);
    EXPECT_TRUE (proc.abSlots[0].isEmpty());
    EXPECT_TRUE (proc.abSlots[1].isEmpty());
    EXPECT_TRUE (proc.getCurrentPresetName().isEmpty());
}

TEST (Settings, LatencyModeRequestsPreparationOnlyWhenItChanges)
{
    VarelleProcessor proc;
    proc.requestLatencyMode (0);
    EXPECT_FALSE (proc.latencyChangePending.load());
    proc.requestLatencyMode (2);
    EXPECT_EQ (proc.latencyMode.load(), 2);
    EXPECT_TRUE (proc.latencyChangePending.load());
}

TEST (Settings, ScaleTheWindowOpensAt)
{
    const struct { float stored, opened; } cases[] = {
        { 1.0f, 1.0f }, { 1.5f, 1.5f }, { 2.0f, 2.0f }, { 3.0f, 2.0f }, { 0.5f, 1.0f }, { -2.0f, 1.0f }, { NAN, 1.0f }, { INFINITY, 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (VarelleSettings::clampedScale (c.stored), c.opened) << c.stored;
}

// A block that an earlier build wrote (its renderer's --save-state, with a fixed key, zone
// ranges, delay sync and non-default parameters) comes back byte for byte.
TEST (Settings, StateWrittenBeforeTheSettingsRecordRestoresIdentically)
{
    juce::MemoryBlock saved;
    ASSERT_TRUE (juce::File (ORVEX_TEST_DATA "/state-before-settings-record.bin").loadFileAsData (saved));

    VarelleProcessor proc;
    restoreState (proc, saved);
    EXPECT_EQ (stateOf (proc), saved);

    EXPECT_EQ (proc.latencyMode.load(), 1);
    EXPECT_EQ (proc.uiScale.load(), 1.5f);
    EXPECT_FALSE (proc.panSide.load());
    EXPECT_FALSE (proc.autoKeyEnabled.load());
    EXPECT_EQ (proc.getKeyRoot(), 9);
    EXPECT_EQ (proc.getKeyQuality(), 1);
    EXPECT_EQ (proc.zones[0].lowNote.load(), 30);
    EXPECT_EQ (proc.zones[2].highNote.load(), 100);
    EXPECT_TRUE (proc.zones[2].delaySync.load());
    EXPECT_EQ (proc.zones[2].delaySyncDiv.load(), 8);
}

// The window derives the zone ranges from the split notes right after a restore, before any
// audio block has copied the parameters.
TEST (Settings, RestoreRefreshesTheSplitNoteCopies)
{
    VarelleProcessor source;
    source.setParameterPlain ("pan_low_note", 45.0f);
    source.setParameterPlain ("pan_center_note", 60.0f);
    source.setParameterPlain ("pan_high_note", 80.0f);
    source.setParameterPlain ("midi_offset", -12.0f);
    const auto block = stateOf (source);

    VarelleProcessor target;
    restoreState (target, block);
    EXPECT_EQ (target.snapshot.getInt (Param::panLowNote), 45);
    EXPECT_EQ (target.snapshot.getInt (Param::panCenterNote), 60);
    EXPECT_EQ (target.snapshot.getInt (Param::panHighNote), 80);
    EXPECT_EQ (target.snapshot.getInt (Param::midiOffset), -12);

    // The legacy form too.
    const juce::String legacy = "<VarelleState panLowNote=\"41\" panCenterNote=\"50\" panHighNote=\"70\"/>";
    juce::MemoryBlock legacyBlock;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (legacy), legacyBlock);
    restoreState (target, legacyBlock);
    EXPECT_EQ (target.snapshot.getInt (Param::panLowNote), 41);
    EXPECT_EQ (target.snapshot.getInt (Param::panHighNote), 70);
}

TEST (Settings, AbSlots)
{
    VarelleProcessor proc;
    proc.setParameterPlain ("master_pan", 0.2f);

    // Store goes into the slot the user is on.
    proc.abActiveSlot = 1;
    proc.state.storeActiveAbSlot();
    EXPECT_TRUE (proc.abSlots[0].isEmpty());
    EXPECT_EQ (proc.abSlots[1], stateOf (proc));

    // Swap to an empty slot keeps the live state and only changes the slot.
    proc.state.swapAbSlots();
    EXPECT_EQ (proc.abActiveSlot, 0);
    EXPECT_NEAR (plainValue (proc, "master_pan"), 0.2f, 1e-6);

    // Copy: both slots hold what the user hears now, not what was stored before.
    proc.setParameterPlain ("master_pan", 0.7f);
    proc.state.copyAbSlotToOther();
    EXPECT_EQ (proc.abSlots[0], stateOf (proc));
    EXPECT_EQ (proc.abSlots[1], stateOf (proc));

    // Swap: the live state is kept in the slot left, the other one comes back.
    proc.setParameterPlain ("master_pan", 0.9f);
    proc.state.swapAbSlots();
    EXPECT_EQ (proc.abActiveSlot, 1);
    EXPECT_NEAR (plainValue (proc, "master_pan"), 0.7f, 1e-6);
    proc.state.swapAbSlots();
    EXPECT_EQ (proc.abActiveSlot, 0);
    EXPECT_NEAR (plainValue (proc, "master_pan"), 0.9f, 1e-6);
}

TEST (Settings, GestureWritesAndTheSettingsText)
{
    VarelleProcessor proc;
    HostListener host (proc);
    proc.setParameterPlainAsGesture ("pan_mode", 0.0f);
    const int index = indexOf (proc, "pan_mode");
    EXPECT_EQ (host.gestureBegins[index], 1);
    EXPECT_EQ (host.gestureEnds[index], 1);
    EXPECT_GE (host.changes[index], 1);
    EXPECT_EQ (plainValue (proc, "pan_mode"), 0.0f);
    proc.setParameterPlainAsGesture ("no_such_parameter", 1.0f);
    EXPECT_EQ (host.total (host.gestureBegins), 1);

    // The detected key is left out while automatic detection is on; a fixed key is a setting.
    const auto before = proc.state.settingsText();
    EXPECT_TRUE (before.contains ("_latencyMode=\"0\""));
    EXPECT_FALSE (before.contains ("_keyRoot"));
    proc.setKey (4, 0);
    EXPECT_EQ (proc.state.settingsText(), before);
    proc.autoKeyEnabled = false;
    EXPECT_TRUE (proc.state.settingsText().contains ("_keyRoot=\"4\""));

    // Parameters are not in it.
    const auto fixed = proc.state.settingsText();
    proc.setParameterPlain ("master_pan", 0.1f);
    EXPECT_EQ (proc.state.settingsText(), fixed);
    proc.zones[1].delaySync = true;
    EXPECT_NE (proc.state.settingsText(), fixed);
}

TEST (Settings, RestartingKeyDetectionClearsTheKeyOnlyInTheNextBlock)
{
    VarelleProcessor proc;
    prepare (proc, 1, 512);
    proc.setKey (7, 1);

    // The request alone changes no copy of the key: the audio thread may be reading them.
    proc.restartKeyDetection();
    EXPECT_TRUE (proc.isKeyDetectionRestartPending());
    EXPECT_EQ (proc.getKeyRoot(), 7);
    EXPECT_EQ (proc.getNoteSeparator().chordDetector.keyRoot.load(), 7);

    // The next block clears every copy of the root, keeps the quality and publishes no key.
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);
    EXPECT_FALSE (proc.isKeyDetectionRestartPending());
    EXPECT_EQ (proc.getKeyRoot(), -1);
    EXPECT_EQ (proc.getKeyQuality(), 1);
    EXPECT_EQ (proc.getNoteSeparator().chordDetector.keyRoot.load(), -1);
    EXPECT_EQ (proc.getHarmony().keyRoot.load(), -1);
    EXPECT_EQ (proc.getDisplayState().latest().keyRoot, -1);
}
