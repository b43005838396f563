#include "MelodySelector.h"

namespace varelle
{

void MelodySelector::process (const SeparationFrame& frame, int selection) noexcept
{
    // Keys run upwards: every active key replaces the highest so far, the first one is the
    // lowest, and a more confident one replaces the most confident so far.
    int chosen = -1;
    for (int key = 0; key < kNumKeys; ++key)
    {
        if (! frame.notes[key].active)
            continue;
        if (chosen < 0 || selection == highest
            || (selection == mostConfident && frame.notes[key].confidence > frame.notes[chosen].confidence))
            chosen = key;
        if (selection == lowest)
            break;
    }
    note.store (chosen, std::memory_order_relaxed);
}

} // namespace varelle
