/*
 * Tests the zone effects processor through one helper, runZone, which calls updateFromParams and
 * then process once per block and keeps the zone's two outputs and the left send channel. Neutral
 * settings must pass the signal through unchanged, and bypass must keep only the send. The static
 * delaySamplesFor is checked against worked lengths in samples. A running processor is checked for
 * delay glide and the feedback limit, and its EQ is compared with a chain of the framework's own
 * cookbook filters.
 */
#include "ProcessorHarness.h"
#include "ZoneFX.h"

#include <gtest/gtest.h>

using namespace orvex::test;
using varelle::ZoneFXProcessor;
using varelle::ZoneParams;

namespace
{
// Each vector is the concatenation of every processed block, so indices line up with the input.
struct Run
{
    std::vector<float> left, right, sendLeft;
};

// Only whole blocks are processed, so trailing samples are dropped: 1000 input samples with n =
// 256 give three blocks, 768 outputs. Parameters are reapplied before every block, so changes land
// on block boundaries.
Run runZone (ZoneFXProcessor& fx, const ZoneParams& params, const std::vector<float>& in, float bpm = 120.0f, int n = 256)
{
    Run run;
    juce::AudioBuffer<float> zone (2, n), send (2, n);
    for (size_t pos = 0; pos + (size_t) n <= in.size(); pos += (size_t) n)
    {
        // The right channel is the input times −0.5, so a test can tell the channels apart and
        // check each one separately.
        zone.copyFrom (0, 0, in.data() + pos, n);
        zone.copyFrom (1, 0, in.data() + pos, n);
        zone.applyGain (1, 0, n, -0.5f);
        // Clearing the send each block makes sendLeft hold only what this block's process left
        // there.
        send.clear();
        fx.updateFromParams (params, bpm);
        fx.process (zone, send, n);
        run.left.insert (run.left.end(), zone.getReadPointer (0), zone.getReadPointer (0) + n);
        run.right.insert (run.right.end(), zone.getReadPointer (1), zone.getReadPointer (1) + n);
        run.sendLeft.insert (run.sendLeft.end(), send.getReadPointer (0), send.getReadPointer (0) + n);
    }
    return run;
}
} // namespace

TEST (ZoneFX, NeutralSettingsAreTheIdentity)
{
    ZoneFXProcessor fx;
    fx.prepare (varelle::StageSpec::at (44100.0, 256));
    ZoneParams params;   // EQ 0 dB, no drive, delay mix 0, send 0
    const auto in = noise (256 * 40, 1);
    const auto run = runZone (fx, params, in);
    EXPECT_LT (maxError (run.left, in, 0, 0), 1e-5);
    // The expected right channel uses the same −0.5 factor that runZone applied.
    EXPECT_LT (maxError (run.right, in, 0, 0, -0.5f), 1e-5);
    EXPECT_EQ (peak (run.sendLeft), 0.0);
}

TEST (ZoneFX, BypassKeepsOnlyTheSend)
{
    ZoneFXProcessor fx;
    fx.prepare (varelle::StageSpec::at (44100.0, 256));
    ZoneParams params;
    params.bypass = true;
    params.eqLowGain = 12.0f;
    params.delayMix = 1.0f;
    params.reverbSend = 0.5f;
    const auto in = noise (256 * 8, 2);
    const auto run = runZone (fx, params, in);
    // Exact equality: with bypass on, the large EQ gain and the full delay mix must not touch the
    // zone signal at all.
    EXPECT_EQ (run.left, in);
    // The send is the input scaled by reverbSend, 0.5.
    EXPECT_LT (maxError (run.sendLeft, in, 0, 0, 0.5f), 1e-7);
}

TEST (ZoneFX, SyncedDelayLengths)
{
    struct Case { bool sync; int division; float ms; float bpm; double rate; int samples; };
    // Worked case: a quarter note at 120 BPM is 0.5 s, and 0.5 × 44100 = 22050 samples. A negative
    // time in milliseconds yields 0.
    const Case cases[] = {
        { true, 3, 0, 120.0f, 44100.0, 22050 },     // 1/4 at 120 BPM: 500 ms
        { true, 3, 0, 120.0f, 48000.0, 23999 },     // 24000 samples, limited to the line
        { true, 0, 0, 120.0f, 44100.0, 5512 },      // 1/16: 125 ms
        { true, 1, 0, 120.0f, 44100.0, 8268 },      // 1/8 dotted: 187.5 ms
        { true, 0, 0, 10.0f, 44100.0, 23999 },      // below 20 BPM counts as 20: 750 ms, limited
        { true, 42, 0, 120.0f, 44100.0, 23999 },    // division index limited to 1/1: 2 s, limited
        { true, -3, 0, 120.0f, 44100.0, 5512 },     // and to 1/16 at the other end
        { false, 3, 250.0f, 120.0f, 44100.0, 11025 },
        { false, 3, -5.0f, 120.0f, 44100.0, 0 },
    };
    // delaySamplesFor is static, so these cases need no prepared processor.
    for (const auto& c : cases)
        EXPECT_EQ (ZoneFXProcessor::delaySamplesFor (c.sync, c.division, c.ms, c.bpm, c.rate), c.samples)
            << "sync " << c.sync << " division " << c.division << " bpm " << c.bpm;

    EXPECT_STREQ (varelle::kSyncDivisions[4].name, "1/4d");
    EXPECT_EQ (varelle::kSyncDivisions[4].beats, varelle::kSyncDivisions[5].beats);
}

