#pragma once

#include "SeparationFrame.h"

#include <atomic>

namespace varelle
{

/** MELODY mode follows one key of the frame: the highest, the lowest or the most confident
    one that sounds. Chosen once per piece on the audio thread; readable from any thread. */
class MelodySelector
{
public:
    enum Selection { highest = 0, lowest = 1, mostConfident = 2 };

    /** Chooses among the frame's active keys by selection (a Selection); none leaves -1. */
    void process (const SeparationFrame& frame, int selection) noexcept;

    void reset() noexcept { note.store (-1, std::memory_order_relaxed); }

    /** The key (0 .. 87) chosen last, -1 for none. */
    int getNote() const noexcept { return note.load (std::memory_order_relaxed); }

private:
    std::atomic<int> note { -1 };
};

} // namespace varelle
