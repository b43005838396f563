#pragma once

#include "SeparationFrame.h"

#include <cstdint>

namespace varelle
{

/** A note detector that can stand in for the classical tracker inside the note separator. */
struct NoteDetector
{
    virtual ~NoteDetector() = default;

    /** True when it can run at the prepared frame size. */
    virtual bool isReady() const noexcept = 0;
    virtual void prepare (double sampleRate, int fftSize) = 0;
    virtual void reset() noexcept = 0;

    /** One frame's magnitudes in, the frame's notes out, weighed by the key. heard receives the
        notes the detector would report without the key's pull (the frame itself when the key
        does not pull): what the key tracker listens to, so that a wrong key cannot hide the
        notes that would correct it. */
    virtual void detect (const float* magnitudes, int numBins, const KeyBias& key, SeparationFrame& frame,
                         SeparationFrame& heard) noexcept = 0;
};

} // namespace varelle
