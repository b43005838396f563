#pragma once

#include <algorithm>
#include <cmath>

namespace varelle
{

/** How the analysis follows the host's sample rate.

    Frame sizes, detector frame counts and mask widths are stated for 44.1 kHz (48 kHz uses the
    same frames, 8 % shorter). At other rates every frame grows by the power of two nearest to
    rate / 44.1 kHz: it doubles at 88.2 and 96 kHz, quadruples at 176.4 and 192 kHz and halves at
    22.05 and 24 kHz. A frame then lasts as long as at 44.1 or 48 kHz, its bins are as wide in Hz
    and a hop takes as long, so every count of frames keeps its meaning in time.

    Outside 22.05 to 192 kHz the processor does not analyse at all and passes its input
    through. */
struct AnalysisRate
{
    static constexpr double kReferenceRate = 44100.0;
    static constexpr double kLowestRate = 22050.0;
    static constexpr double kHighestRate = 192000.0;

    static bool isSupported (double sampleRate) noexcept
    {
        return sampleRate >= kLowestRate && sampleRate <= kHighestRate;
    }

    /** log2 of the factor by which frames grow at this rate: -1 at 22.05 and 24 kHz, 0 at 44.1
        and 48 kHz, 1 at 88.2 and 96 kHz, 2 at 176.4 and 192 kHz. */
    static int frameOrderShift (double sampleRate) noexcept
    {
        if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
            return 0;
        return std::clamp ((int) std::lround (std::log2 (sampleRate / kReferenceRate)), -1, 2);
    }

    /** The 44.1 kHz frame size that corresponds to frames of fftSize samples at sampleRate: the
        size that frame counts and mask widths are stated for. */
    static int referenceFrameSize (int fftSize, double sampleRate) noexcept
    {
        const int shift = frameOrderShift (sampleRate);
        return shift >= 0 ? std::max (1, fftSize >> shift) : fftSize << -shift;
    }

    /** A frame size of 44.1 kHz scaled to sampleRate (the inverse of referenceFrameSize). */
    static int frameSizeAt (int referenceSize, double sampleRate) noexcept
    {
        const int shift = frameOrderShift (sampleRate);
        return shift >= 0 ? referenceSize << shift : std::max (1, referenceSize >> -shift);
    }
};

} // namespace varelle
