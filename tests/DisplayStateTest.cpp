// The hand-over of each block's analysis from the audio thread to the window.

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvex::test;

namespace
{
/** Runs the signal through the processor in blocks of 512; returns the number of blocks. */
int runSignal (VarelleProcessor& proc, const std::vector<float>& signal)
{
    int blocks = 0;
    process (proc, signal, nullptr, { 512 }, [&blocks] (int, int) { ++blocks; });
    return blocks;
}

/** A frame is whole when its count and its slots agree and every slot holds its own key. */
::testing::AssertionResult whole (const DisplayState::Frame& f)
{
    int active = 0;
    for (int k = 0; k < varelle::kNumKeys; ++k)
        if (f.notes[(size_t) k].active)
        {
            ++active;
            if (f.notes[(size_t) k].midiNote != k + 21)
                return ::testing::AssertionFailure() << "slot " << k << " holds note " << f.notes[(size_t) k].midiNote;
        }
    if (active != f.activeCount)
        return ::testing::AssertionFailure() << active << " active slots, count " << f.activeCount;
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (DisplayState, PublishesWhatEachBlockProducedAndUsed)
{
    VarelleProcessor proc;
    prepare (proc, 1, 512);

    // Before any block: nothing sounds, no key.
    const auto& initial = proc.getDisplayState().latest();
    EXPECT_EQ (initial.sequence, 0u);
    EXPECT_EQ (initial.activeCount, 0);
    EXPECT_EQ (initial.keyRoot, -1);

    proc.setParameterPlain ("pan_low_note", 45.0f);
    proc.zones[1].lowNote = 46;
    proc.noteSoloed[39] = true;
    proc.zoneSoloed[2] = true;
    const int blocks = runSignal (proc, pluckedChord ({ 48, 52, 55, 60, 64 }, 1.0));

    const auto& f = proc.getDisplayState().latest();
    EXPECT_EQ (f.sequence, (uint64_t) blocks);
    const auto& current = proc.getNoteSeparator().currentFrame;
    EXPECT_GT (current.activeCount, 0);
    EXPECT_EQ (f.activeCount, current.activeCount);
    for (int k = 0; k < varelle::kNumKeys; ++k)
    {
        EXPECT_EQ (f.notes[(size_t) k].active, current.notes[k].active) << k;
        EXPECT_EQ (f.notes[(size_t) k].midiNote, current.notes[k].midiNote) << k;
        EXPECT_EQ (f.notes[(size_t) k].confidence, current.notes[k].confidence) << k;
    }
    EXPECT_EQ (f.keyRoot, proc.getKeyRoot());
    EXPECT_EQ (f.keyQuality, proc.getKeyQuality());
    EXPECT_EQ (f.chord.root, proc.getCurrentChord().root);
    EXPECT_EQ (f.chord.type, proc.getCurrentChord().type);
    EXPECT_EQ (f.balance, proc.getStereoBalance());
    EXPECT_EQ (f.panLowNote, 45);
    EXPECT_EQ (f.panCenterNote, 62);
    EXPECT_EQ (f.zoneLow[1], 46);
    EXPECT_EQ (f.zoneHigh[2], 84);
    EXPECT_TRUE (f.noteSoloed[39]);
    EXPECT_FALSE (f.noteSoloed[40]);
    EXPECT_TRUE (f.zoneSoloed[2]);
}

TEST (DisplayState, TheReadersFrameStaysUntilItAsksAgain)
{
    VarelleProcessor proc;
    prepare (proc, 1, 512);
    const auto chord = pluckedChord ({ 40, 47, 52, 56, 59, 64 }, 0.5);
    runSignal (proc, chord);

    const auto& held = proc.getDisplayState().latest();
    const auto copy = held;

    // Blocks go on: the frame in the reader's hands does not change under it; asking again
    // gives the newest, skipping the ones in between.
    proc.setParameterPlain ("pan_center_note", 70.0f);
    const int more = runSignal (proc, chord);
    EXPECT_EQ (held.sequence, copy.sequence);
    EXPECT_EQ (held.panCenterNote, 62);
    EXPECT_EQ (held.activeCount, copy.activeCount);

    const auto& newest = proc.getDisplayState().latest();
    EXPECT_EQ (newest.sequence, copy.sequence + (uint64_t) more);
    EXPECT_EQ (newest.panCenterNote, 70);
    EXPECT_EQ (&proc.getDisplayState().latest(), &newest);   // nothing new: the same frame
}

TEST (DisplayState, FramesArriveWholeWhileAudioRuns)
{
    VarelleProcessor proc;
    proc.latencyMode = 1;   // short frames: notes change often
    prepare (proc, 1, 256);
    const auto chord = pluckedChord ({ 43, 47, 50, 55, 59, 67 }, 0.8);

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        for (int round = 0; round < 4; ++round)
            process (proc, chord, nullptr, { 256, 100, 512 });
        done = true;
    });

    uint64_t last = 0;
    int reads = 0, withNotes = 0;
    while (! done.load())
    {
        const auto& f = proc.getDisplayState().latest();
        EXPECT_TRUE (whole (f));
        EXPECT_GE (f.sequence, last);
        last = f.sequence;
        withNotes += f.activeCount > 0 ? 1 : 0;
        ++reads;
    }
    audio.join();
    EXPECT_GT (reads, 100);
    EXPECT_GT (withNotes, 0);
}
