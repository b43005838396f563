#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "Biquad.h"
#include "LatencyLine.h"
#include "ParameterRamp.h"
#include "StageSpec.h"
#include "VarelleParameters.h"

#include <atomic>
#include <vector>

namespace varelle
{

/** The end of the signal path: reverb return, M/S side return with the stereo width, slow
    balance correction, master pan, output high- and low-pass, wet/dry against the input
    delayed by the latency, output gain, and the stereo meters. The settings a host can
    automate (gain, wet/dry, width, reverb mix, master pan) ramp over 10 ms when they change.

    The dry signal is read from the processor's LatencyLine; the side signal has a line of its
    own with the same delay (one frame, plus the network's look-ahead when it may run), so both
    stay aligned with the processed signal. */
class OutputStage
{
public:
    struct Settings
    {
        // Start values: the parameters' defaults.
        bool panEnabled = params::defaultOf (params::Param::panEnabled) != 0.0f;
        float stereoWidth = params::defaultOf (params::Param::stereoWidth);
        float masterPan = params::defaultOf (params::Param::masterPan);
        float outputGainDb = params::defaultOf (params::Param::outputGainDb);
        float wetDryMix = params::defaultOf (params::Param::wetDryMix);
        float reverbMix = params::defaultOf (params::Param::reverbMix);
        float reverbSize = params::defaultOf (params::Param::reverbSize);
    };

    /** Sizes the side line for spec.largestLatency and segments of spec.maxSegmentSize; the
        ramps take their lengths from the rate. */
    void prepare (const StageSpec& spec);

    /** Clears the side line, filters, balance history and the block's sums without resizing. */
    void reset() noexcept;

    /** The output stage proper for one whole block, in place on the stereo output: startBlock,
        process and finishBlock. input: the line the block's input was just written to (the dry
        signal, and the delay the side signal waits). side: the block's M/S side signal in M/S
        form, else nullptr. reverbSend: the zone send bus when the zone stage ran, else nullptr. */
    void process (float* left, float* right, int numOutputChannels, int numSamples, const Settings& settings,
                  const LatencyLine& input, const float* side, juce::AudioBuffer<float>* reverbSend,
                  juce::Reverb& reverb) noexcept;

    /** A block starts: takes its settings, the output filter frequencies and the reverb
        damping, which hold until the next block. */
    void startBlock (const Settings& settings) noexcept;

    /** The block's next numSamples samples, with the block's settings. A block may come in
        several parts and gives the same samples as in one: the balance correction applies the
        gains of the blocks before and measures this one for the next. */
    void process (float* left, float* right, int numOutputChannels, int numSamples, const LatencyLine& input,
                  const float* side, juce::AudioBuffer<float>* reverbSend, juce::Reverb& reverb) noexcept;

    /** The block is over: the balance gains follow its levels, the meters what measureOutput
        saw. */
    void finishBlock() noexcept;

    /** Stereo meters over the final output (after the flip) of one whole block. */
    void updateMeters (const float* left, const float* right, int numSamples) noexcept;

    /** Adds the next samples of the final output to the block's meters (finishBlock shows them). */
    void measureOutput (const float* left, const float* right, int numSamples) noexcept;

    std::atomic<float> outputHighPassHz { 20.0f };
    std::atomic<float> outputLowPassHz { 20000.0f };
    std::atomic<float> stereoBalanceMeter { 0.0f };
    std::atomic<float> stereoCorrelationMeter { 0.0f };

    float balanceGains[2] = { 1.0f, 1.0f };
    float reverbDamping = 0.5f;

private:
    double sampleRate = 44100.0;
    std::vector<float> sideDelay;
    int sideWritePos = 0;
    // Output gain (linear), wet/dry mix, stereo width, reverb return and the master pan's two
    // gains ramp to new settings instead of jumping.
    ParameterRamp gainRamp, wetRamp, widthRamp, reverbMixRamp, panRamps[2];

    BiquadCoefficients hp { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }, lp { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    Biquad<float> hpState[2], lpState[2];
    float filterHighHz = 0.0f, filterLowHz = 0.0f;

    void publishMeters() noexcept;

    // What startBlock took for the block.
    Settings block;
    juce::Reverb::Parameters reverbParams;
    bool useHighPass = false, useLowPass = false;

    // Sums over the block so far: the balance correction's levels and the meters'.
    double balanceSumL = 0.0, balanceSumR = 0.0;
    int balanceSamples = 0;
    double meterLR = 0.0, meterLL = 0.0, meterRR = 0.0;
    int meterSamples = 0;
};

} // namespace varelle
