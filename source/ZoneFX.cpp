/*
 * Runs one zone's effect chain in place on a stereo bus, then adds the processed result into a
 * shared send bus. prepare() sets the rate and clears all filter and delay state. It also makes
 * the next updateFromParams() take the EQ gains without a ramp and redesign every band.
 * updateFromParams() runs once per block to latch the settings and set ramp targets. process()
 * then applies output gain, EQ, saturation, limiter and delay in that order. The EQ gain ramp is
 * shared by updateFromParams(), process() and skipRamps() through eqFrom, eqTo, eqRampPosition and
 * eqRamping.
 */
#include "ZoneFX.h"

#include "SignalGuard.h"

#include <cmath>

namespace varelle
{

namespace
{
// -100 dB and below count as silence, so the lowest setting mutes exactly; -6 dB gives about
// 0.501.
float gainFromDb (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}
} // namespace

// Each band starts as an identity filter (b0 = a0 = 1, all else 0), so audio passes unchanged
// until coefficients are set. The limiter values here are replaced on the first update, since
// lastLimiterThreshold starts at 1e9.
ZoneFXProcessor::ZoneFXProcessor()
    : lowShelf (new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)),
      peak (new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f)),
      highShelf (new Coefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f))
{
    limiter.setThreshold (-10.0f);
    limiter.setRelease (100.0f);
}

void ZoneFXProcessor::prepare (const StageSpec& spec)
{
    // A non-positive rate falls back to 44.1 kHz so that ramp lengths, the DC blocker and delay
    // times stay finite.
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    const int blockSize = spec.maxSegmentSize;
    for (auto* f : { &lowL, &lowR, &peakL, &peakR, &highL, &highR })
        f->reset();

    limiter.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, blockSize), 2 });
    for (auto* ramp : { &sendRamp, &mixRamp, &feedbackRamp })
        ramp->prepare (sampleRate);
    // At least 1 sample, so eqGainsAt() never divides by zero.
    eqRampLength = juce::jmax (1, (int) std::lround (sampleRate * ParameterRamp::kRampSeconds));
    eqRamping = false;
    eqJumpToNextGains = true;
    // At 44.1 kHz this is 1 - 2π·5/44100 ≈ 0.99929.
    dcBlockCoefficient = (float) (1.0 - 2.0 * juce::MathConstants<double>::pi * kDcBlockHz / sampleRate);

    // A new rate invalidates the coefficients.
    lastLow.fill (-1.0f);
    lastPeak.fill (-1.0f);
    lastHigh.fill (-1.0f);
    reset();
}

void ZoneFXProcessor::reset()
{
    for (auto* f : { &lowL, &lowR, &peakL, &peakR, &highL, &highR })
        f->reset();
    limiter.reset();
    dcBlockLeft = dcBlockRight = {};
    delayLeft.fill (0.0f);
    delayRight.fill (0.0f);
    writeIndex = 0;
}

int ZoneFXProcessor::delaySamplesFor (bool sync, int divisionIndex, float delayTimeMs, float bpm, double rate) noexcept
{
    double ms = delayTimeMs;
    if (sync)
    {
        // An out-of-range division index is clamped to the table, and a tempo below 20 bpm or not
        // finite counts as 20. For example, "1/4" (1 beat) at 120 bpm gives 60000 / 120 = 500 ms.
        const auto& division = kSyncDivisions[(size_t) juce::jlimit (0, (int) kSyncDivisions.size() - 1, divisionIndex)];
        ms = division.beats * 60000.0 / juce::jmax (std::isfinite (bpm) ? (double) bpm : 20.0, 20.0);
    }
    if (! std::isfinite (ms))
        return 0;
    // 500 ms at 48 kHz is 24000 samples, which clamps to 23999; at 44.1 kHz it is 22050. Fractions
    // are truncated.
    const double samples = ms * 0.001 * rate;
    return (int) juce::jlimit (0.0, (double) (kDelayLength - 1), std::trunc (samples));
}

