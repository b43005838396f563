/*
 * Ends the signal path for each block: reverb return, delayed M/S side return scaled by the width,
 * balance correction, master pan, output filters, wet/dry against the delayed input, gain and a
 * final limit. A block runs startBlock, then one or more process calls, then finishBlock.
 * startBlock freezes the settings, reverb parameters and filter designs in block, so every part of
 * a split block sees the same values. process measures balance levels and applies the gains of
 * earlier blocks; finishBlock moves those gains and publishes what measureOutput gathered.
 */
#include "OutputStage.h"

#include "SignalGuard.h"

#include <algorithm>
#include <cmath>

namespace varelle
{

namespace
{
constexpr float kHalfPi = 1.57079632679489662f;

// Ramping values are taken in chunks of this many samples.
constexpr int kChunk = 64;

// Calls f (start, count) over chunks of at most kChunk samples: 150 samples give (0, 64), (64,
// 64), (128, 22). A count of 0 or less calls nothing.
template <typename Function>
void forEachChunk (int numSamples, Function&& f)
{
    for (int start = 0; start < numSamples; start += kChunk)
        f (start, std::min (kChunk, numSamples - start));
}
} // namespace

void OutputStage::prepare (const StageSpec& spec)
{
    sampleRate = spec.sampleRate;
    for (auto* ramp : { &gainRamp, &wetRamp, &widthRamp, &reverbMixRamp, &panRamps[0], &panRamps[1] })
        ramp->prepare (sampleRate);
    // Room for the longest delay plus a segment, so that a new delay never allocates.
    const size_t length = (size_t) (juce::jmax (0, spec.largestLatency) + juce::jmax (1, spec.maxSegmentSize));
    // Latency 1024 and segments of 512 give 1536 slots. A negative latency counts as 0 and the
    // segment as at least 1, so after prepare the line is never empty and the modulo in process
    // never divides by zero.
    sideDelay.reserve (length);
    sideDelay.assign (length, 0.0f);
    sideWritePos = 0;
    hpState[0] = hpState[1] = lpState[0] = lpState[1] = {};
    // Zero frequencies make the next startBlock redesign both filters, unless both atomics hold
    // values within 0.5 Hz of zero.
    filterHighHz = filterLowHz = 0.0f;
}

// Keeps the ramps, the side write position and the filter designs; the balance gains return to
// unity.
void OutputStage::reset() noexcept
{
    std::fill (sideDelay.begin(), sideDelay.end(), 0.0f);
    hpState[0] = hpState[1] = lpState[0] = lpState[1] = {};
    balanceGains[0] = balanceGains[1] = 1.0f;
    balanceSumL = balanceSumR = 0.0;
    balanceSamples = 0;
    meterLR = meterLL = meterRR = 0.0;
    meterSamples = 0;
}

void OutputStage::process (float* left, float* right, int numOutputChannels, int n, const Settings& s,
                           const LatencyLine& input, const float* side, juce::AudioBuffer<float>* reverbSend,
                           juce::Reverb& reverb) noexcept
{
    startBlock (s);
    process (left, right, numOutputChannels, n, input, side, reverbSend, reverb);
    finishBlock();
}

void OutputStage::startBlock (const Settings& s) noexcept
{
    block = s;

    // The reverb gives pure wet output with no dry part, so reverbMix in process alone sets how
    // much of it returns.
    reverbParams = juce::Reverb::Parameters();
    reverbParams.roomSize = s.reverbSize;
    reverbParams.damping = reverbDamping;
    reverbParams.wetLevel = 1.0f;
    reverbParams.dryLevel = 0.0f;
    reverbParams.width = 1.0f;
    reverbParams.freezeMode = 0.0f;

    const float highHz = outputHighPassHz.load (std::memory_order_relaxed);
    const float lowHz = outputLowPassHz.load (std::memory_order_relaxed);
    // Only a change of more than 0.5 Hz redesigns a filter, so a steady setting costs no
    // coefficient work per block.
    if (std::abs (highHz - filterHighHz) > 0.5f || std::abs (lowHz - filterLowHz) > 0.5f)
    {
        // The rate is 44100 until prepare sets it. Cutoffs are kept at 0.45 of the rate at most
        // and 20 Hz (high-pass) or 200 Hz (low-pass) at least: at 44100 Hz a 30000 Hz low-pass is
        // designed at 19845 Hz.
        const double rate = sampleRate < 1.0 ? 44100.0 : sampleRate;
        hp = BiquadDesign::highPass (juce::jmax (juce::jmin ((double) highHz, 0.45 * rate), 20.0), rate);
        lp = BiquadDesign::lowPass (juce::jmax (juce::jmin ((double) lowHz, 0.45 * rate), 200.0), rate);
        filterHighHz = highHz;
        filterLowHz = lowHz;
    }
    // A high-pass of 25 Hz or less and a low-pass of 19000 Hz or more are bypassed, though their
    // coefficients still track the atomics.
    useHighPass = highHz > 25.0f;
    useLowPass = lowHz < 19000.0f;
}

void OutputStage::process (float* left, float* right, int numOutputChannels, int n, const LatencyLine& input,
                           const float* side, juce::AudioBuffer<float>* reverbSend, juce::Reverb& reverb) noexcept
{
    // Settings come from the last startBlock, not from the caller, so every part of one block
    // mixes alike.
    const Settings& s = block;
    const int delay = input.getDelay();
    const bool stereo = numOutputChannels >= 2 && right != nullptr;

    // Reverb return: only zone sends feed the shared reverb.
    reverbMixRamp.setTarget (s.reverbMix);
    // With nothing to return, the ramp still skips n samples so that its position keeps pace with
    // time.
    if (reverbSend == nullptr || ! (s.reverbMix > 0.001f || reverbMixRamp.isRamping()))
        reverbMixRamp.skip (n);
    else
    {
        // The reverb runs in place on the send buffer, which then holds the wet return.
        reverb.setParameters (reverbParams);

        if (reverbSend->getNumChannels() >= 2)
            reverb.processStereo (reverbSend->getWritePointer (0), reverbSend->getWritePointer (1), n);
        else
            reverb.processMono (reverbSend->getWritePointer (0), n);

        // A reverb whose tail left the sane range starts afresh; the block's return is dropped.
        for (int ch = 0; ch < reverbSend->getNumChannels(); ++ch)
            if (SignalGuard::isBroken (reverbSend->getReadPointer (ch), n))
            {
                // Only the n samples of this part are cleared, so the return adds silence for
                // them.
                reverb.reset();
                reverbSend->clear (0, n);
                break;
            }

        const float* returnLeft = reverbSend->getReadPointer (0);
        // With a mono send both pointers read channel 0, so the one return feeds both sides.
        const float* returnRight = reverbSend->getReadPointer (juce::jmin (1, reverbSend->getNumChannels() - 1));
        if (reverbMixRamp.isRamping())
        {
            forEachChunk (n, [&] (int start, int m)
            {
                float mix[kChunk];
                reverbMixRamp.fill (mix, m);
                for (int i = 0; i < m; ++i)
                    left[start + i] += mix[i] * returnLeft[start + i];
                if (stereo)
                    for (int i = 0; i < m; ++i)
                        right[start + i] += mix[i] * returnRight[start + i];
            });
        }
        else
        {
            juce::FloatVectorOperations::addWithMultiply (left, returnLeft, s.reverbMix, n);
            if (stereo)
                juce::FloatVectorOperations::addWithMultiply (right, returnRight, s.reverbMix, n);
        }
    }

    // M/S side return: the side signal, delayed by the latency like the analysed mid, scaled by
    // the width; the mid is scaled so that the overall level stays put.
    widthRamp.setTarget (s.stereoWidth);
    if (side == nullptr || ! stereo || sideDelay.empty())
        widthRamp.skip (n);
    else
    {
        const int length = (int) sideDelay.size();
        const int blockStart = sideWritePos;
        for (int i = 0; i < n; ++i)
        {
            sideDelay[(size_t) sideWritePos] = side[i];
            sideWritePos = (sideWritePos + 1) % length;
        }
        // The double modulo keeps the start non-negative: length 1536, blockStart 10 and delay 100
        // give (−90 + 1536) % 1536 = 1446. Reads stay behind the writes while the delay is at most
        // largestLatency and n at most maxSegmentSize.
        int sideReadPos = ((blockStart - delay) % length + length) % length;
        const float w = s.stereoWidth;
        // Width 1 gives a = 1, width 0 gives about 1.414, width 2 gives about 0.632.
        const float a = std::sqrt (2.0f / (w * w + 1.0f));
        for (int i = 0; i < n; ++i)
        {
            // On its way to a new width, the mid's scale follows the width sample by sample.
            const float wi = widthRamp.next();
            const float ai = wi == w ? a : std::sqrt (2.0f / (wi * wi + 1.0f));
            const float sd = sideDelay[(size_t) sideReadPos];
            sideReadPos = (sideReadPos + 1) % length;
            // The side is added on the left and subtracted on the right.
            left[i] = ai * left[i] + wi * sd;
            right[i] = ai * right[i] - wi * sd;
        }
    }

    // Balance correction: pulls the louder side down by the square root of the level ratio,
    // over about 200 blocks. The levels are measured before the correction; the gains move
    // once a block is over (finishBlock), so that they never depend on how a block was cut.
    if (s.panEnabled && stereo)
    {
        // Levels are summed before the gains are applied; the gains stay fixed until finishBlock,
        // so every part of a block uses the same ones.
        double sumL = balanceSumL, sumR = balanceSumR;
        for (int i = 0; i < n; ++i)
        {
            sumL += (double) left[i] * left[i];
            sumR += (double) right[i] * right[i];
        }
        balanceSumL = sumL;
        balanceSumR = sumR;
        balanceSamples += n;
        juce::FloatVectorOperations::multiply (left, balanceGains[0], n);
        juce::FloatVectorOperations::multiply (right, balanceGains[1], n);
    }

    // Master pan; within 0.005 of the centre it leaves the signal alone.
    const bool panned = std::abs (s.masterPan - 0.5f) > 0.005f;
    // A master pan of 0.75 gives gains of about 0.541 left and 1.307 right. Near the centre both
    // ramps aim at exactly 1, which the law gives only up to rounding.
    panRamps[0].setTarget (panned ? 1.4142f * std::cos (s.masterPan * kHalfPi) : 1.0f);
    panRamps[1].setTarget (panned ? 1.4142f * std::sin (s.masterPan * kHalfPi) : 1.0f);
    if (! stereo)
    {
        panRamps[0].skip (n);
        panRamps[1].skip (n);
    }
    else if (panRamps[0].isRamping() || panRamps[1].isRamping())
    {
        forEachChunk (n, [&] (int start, int m)
        {
            float gl[kChunk], gr[kChunk];
            panRamps[0].fill (gl, m);
            panRamps[1].fill (gr, m);
            for (int i = 0; i < m; ++i)
            {
                left[start + i] *= gl[i];
                right[start + i] *= gr[i];
            }
        });
    }
    else if (panned)
    {
        // A steady centred pan touches nothing; a steady offset one costs two vector multiplies.
        juce::FloatVectorOperations::multiply (left, panRamps[0].getTarget(), n);
        juce::FloatVectorOperations::multiply (right, panRamps[1].getTarget(), n);
    }

    // Output filters, wet/dry and gain.
    gainRamp.setTarget (std::pow (10.0f, s.outputGainDb / 20.0f));
    wetRamp.setTarget (s.wetDryMix);
    // The dry signal joins below a mix of 0.999, and while the mix is on its way.
    const bool mixDry = (s.wetDryMix < 0.999f || wetRamp.isRamping()) && ! input.isEmpty();
    const int length = input.getLength();
    // Both channels start from the same dryPos and wrap at the line's length; dryPos moves on by m
    // once per chunk, after both channels.
    int dryPos = mixDry ? input.delayedSegmentStart() : 0;

    forEachChunk (n, [&] (int start, int m)
    {
        float gains[kChunk], mixes[kChunk];
        gainRamp.fill (gains, m);
        wetRamp.fill (mixes, m);

        for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
        {
            float* out = (ch == 0 ? left : right) + start;
            const float* dry = input.getChannel (ch);
            int pos = dryPos;

            for (int i = 0; i < m; ++i)
            {
                float y = out[i];
                if (useHighPass)
                    y = hpState[ch].process (hp, y);
                if (useLowPass)
                    y = lpState[ch].process (lp, y);

                if (mixDry)
                {
                    // Mix 0.75 and gain 1 give 0.75 wet plus 0.25 dry.
                    y = gains[i] * (mixes[i] * y + (1.0f - mixes[i]) * dry[pos]);
                    pos = pos + 1 == length ? 0 : pos + 1;
                }
                else
                {
                    y = gains[i] * y;
                }
                // Whatever happened upstream, nothing absurd leaves the plug-in.
                out[i] = SignalGuard::limit (y);
            }
        }
        if (mixDry)
            dryPos = (dryPos + m) % length;
    });

    // Filters whose state left the sane range start afresh.
    for (int ch = 0; ch < 2; ++ch)
        for (const auto* state : { &hpState[ch], &lpState[ch] })
            if (SignalGuard::isBroken (state->s1) || SignalGuard::isBroken (state->s2))
            {
                // Both filters of a channel are cleared when either one's state is broken; the
                // right channel's states stay zero on mono output.
                hpState[ch] = lpState[ch] = {};
                break;
            }
}

void OutputStage::finishBlock() noexcept
{
    // Left RMS 0.4 and right 0.1 give r = 4 and a left target of 0.5; the left gain then moves 0.5
    // % of the way per block, from 1 to 0.9975 after one. Either side below 1e-6 sets both targets
    // to 1, so silence drifts back to unity.
    if (balanceSamples > 0)
    {
        const float rmsL = (float) std::sqrt (balanceSumL / balanceSamples);
        const float rmsR = (float) std::sqrt (balanceSumR / balanceSamples);
        float targetL = 1.0f, targetR = 1.0f;
        if (rmsL > 1e-6f && rmsR > 1e-6f)
        {
            const float r = rmsL / rmsR;
            if (r > 1.0f)
                targetL = 1.0f / std::sqrt (r);
            else
                targetR = std::sqrt (r);
        }
        balanceGains[0] = 0.995f * balanceGains[0] + 0.005f * targetL;
        balanceGains[1] = 0.995f * balanceGains[1] + 0.005f * targetR;
    }
    // The sums are cleared even when the balance correction is off.
    balanceSumL = balanceSumR = 0.0;
    balanceSamples = 0;

    publishMeters();
}

void OutputStage::updateMeters (const float* left, const float* right, int n) noexcept
{
    measureOutput (left, right, n);
    publishMeters();
}

void OutputStage::measureOutput (const float* left, const float* right, int n) noexcept
{
    // Without a right channel nothing is measured, and the meters hold.
    if (n < 1 || right == nullptr)
        return;

    double lr = meterLR, ll = meterLL, rr = meterRR;
    for (int i = 0; i < n; ++i)
    {
        lr += (double) left[i] * right[i];
        ll += (double) left[i] * left[i];
        rr += (double) right[i] * right[i];
    }
    meterLR = lr;
    meterLL = ll;
    meterRR = rr;
    meterSamples += n;
}

void OutputStage::publishMeters() noexcept
{
    if (meterSamples < 1)
        return;

    const double lr = meterLR, ll = meterLL, rr = meterRR;
    const int n = meterSamples;
    meterLR = meterLL = meterRR = 0.0;
    meterSamples = 0;

    const double rmsL = std::sqrt (ll / n), rmsR = std::sqrt (rr / n);
    // Smoothed as 0.85 old + 0.15 (R − L) / (R + L), the meter settles at the plain ratio: left
    // 0.1 and right 0.3 settle at 0.5.
    const double b = rmsL + rmsR > 1e-8 ? 0.15 * (rmsR - rmsL) / (rmsL + rmsR) : 0.0;
    stereoBalanceMeter.store ((float) (0.85 * stereoBalanceMeter.load (std::memory_order_relaxed) + b), std::memory_order_relaxed);

    const double root = std::sqrt (ll * rr);
    // The meter settles at lr / sqrt(ll rr), between −1 and 1; a silent block counts as 1.
    const double c = root > 1e-12 ? 0.1 * lr / root : 0.1;
    stereoCorrelationMeter.store ((float) (0.9 * stereoCorrelationMeter.load (std::memory_order_relaxed) + c), std::memory_order_relaxed);
}

} // namespace varelle