TEST (ZoneFX, DelayGlidesAndFeedbackIsLimited)
{
    ZoneFXProcessor fx;
    fx.prepare (varelle::StageSpec::at (44100.0, 100));
    ZoneParams params;
    params.delayMix = 0.5f;
    params.delayTimeMs = 100.0f;
    params.delayFeedback = 1.0f;
    fx.updateFromParams (params, 120.0f);
    // A requested feedback of 1.0 is stored as 0.9.
    EXPECT_EQ (fx.getFeedback(), 0.9f);

    // After 100 samples the read point has covered about 63 % of a change.
    juce::AudioBuffer<float> zone (2, 100), send (2, 100);
    zone.clear();
    fx.process (zone, send, 100);
    const float target = (float) fx.getTargetDelaySamples();
    // 0.634 is close to 1 − 1/e ≈ 0.632.
    EXPECT_NEAR (fx.getSmoothedDelaySamples() / target, 0.634f, 0.01f);

    // The loop always decays: an impulse into feedback "1.0" dies away.
    std::vector<float> impulse (44100 * 4, 0.0f);
    impulse[0] = 1.0f;
    ZoneFXProcessor loop;
    // A fresh processor with the same params gives a 100 ms delay whose feedback is limited to
    // 0.9.
    loop.prepare (varelle::StageSpec::at (44100.0, 256));
    const auto run = runZone (loop, params, impulse);
    EXPECT_LT (peak (run.left, run.left.size() - 4410), 0.01);
}

// Coefficients follow the framework's cookbook designs exactly, and are recomputed when a
// setting moves.
TEST (ZoneFX, EqMatchesTheCookbookDesigns)
{
    ZoneFXProcessor fx;
    fx.prepare (varelle::StageSpec::at (48000.0, 64));
    ZoneParams params;
    params.eqMidGain = 6.0f;
    params.eqMidFreq = 2000.0f;
    params.eqMidQ = 2.0f;
    params.eqLowGain = 4.5f;
    params.eqHighGain = -7.0f;
    const float lowFreq = params.eqLowFreq, highFreq = params.eqHighFreq;

    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    juce::dsp::IIR::Filter<float> low, mid, high;
    // Shelves use Q 0.707, and decibels become linear gains through 10^(dB/20); for example 6 dB
    // gives about 1.995. The low and high corner frequencies come from the ZoneParams defaults.
    low.coefficients = Coefficients::makeLowShelf (48000.0, lowFreq, 0.707f, std::pow (10.0f, 4.5f / 20.0f));
    mid.coefficients = Coefficients::makePeakFilter (48000.0, 2000.0f, 2.0f, std::pow (10.0f, 6.0f / 20.0f));
    high.coefficients = Coefficients::makeHighShelf (48000.0, highFreq, 0.707f, std::pow (10.0f, -7.0f / 20.0f));

    const auto in = noise (64 * 20, 5);
    // Only the left channel is compared with the serial low → mid → high reference.
    const auto run = runZone (fx, params, in, 120.0f, 64);
    for (size_t i = 0; i < in.size(); ++i)
        // The zone keeps its filter state in double; the framework's float filters round
        // differently in the last bits only.
        ASSERT_NEAR (run.left[i], high.processSample (mid.processSample (low.processSample (in[i]))), 1.0e-5f) << i;

    params.eqLowGain = 0.0f;
    params.eqHighGain = 0.0f;
    params.eqMidGain = 0.0f;   // moved back to neutral: identity again (after the filter state decays)
    // The same processor keeps its filter state from the run above. Two hundred blocks of a
    // constant 0.25 must settle back to 0.25.
    const auto after = runZone (fx, params, std::vector<float> (64 * 200, 0.25f), 120.0f, 64);
    EXPECT_NEAR (after.left.back(), 0.25f, 1e-4);
}