void ZoneFXProcessor::updateFromParams (const ZoneParams& p, float bpm) noexcept
{
    const auto relaxed = std::memory_order_relaxed;
    bypassed = p.bypass.load (relaxed);
    sendLevel = p.reverbSend.load (relaxed);
    sendRamp.setTarget (sendLevel);
    limiterThresholdDb = p.limiterThresholdDb.load (relaxed);
    drive = p.drive.load (relaxed);
    outputGain = gainFromDb (p.gainDb.load (relaxed));

    eqFrequencies = { p.eqLowFreq.load (relaxed), p.eqMidFreq.load (relaxed), p.eqHighFreq.load (relaxed) };
    eqMidQ = p.eqMidQ.load (relaxed);

    // New EQ gains ramp from where the gains are now; process() follows the ramp.
    const std::array<float, 3> gains { p.eqLowGain.load (relaxed), p.eqMidGain.load (relaxed), p.eqHighGain.load (relaxed) };
    // After prepare() the gains are taken at once. Otherwise only a changed target starts a ramp,
    // and it starts from the gains reached so far, so a new target mid-ramp does not jump.
    if (eqJumpToNextGains)
    {
        eqFrom = eqTo = gains;
        eqRamping = eqJumpToNextGains = false;
    }
    else if (gains != eqTo)
    {
        eqFrom = eqGainsAt (eqRamping ? eqRampPosition : eqRampLength);
        eqTo = gains;
        eqRampPosition = 0;
        eqRamping = true;
    }
    // While a ramp runs, process() sets the coefficients instead; here frequency and Q changes
    // take effect, and unchanged inputs redesign nothing.
    if (! eqRamping)
        setEqCoefficients (eqTo);

    const float release = p.limiterReleaseMs.load (relaxed);
    if (limiterThresholdDb != lastLimiterThreshold || release != lastLimiterRelease)
    {
        limiter.setThreshold (limiterThresholdDb);
        limiter.setRelease (release);
        lastLimiterThreshold = limiterThresholdDb;
        lastLimiterRelease = release;
    }

    targetDelay = delaySamplesFor (p.delaySync.load (relaxed), p.delaySyncDiv.load (relaxed),
                                   p.delayTimeMs.load (relaxed), bpm, sampleRate);
    // Feedback is capped at 0.9 so that repeats decay.
    feedback = juce::jlimit (0.0f, 0.9f, p.delayFeedback.load (relaxed));
    delayMix = p.delayMix.load (relaxed);
    feedbackRamp.setTarget (feedback);
    mixRamp.setTarget (delayMix);
}

std::array<float, 3> ZoneFXProcessor::eqGainsAt (int position) const noexcept
{
    // At or past the end the target is returned exactly. Otherwise the gain is linear: 0 to 6 dB
    // at position 147 of 441 gives 2 dB.
    if (position >= eqRampLength)
        return eqTo;
    std::array<float, 3> gains {};
    for (size_t b = 0; b < gains.size(); ++b)
        gains[b] = eqFrom[b] + (eqTo[b] - eqFrom[b]) * (float) position / (float) eqRampLength;
    return gains;
}

void ZoneFXProcessor::setEqCoefficients (const std::array<float, 3>& gains) noexcept
{
    // Coefficients follow the framework's cookbook designs; they are recomputed only when a
    // value they depend on changed, so identical settings give identical coefficients.
    const float rate = (float) sampleRate;
    const std::array<float, 4> low { rate, eqFrequencies[0], 0.707f, gains[0] };
    const std::array<float, 4> mid { rate, eqFrequencies[1], eqMidQ, gains[1] };
    const std::array<float, 4> high { rate, eqFrequencies[2], 0.707f, gains[2] };

    if (low != lastLow)
    {
        *lowShelf = juce::dsp::IIR::ArrayCoefficients<float>::makeLowShelf (sampleRate, low[1], low[2], gainFromDb (low[3]));
        lastLow = low;
    }
    if (mid != lastPeak)
    {
        *peak = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (sampleRate, mid[1], mid[2], gainFromDb (mid[3]));
        lastPeak = mid;
    }
    if (high != lastHigh)
    {
        *highShelf = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (sampleRate, high[1], high[2], gainFromDb (high[3]));
        lastHigh = high;
    }
}

void ZoneFXProcessor::runEq (float* left, float* right, int n) noexcept
{
    const float* lowC = lowShelf->getRawCoefficients();
    const float* peakC = peak->getRawCoefficients();
    const float* highC = highShelf->getRawCoefficients();
    for (int i = 0; i < n; ++i)
    {
        // Per channel the sample passes the low shelf, then the peak, then the high shelf, each
        // with its own state.
        left[i] = highL.process (highC, peakL.process (peakC, lowL.process (lowC, left[i])));
        right[i] = highR.process (highC, peakR.process (peakC, lowR.process (lowC, right[i])));
    }
}

void ZoneFXProcessor::skipRamps (int n) noexcept
{
    feedbackRamp.skip (n);
    mixRamp.skip (n);
    // Once the position reaches the end, the final coefficients are set, as process() would set
    // them.
    if (eqRamping && (eqRampPosition += n) >= eqRampLength)
    {
        eqRamping = false;
        setEqCoefficients (eqTo);
    }
}

