#pragma once

#include "ChordDetector.h"

#include <cstdint>

namespace varelle
{

/** Decides which chord is being held: a set of pitch classes must stay unchanged for 8820
    samples (0.2 s at 44.1 kHz) before it is named, and the chord stays current until the input
    falls silent (level 0.01 or below). Once per block. */
class ChordTracker
{
public:
    static constexpr int kHoldSamples = 8820;

    void reset() noexcept;

    /** One block: the frame's notes, the input level and the block length. */
    void update (const SeparationFrame& frame, float inputLevel, int numSamples, const ChordDetector& detector) noexcept;

    ChordResult currentChord;
    uint16_t heldPitchClasses = 0;
    int64_t heldSamples = 0;
    uint16_t lastDetectedPitchClasses = 0;
};

/** Names for display and reports: "C", "C#", ... and "C maj7", "A minor". */
const char* pitchClassName (int pitchClass) noexcept;

} // namespace varelle
