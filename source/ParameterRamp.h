#pragma once

#include <cmath>

namespace varelle
{

/** A gain, pan or mix the host may move at any block. A new target is reached by a straight
    line over 10 ms instead of a jump; the progress is counted in samples, so the ramp is the
    same however the blocks are cut, and a target that changes again mid-way starts a new line
    from where the value is. A ramp at rest gives its target itself: a setting that does not
    move gives exactly the numbers it gave before ramps existed. */
class ParameterRamp
{
public:
    static constexpr double kRampSeconds = 0.01;

    /** Ramp length for the rate; the next target is taken at once. */
    void prepare (double sampleRate) noexcept
    {
        length = sampleRate > 0.0 ? (int) std::lround (sampleRate * kRampSeconds) : 1;
        length = length < 1 ? 1 : length;
        jumpToNextTarget = true;
    }

    /** The value the settings ask for now (at the start of a block). */
    void setTarget (float value) noexcept
    {
        if (jumpToNextTarget || length <= 1)
        {
            current = target = value;
            remaining = 0;
            jumpToNextTarget = false;
            return;
        }
        if (value == target)
            return;
        target = value;
        remaining = length;
        increment = (target - current) / (float) length;
    }

    bool isRamping() const noexcept { return remaining > 0; }
    float getTarget() const noexcept { return target; }

    /** The value for the next sample. */
    float next() noexcept
    {
        if (remaining <= 0)
            return target;
        current = --remaining == 0 ? target : current + increment;
        return current;
    }

    /** Moves on by n samples whose values are not needed. */
    void skip (int numSamples) noexcept
    {
        for (int i = 0; i < numSamples && remaining > 0; ++i)
            next();
    }

    /** Fills dest with the next n values. */
    void fill (float* dest, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            dest[i] = next();
    }

    /** Samples a ramp takes. */
    int getLength() const noexcept { return length; }

private:
    float current = 0.0f, target = 0.0f, increment = 0.0f;
    int remaining = 0;
    int length = 441;
    bool jumpToNextTarget = true;
};

} // namespace varelle
