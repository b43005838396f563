#include "DisplayState.h"

#include "VarelleProcessor.h"

void DisplayState::publish (const VarelleProcessor& proc) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    auto& f = frames[(size_t) back];

    const auto& frame = proc.noteSeparator.currentFrame;
    for (int k = 0; k < varelle::kNumKeys; ++k)
        f.notes[(size_t) k] = { frame.notes[k].midiNote, frame.notes[k].confidence, frame.notes[k].active };
    f.activeCount = frame.activeCount;

    f.keyRoot = proc.chordDetector.keyRoot.load (relaxed);
    f.keyQuality = proc.chordDetector.keyQuality.load (relaxed);
    f.chord = proc.getCurrentChord();
    f.balance = proc.getStereoBalance();

    f.panLowNote = proc.snapshot.panLowNote.load (relaxed);
    f.panCenterNote = proc.snapshot.panCenterNote.load (relaxed);
    f.panHighNote = proc.snapshot.panHighNote.load (relaxed);
    f.midiOffset = proc.snapshot.midiOffset.load (relaxed);
    for (int z = 0; z < kNumZones; ++z)
    {
        f.zoneLow[(size_t) z] = proc.zones[(size_t) z].lowNote.load (relaxed);
        f.zoneHigh[(size_t) z] = proc.zones[(size_t) z].highNote.load (relaxed);
        f.zoneSoloed[(size_t) z] = proc.zoneSoloed[(size_t) z].load (relaxed);
    }
    for (int c = 0; c < varelle::kNumSeparatorChannels; ++c)
        f.noteSoloed[(size_t) c] = proc.noteSoloed[(size_t) c].load (relaxed);

    f.sequence = ++published;

    // Release: the frame's contents are visible to the reader that takes it with acquire.
    back = middle.exchange (back | kFresh, std::memory_order_acq_rel) & kIndexMask;
}

const DisplayState::Frame& DisplayState::latest() noexcept
{
    if ((middle.load (std::memory_order_relaxed) & kFresh) != 0)
        front = middle.exchange (front, std::memory_order_acq_rel) & kIndexMask;
    return frames[(size_t) front];
}