void ZoneFXProcessor::process (juce::AudioBuffer<float>& zone, juce::AudioBuffer<float>& send, int n) noexcept
{
    // Without a stereo bus nothing advances, neither the ramps nor the send.
    if (n <= 0 || zone.getNumChannels() < 2)
        return;

    float* left = zone.getWritePointer (0);
    float* right = zone.getWritePointer (1);

    if (! bypassed)
    {
        // Gains within 0.001 of unity (about 0.009 dB) skip the multiply.
        if (std::abs (outputGain - 1.0f) > 0.001f)
        {
            juce::FloatVectorOperations::multiply (left, outputGain, n);
            juce::FloatVectorOperations::multiply (right, outputGain, n);
        }

        // While the EQ gains ramp, the coefficients follow them every kEqStep samples of the
        // ramp, and take the final gains exactly where it ends.
        for (int i = 0; i < n;)
        {
            int segment = n - i;
            if (eqRamping)
            {
                if (eqRampPosition % kEqStep == 0)
                    setEqCoefficients (eqGainsAt (eqRampPosition));
                // Segments stop at the next kEqStep boundary or at the ramp's end. With a
                // 441-sample ramp, position 416 gets 25 samples, and the ramp ends at 441 on the
                // exact target.
                segment = std::min ({ segment, kEqStep - eqRampPosition % kEqStep, eqRampLength - eqRampPosition });
            }
            runEq (left + i, right + i, segment);
            if (eqRamping && (eqRampPosition += segment) >= eqRampLength)
            {
                eqRamping = false;
                setEqCoefficients (eqTo);
            }
            i += segment;
        }

        if (drive > 0.001f)
        {
            // k runs from 1 to 20. tanh(kx)/k has slope 1 at zero, so quiet samples pass nearly
            // unchanged while the magnitude stays below 1/k (0.05 at full drive).
            const float k = 1.0f + 19.0f * drive;
            for (int i = 0; i < n; ++i)
            {
                left[i] = std::tanh (k * left[i]) / k;
                right[i] = std::tanh (k * right[i]) / k;
            }
        }

        if (limiterThresholdDb < -0.1f)
        {
            juce::dsp::AudioBlock<float> block (zone.getArrayOfWritePointers(), 2, 0, (size_t) n);
            limiter.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        // The delay runs only when it is at least one sample long and its mix is audible or still
        // fading. Otherwise the ramps are moved on so they stay in time.
        if (targetDelay >= 1 && (delayMix > 0.001f || mixRamp.isRamping()))
        {
            for (int i = 0; i < n; ++i)
            {
                const float fb = feedbackRamp.next();
                const float mix = mixRamp.next();

                // The read point glides towards a new delay time, bending pitch briefly
                // instead of clicking.
                smoothedDelay += 0.01f * ((float) targetDelay - smoothedDelay);
                float readPos = (float) writeIndex - smoothedDelay;
                // The read wraps around the ring: writeIndex 10 with smoothedDelay 100.25 reads at
                // 23909.75, mixing slots 23909 and 23910 with t = 0.75.
                if (readPos < 0.0f)
                    readPos += (float) kDelayLength;
                const int index = (int) readPos;
                const float t = readPos - (float) index;
                const int i0 = index % kDelayLength, i1 = (index + 1) % kDelayLength;

                const float delayedL = delayLeft[(size_t) i0] + t * (delayLeft[(size_t) i1] - delayLeft[(size_t) i0]);
                const float delayedR = delayRight[(size_t) i0] + t * (delayRight[(size_t) i1] - delayRight[(size_t) i0]);

                // The slot is read before this write. What is stored is the input plus the
                // fed-back repeat, DC-blocked.
                delayLeft[(size_t) writeIndex] = dcBlockLeft.process (left[i] + fb * delayedL, dcBlockCoefficient);
                delayRight[(size_t) writeIndex] = dcBlockRight.process (right[i] + fb * delayedR, dcBlockCoefficient);
                left[i] += mix * delayedL;
                right[i] += mix * delayedR;

                writeIndex = (writeIndex + 1) % kDelayLength;
            }
        }
        else
        {
            feedbackRamp.skip (n);
            mixRamp.skip (n);
        }
    }
    else
    {
        // Bypassed, the ramps go on in time, so that the chain comes back where its settings are.
        skipRamps (n);
    }

    // A chain whose signal left the sane range (absurd input, or a filter gone astray) starts
    // afresh rather than ringing on; the block's broken output is dropped.
    if (SignalGuard::isBroken (left, n) || SignalGuard::isBroken (right, n))
    {
        // reset() also empties the delay line, so no broken value is fed back.
        reset();
        zone.clear (0, n);
    }

    // The send is added after the guard: nothing when the bus lacks two channels or the level is
    // off and steady, per sample while the level ramps, otherwise at a constant level.
    if (send.getNumChannels() < 2 || ! (sendLevel > 0.001f || sendRamp.isRamping()))
    {
        sendRamp.skip (n);
    }
    else if (sendRamp.isRamping())
    {
        float* sendL = send.getWritePointer (0);
        float* sendR = send.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float level = sendRamp.next();
            sendL[i] += left[i] * level;
            sendR[i] += right[i] * level;
        }
    }
    else
    {
        juce::FloatVectorOperations::addWithMultiply (send.getWritePointer (0), left, sendLevel, n);
        juce::FloatVectorOperations::addWithMultiply (send.getWritePointer (1), right, sendLevel, n);
    }
}

} // namespace varelle
