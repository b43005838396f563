#include "MelodySelector.h"

namespace varelle
{

void MelodySelector::process (const SeparationFrame& frame, int selection) noexcept
{
    // The keys run from the lowest up: for the highest every active key replaces the one
    // chosen, for the lowest the first one stays, for the most confident only a more
    // confident one replaces it.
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
