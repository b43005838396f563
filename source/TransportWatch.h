#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace varelle
{

/** Follows the host's transport from block to block: tells a start or a locate from a
    transport that plays on, counts the run of silent input before it, and keeps the host's
    tempo. Audio thread, once per host block; the tempo may be read from any thread. */
class TransportWatch
{
public:
    enum class Event
    {
        none,
        restart,               // a start or a locate
        restartFromSilence     // the same, after more silent input than the latency: nothing in flight
    };

    /** Forgets the transport and the silence: the next playing block counts as a start. */
    void reset() noexcept;

    /** One host block of n samples (its input guarded, numInputChannels of it read), with the
        processor's latency at this block. */
    Event process (juce::AudioPlayHead* head, const juce::AudioBuffer<float>& input, int numInputChannels,
                   int latency) noexcept;

    /** The host's tempo as last reported (120 until one is). */
    float getHostBpm() const noexcept { return hostBpm.load (std::memory_order_relaxed); }

private:
    /** Reads the play head; true at a start or a locate. */
    bool readPlayHead (juce::AudioPlayHead* head, int numSamples) noexcept;
    void countSilentInput (const juce::AudioBuffer<float>& input, int numInputChannels, int numSamples) noexcept;

    std::atomic<float> hostBpm { 120.0f };
    bool wasPlaying = false;
    juce::int64 expectedTimeInSamples = -1;   // where the next block starts if the transport plays on
    juce::int64 silentInputSamples = 0;       // input samples that were exactly zero, up to now
};

} // namespace varelle
