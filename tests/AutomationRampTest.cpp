#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace orvex::test;

// A host moving a gain, mix or pan between two blocks must not make the output jump: the new
// value is reached in a 10 ms (441-sample) straight line.
//
// The fixture: a 110 Hz sine of amplitude 0.5 (mono input), which changes by at most
// 2 pi 110 0.5 / 44100 = 0.00784 per sample. While a gain g moves from g0 to g1 in 441 steps,
// the output changes per sample by at most max(g0, g1) 0.00784 + |g1 - g0| 0.5 / 441; a jump
// would instead move it by up to |g1 - g0| 0.5 at once.
namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr int kStepAt = 43 * kBlock;   // the block at which the host writes the new value

struct Step
{
    const char* id;
    float from, to;
    double limit;      // largest sample-to-sample change allowed, both sides
    double leftGain, rightGain;   // the output's gain against the input once the move is over
};

// Output gain -12 -> +12 dB: gains 0.2512 -> 3.981: 3.981 x 0.00784 + 3.730 x 0.5 / 441 = 0.0354.
// Wet/dry 0 -> 1 with the output high-pass at 2 kHz, which only the wet signal passes: both
// sides go from the dry input to (almost) nothing: 0.00784 + 0.5 / 441 = 0.0090.
// Master pan 0 -> 1: left 1.4142 -> 0, right 0 -> 1.4142: 1.4142 x 0.00784 + 1.4142 x 0.5 / 441
// = 0.0127.
const Step steps[] = {
    { "output_gain_db", -12.0f, 12.0f, 0.0354, 3.981, 3.981 },
    { "wet_dry_mix", 0.0f, 1.0f, 0.0090, 0.0, 0.0 },
    { "master_pan", 0.0f, 1.0f, 0.0127, 0.0, 1.4142 },
};

double largestStep (const std::vector<float>& v, size_t from)
{
    double worst = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        worst = std::max (worst, (double) std::abs (v[i] - v[i - 1]));
    return worst;
}

double gainAgainst (const std::vector<float>& out, const std::vector<float>& in, int delay, size_t from, size_t to)
{
    double o = 0.0, x = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        o += (double) out[i] * out[i];
        x += (double) in[i - (size_t) delay] * in[i - (size_t) delay];
    }
    return std::sqrt (o / x);
}

/** The sine through a processor with the stereo image off and the output high-pass at 2 kHz
    (so that wet differs from dry), with the parameter at `from` until stepAt and at `to` from
    then on, in blocks of the given size. */
Stereo render (const Step& step, int blockSize, const std::vector<float>& x, int stepAt = kStepAt)
{
    VarelleProcessor proc;
    proc.latencyMode = 2;
    proc.setParameterPlain ("detection_engine", 1.0f);
    proc.setParameterPlain ("pan_enabled", 0.0f);
    if (std::string (step.id) == "wet_dry_mix")
        proc.setOutputHighPassHz (2000.0f);
    proc.setParameterPlain (step.id, step.from);
    prepare (proc, 1, blockSize);
    return process (proc, x, nullptr, { blockSize }, [&] (int, int pos)
    {
        if (pos == stepAt)
            proc.setParameterPlain (step.id, step.to);
    });
}
} // namespace

TEST (AutomationRamps, StepsMoveTheOutputNoFasterThanTheRampAllows)
{
    const auto x = sine ((int) kRate, 110.0, kRate, 0.5f);
    const int latency = kBlock;   // MELODY with the classical tracker
    const size_t settled = (size_t) (0.3 * kRate);

    for (const auto& step : steps)
    {
        const auto out = render (step, kBlock, x);
        const double worst = std::max (largestStep (out.left, settled), largestStep (out.right, settled));
        EXPECT_LE (worst, step.limit) << step.id;
        std::printf ("%-16s largest step %.5f (limit %.4f)\n", step.id, worst, step.limit);

        // The move is made: 20 ms after it the output has the new gain.
        const size_t after = (size_t) (kStepAt + 0.02 * kRate), end = x.size();
        EXPECT_NEAR (gainAgainst (out.left, x, latency, after, end), step.leftGain, 0.02) << step.id;
        EXPECT_NEAR (gainAgainst (out.right, x, latency, after, end), step.rightGain, 0.02) << step.id;
    }
}

TEST (AutomationRamps, TheRampDoesNotDependOnHowTheBlocksAreCut)
{
    // The same write at the same sample (22050, where blocks of 98, 450 and 1225 all start)
    // gives the same output however the blocks are cut: a ramp counted in blocks would differ
    // by up to a tenth of the signal here, rounding differences stay below 1e-6.
    const auto x = sine ((int) kRate, 110.0, kRate, 0.5f);
    for (const auto& step : steps)
    {
        const auto reference = render (step, 450, x, 22050);
        for (int blockSize : { 98, 1225 })
        {
            const auto out = render (step, blockSize, x, 22050);
            double worst = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
                worst = std::max ({ worst, (double) std::abs (out.left[i] - reference.left[i]),
                                    (double) std::abs (out.right[i] - reference.right[i]) });
            EXPECT_LT (worst, 1.0e-6) << step.id << ", blocks of " << blockSize;
        }
    }
}
