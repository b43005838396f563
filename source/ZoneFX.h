#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "Biquad.h"
#include "ParameterRamp.h"
#include "StageSpec.h"
#include "ZoneParams.h"

#include <array>

namespace varelle
{

/** A delay length as a note division of the beat. */
struct SyncDivision
{
    const char* name;
    float beats;
};

/** The delay note divisions a zone can sync to, in menu order. */
inline constexpr std::array<SyncDivision, 9> kSyncDivisions { {
    { "1/16", 0.25f }, { "1/8d", 0.375f }, { "1/8", 0.5f }, { "1/4", 1.0f }, { "1/4d", 1.5f },
    { "3/8", 1.5f }, { "1/2", 2.0f }, { "1/2d", 3.0f }, { "1/1", 4.0f },
} };

/** The effect chain of one pitch zone: output gain, three-band EQ (low shelf, peak, high
    shelf), soft saturation, limiter, tempo-syncable feedback delay, and a reverb send tap that
    adds the processed zone into a shared send bus.

    updateFromParams() runs once per block before process(); it reads each field of the zone's
    record once and recomputes filter coefficients only when their inputs changed, into storage
    made at preparation, so the audio thread allocates nothing. The EQ gains, delay mix and
    feedback and the send level ramp over 10 ms when they change. */
class ZoneFXProcessor
{
public:
    static constexpr int kDelayLength = 24000;

    ZoneFXProcessor();

    /** Takes the rate and the largest segment (the limiter's block) and clears everything. */
    void prepare (const StageSpec& spec);
    /** Clears the filters, the limiter and the delay line: the tail stops. */
    void reset();
    void updateFromParams (const ZoneParams& params, float bpm) noexcept;
    void process (juce::AudioBuffer<float>& zone, juce::AudioBuffer<float>& send, int numSamples) noexcept;

    int getTargetDelaySamples() const noexcept { return targetDelay; }
    float getSmoothedDelaySamples() const noexcept { return smoothedDelay; }
    float getFeedback() const noexcept { return feedback; }

    /** Delay time in samples for a record at a tempo, limited to the line (0 .. 23999). */
    static int delaySamplesFor (bool sync, int divisionIndex, float delayTimeMs, float bpm, double sampleRate) noexcept;

private:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    /** The EQ gains (dB) rampPosition samples into an EQ ramp. */
    std::array<float, 3> eqGainsAt (int rampPosition) const noexcept;
    void setEqCoefficients (const std::array<float, 3>& gainsDb) noexcept;
    void runEq (float* left, float* right, int numSamples) noexcept;
    /** Moves the EQ, delay mix and feedback ramps on by n samples that the chain does not run. */
    void skipRamps (int numSamples) noexcept;

    double sampleRate = 44100.0;
    bool bypassed = false;
    float sendLevel = 0.0f;
    float outputGain = 1.0f;
    float limiterThresholdDb = 0.0f;
    float drive = 0.0f;

    Coefficients::Ptr lowShelf, peak, highShelf;
    // EQ state in double (see Biquad).
    Biquad<double> lowL, lowR, peakL, peakR, highL, highR;
    // Inputs the coefficients were last computed from (rate, frequency, Q, gain per band).
    std::array<float, 4> lastLow { -1.0f, -1.0f, -1.0f, -1.0f }, lastPeak { -1.0f, -1.0f, -1.0f, -1.0f },
                         lastHigh { -1.0f, -1.0f, -1.0f, -1.0f };

    // EQ frequencies and Q of the block, and the gains ramping from eqFrom to eqTo.
    static constexpr int kEqStep = 32;
    std::array<float, 3> eqFrequencies { 200.0f, 1000.0f, 4000.0f };
    float eqMidQ = 1.0f;
    std::array<float, 3> eqFrom {}, eqTo {};
    int eqRampPosition = 0, eqRampLength = 441;
    bool eqRamping = false, eqJumpToNextGains = true;

    ParameterRamp sendRamp, mixRamp, feedbackRamp;

    juce::dsp::Limiter<float> limiter;
    float lastLimiterThreshold = 1.0e9f, lastLimiterRelease = -1.0f;

    /** One-pole DC blocker: y = x - x[-1] + r y[-1]. */
    struct DcBlocker
    {
        float x1 = 0.0f, y1 = 0.0f;
        float process (float x, float r) noexcept
        {
            const float y = x - x1 + r * y1;
            x1 = x;
            y1 = y;
            return y;
        }
    };

    // What enters the delay line loses its DC: with feedback an offset would otherwise build up
    // tenfold and thump with every repeat long after it stopped.
    static constexpr double kDcBlockHz = 5.0;
    float dcBlockCoefficient = (float) (1.0 - 2.0 * 3.14159265358979 * kDcBlockHz / 44100.0);
    DcBlocker dcBlockLeft, dcBlockRight;

    std::array<float, kDelayLength> delayLeft {}, delayRight {};
    int writeIndex = 0;
    float delayMix = 0.0f, feedback = 0.3f;
    int targetDelay = 0;
    float smoothedDelay = 0.0f;
};

} // namespace varelle
