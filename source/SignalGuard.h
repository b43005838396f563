#pragma once

#include <cmath>

namespace varelle
{

/** The range a sample may take anywhere in the signal path, and the guard at the input.

    Input beyond the ceiling is absurd (a host or an upstream plug-in gone wrong): it is limited
    before anything sees it, and NaN and infinities become silence. A stateful stage whose signal
    leaves the range starts afresh by itself. Limited input is still 60 dB above any real
    signal, so the guard also tells the processor when the last of it has passed through the
    analysis: the effect tails that took it in are cleared then, instead of ringing on for
    seconds. */
class SignalGuard
{
public:
    /** +60 dBFS: far above any real signal, far below where sums of samples overflow. */
    static constexpr float kCeiling = 1000.0f;

    /** x limited to +-kCeiling; NaN and infinities become 0. */
    static float limit (float x) noexcept
    {
        if (std::abs (x) <= kCeiling)
            return x;
        return std::isfinite (x) ? std::copysign (kCeiling, x) : 0.0f;
    }

    /** True when a value is NaN, infinite or beyond the ceiling. */
    static bool isBroken (float x) noexcept { return ! (std::abs (x) <= kCeiling); }

    /** True when any of n samples is NaN, infinite or beyond the ceiling. */
    static bool isBroken (const float* x, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            if (isBroken (x[i]))
                return true;
        return false;
    }

    /** Limits n samples in place; true when any was finite but beyond the ceiling. */
    static bool limit (float* x, int n) noexcept
    {
        bool absurd = false;
        for (int i = 0; i < n; ++i)
            if (isBroken (x[i]))
            {
                absurd = absurd || std::isfinite (x[i]);
                x[i] = limit (x[i]);
            }
        return absurd;
    }

    /** Limits the processor's input in place. Finite input beyond the ceiling (re)starts the
        wait for it to pass: the block itself, then passSamples more (what the pipeline holds
        on to: latency and frame). */
    void guardInput (float* const* channels, int numChannels, int numSamples, int passSamples) noexcept
    {
        bool absurd = false;
        for (int ch = 0; ch < numChannels; ++ch)
            absurd = limit (channels[ch], numSamples) || absurd;
        if (absurd)
            samplesUntilPassed = numSamples + passSamples;
    }

    /** Counts n processed samples; true once, when the last absurd input has passed. */
    bool absurdInputHasPassed (int numSamples) noexcept
    {
        if (samplesUntilPassed <= 0)
            return false;
        samplesUntilPassed -= numSamples;
        return samplesUntilPassed <= 0;
    }

    void reset() noexcept { samplesUntilPassed = 0; }

    /** The processor as a wire, in place: NaN and infinities become silence as everywhere
        else, and a mono input feeds both outputs (the second channel may hold anything on
        entry). */
    static void passThrough (float* const* channels, int numChannels, int numInputChannels, int numSamples) noexcept
    {
        float* ch0 = channels[0];
        for (int i = 0; i < numSamples; ++i)
            ch0[i] = std::isfinite (ch0[i]) ? ch0[i] : 0.0f;
        if (numChannels < 2)
            return;
        float* ch1 = channels[1];
        for (int i = 0; i < numSamples; ++i)
            ch1[i] = numInputChannels < 2 ? ch0[i] : (std::isfinite (ch1[i]) ? ch1[i] : 0.0f);
    }

private:
    int samplesUntilPassed = 0;
};

} // namespace varelle
