/*
 * Implements the lock-free triple-buffer handoff. publish copies the processor's note frame, key,
 * chord, balance, split notes, zone ranges and solo flags into the writer's back frame, then swaps
 * it into the middle slot marked fresh. latest takes the middle slot only while it is marked, so
 * repeated reads without a new publish keep returning the same front frame.
 */
#include "DisplayState.h"

#include "VarelleProcessor.h"

void DisplayState::publish (const VarelleProcessor& proc) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    using varelle::params::Param;
    auto& f = frames[(size_t) back];

    const auto& frame = proc.getNoteSeparator().currentFrame;
    for (int k = 0; k < varelle::kNumKeys; ++k)
        f.notes[(size_t) k] = { frame.notes[k].midiNote, frame.notes[k].confidence, frame.notes[k].active };
    f.activeCount = frame.activeCount;

    f.keyRoot = proc.getKeyRoot();
    f.keyQuality = proc.getKeyQuality();
    f.chord = proc.getCurrentChord();
    f.balance = proc.getStereoBalance();

    f.panLowNote = proc.snapshot.getInt (Param::panLowNote);
    f.panCenterNote = proc.snapshot.getInt (Param::panCenterNote);
    f.panHighNote = proc.snapshot.getInt (Param::panHighNote);
    f.midiOffset = proc.snapshot.getInt (Param::midiOffset);
    for (int z = 0; z < kNumZones; ++z)
    {
        f.zoneLow[(size_t) z] = proc.zones[(size_t) z].lowNote.load (relaxed);
        f.zoneHigh[(size_t) z] = proc.zones[(size_t) z].highNote.load (relaxed);
        f.zoneSoloed[(size_t) z] = proc.zoneSoloed[(size_t) z].load (relaxed);
    }
    for (int c = 0; c < varelle::kNumSeparatorChannels; ++c)
        f.noteSoloed[(size_t) c] = proc.noteSoloed[(size_t) c].load (relaxed);

    // The first published frame gets 1, so a nonzero sequence tells the reader a real block has
    // arrived.
    f.sequence = ++published;

    // Release: the frame's contents are visible to the reader that takes it with acquire.
    back = middle.exchange (back | kFresh, std::memory_order_acq_rel) & kIndexMask;
}

const DisplayState::Frame& DisplayState::latest() noexcept
{
    // The relaxed check only decides whether to swap; the acq_rel exchange makes the contents
    // visible. It stores the old front index without kFresh, so the next call skips the swap until
    // publish marks the slot again.
    if ((middle.load (std::memory_order_relaxed) & kFresh) != 0)
        front = middle.exchange (front, std::memory_order_acq_rel) & kIndexMask;
    return frames[(size_t) front];
}
