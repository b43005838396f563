#pragma once

#include <array>
#include <cmath>

namespace varelle
{

/** Coefficients of one second-order section, normalised by a0: b0, b1, b2, a1, a2 (the order of
    the framework's raw IIR coefficients). */
using BiquadCoefficients = std::array<float, 5>;

/** Second-order high- and low-pass designs (Q = 1 / 1.414), computed in double and rounded to
    float coefficients. */
struct BiquadDesign
{
    static BiquadCoefficients highPass (double frequency, double sampleRate) noexcept
    {
        const Terms t (frequency, sampleRate);
        return { (float) ((1.0 + t.c) / 2.0 / t.a0), (float) (-(1.0 + t.c) / t.a0), (float) ((1.0 + t.c) / 2.0 / t.a0),
                 (float) (-2.0 * t.c / t.a0), (float) ((1.0 - t.alpha) / t.a0) };
    }

    static BiquadCoefficients lowPass (double frequency, double sampleRate) noexcept
    {
        const Terms t (frequency, sampleRate);
        return { (float) ((1.0 - t.c) / 2.0 / t.a0), (float) ((1.0 - t.c) / t.a0), (float) ((1.0 - t.c) / 2.0 / t.a0),
                 (float) (-2.0 * t.c / t.a0), (float) ((1.0 - t.alpha) / t.a0) };
    }

private:
    struct Terms
    {
        Terms (double frequency, double sampleRate) noexcept
            : w (2.0 * 3.14159265358979323846 * frequency / sampleRate),
              alpha (std::sin (w) / 1.414), c (std::cos (w)), a0 (1.0 + alpha)
        {
        }
        double w, alpha, c, a0;
    };
};

/** State of one second-order section in transposed direct form II, the framework filter's
    arithmetic in the same order, inlined (that filter checks its order on every sample).

    The state type is a parameter because the two uses differ on purpose. The zone EQ keeps it
    in double: a low shelf at a high sample rate has its poles close to the unit circle, where
    single-precision state adds rounding noise near -100 dB that also turns any last-bit
    difference of the input into a different noise. The output filters and the harmony voices'
    low-passes keep it in float, as their output has always been computed. */
template <typename State>
struct Biquad
{
    State s1 {}, s2 {};

    /** c: b0, b1, b2, a1, a2, normalised by a0. */
    float process (const float* c, float x) noexcept
    {
        const State in = (State) x;
        const State y = ((State) c[0] * in) + s1;
        s1 = ((State) c[1] * in) - ((State) c[3] * y) + s2;
        s2 = ((State) c[2] * in) - ((State) c[4] * y);
        return (float) y;
    }

    float process (const BiquadCoefficients& c, float x) noexcept { return process (c.data(), x); }

    void reset() noexcept { s1 = s2 = State {}; }
};

} // namespace varelle
