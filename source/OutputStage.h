#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "Biquad.h"
#include "ParameterRamp.h"
#include "PianoKeys.h"

#include <atomic>
#include <vector>

namespace varelle
{

/** The end of the signal path: reverb return, M/S side return with the stereo width, slow
    balance correction, master pan, output high- and low-pass, wet/dry against the input
    delayed by one analysis frame, output gain, and the stereo meters. The settings a host can
    automate (gain, wet/dry, width, reverb mix, master pan) ramp over 10 ms when they change.

    The dry and side delay lines delay their signals by the processor's latency (one frame, plus
    the network's look-ahead when it may run), so they stay aligned with the processed signal. */
class OutputStage
{
public:
    struct Settings
    {
        bool panEnabled = true;
        float stereoWidth = 1.0f;
        float masterPan = 0.5f;
        float outputGainDb = 0.0f;
        float wetDryMix = 1.0f;
        float reverbMix = 0.3f;
        float reverbSize = 0.5f;
    };

    /** The longest delay of the dry and side signals at 44.1 kHz: the largest frame plus the
        network's look-ahead. */
    static constexpr int kMaxDelaySamples = 4096 + lookaheadSamples (4096);

    /** Sizes the delay lines for delays of up to longestDelay samples and blocks of up to
        blockSize samples; the dry and side signals are delayed by delaySamples, the processor's
        latency. */
    void prepare (double sampleRate, int delaySamples, int blockSize, int longestDelay = kMaxDelaySamples);

    /** A new latency (engine switch): the dry and side signals follow it, up to the longest
        delay prepared for. Never allocates. */
    void setDelay (int delaySamples) noexcept;
    int getDelay() const noexcept { return delay; }

    /** The mid of the current block's input as it was delaySamples ago (NaN and infinities
        read as silence): the source that lines up with the processed signal. Call after writeDry. */
    void readDelayedMid (float* dest, int numSamples) const noexcept;

    /** Clears the delay lines, filters, balance history and the block's sums without resizing. */
    void reset() noexcept;

    /** Stores the block's input for the wet/dry mix (before the input is overwritten). */
    void writeDry (const float* left, const float* right, int numSamples) noexcept;

    /** The output stage proper for one whole block, in place on the stereo output: startBlock,
        process and finishBlock. side: the block's M/S side signal in M/S form, else nullptr.
        reverbSend: the zone send bus when the zone stage ran, else nullptr. */
    void process (float* left, float* right, int numOutputChannels, int numSamples, const Settings& settings,
                  const float* side, juce::AudioBuffer<float>* reverbSend, juce::Reverb& reverb) noexcept;

    /** A block starts: takes its settings, the output filter frequencies and the reverb
        damping, which hold until the next block. */
    void startBlock (const Settings& settings) noexcept;

    /** The block's next numSamples samples, with the block's settings. A block may come in
        several parts and gives the same samples as in one: the balance correction applies the
        gains of the blocks before and measures this one for the next. */
    void process (float* left, float* right, int numOutputChannels, int numSamples,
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
    int delay = 4096;
    int maxDelay = kMaxDelaySamples;
    std::vector<float> dryLeft, dryRight, sideDelay;
    int dryWritePos = 0, dryBlockStart = 0;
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
