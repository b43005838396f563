/*
 * Turns each block's separated notes into a held chord. update folds the frame's active notes into
 * a 12-bit pitch-class mask and restarts the hold count whenever the mask changes. It asks the
 * detector only once the same mask has lasted kHoldSamples and differs from the last named set;
 * reset clears all of this.
 */
#include "ChordTracker.h"

namespace varelle
{

const char* pitchClassName (int pc) noexcept
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // An index outside 0 .. 11, negative included, gives an empty name.
    return pc >= 0 && pc < 12 ? names[pc] : "";
}

//==============================================================================
void ChordTracker::reset() noexcept
{
    heldPitchClasses = 0;
    heldSamples = 0;
    lastDetectedPitchClasses = 0;
    currentChord = ChordResult {};
}

void ChordTracker::update (const SeparationFrame& frame, float inputLevel, int n, const ChordDetector& detector) noexcept
{
    uint16_t present = 0;
    for (const auto& slot : frame.notes)
        if (slot.active && slot.midiNote >= 0)
            present = (uint16_t) (present | (1u << (slot.midiNote % 12)));

    if (inputLevel <= 0.01f || present == 0)
    {
        heldPitchClasses = 0;
        heldSamples = 0;
        // Only silence removes the chord; a pause in the notes keeps it.
        if (inputLevel <= 0.01f && currentChord.isChord())
        {
            currentChord = ChordResult {};
            lastDetectedPitchClasses = 0;
        }
        return;
    }

    if (present != heldPitchClasses)
    {
        heldPitchClasses = present;
        heldSamples = 0;
        return;
    }

    heldSamples += n;
    // Counting starts only on the block after a change, so a set held since a change needs
    // kHoldSamples of further blocks before it is named.
    if (heldSamples >= kHoldSamples && present != lastDetectedPitchClasses)
    {
        const auto result = detector.detect (frame);
        if (result.isChord())
        {
            currentChord = result;
            lastDetectedPitchClasses = present;
        }
    }
}

} // namespace varelle
