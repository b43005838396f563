#include "TransportWatch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace varelle
{

void TransportWatch::reset() noexcept
{
    wasPlaying = false;
    expectedTimeInSamples = -1;
    silentInputSamples = 0;
}

TransportWatch::Event TransportWatch::process (juce::AudioPlayHead* head, const juce::AudioBuffer<float>& input,
                                               int numInputChannels, int latency) noexcept
{
    const int n = input.getNumSamples();
    Event event = Event::none;
    // The silence that counts is the one before this block.
    if (readPlayHead (head, n))
        event = silentInputSamples >= latency ? Event::restartFromSilence : Event::restart;
    countSilentInput (input, numInputChannels, n);
    return event;
}

bool TransportWatch::readPlayHead (juce::AudioPlayHead* head, int numSamples) noexcept
{
    if (head == nullptr)
        return false;

    const auto position = head->getPosition();
    if (! position.hasValue())
    {
        // Some hosts (LV2 through the framework) give the position only when the transport
        // changes: in between, a playing transport moves on by every block.
        if (wasPlaying && expectedTimeInSamples >= 0)
            expectedTimeInSamples += numSamples;
        return false;
    }

    const bool playing = position->getIsPlaying();
    const auto time = position->getTimeInSamples();
    const juce::int64 now = time.hasValue() ? *time : -1;

    bool restart = false;
    if (playing)
    {
        const bool continuous = wasPlaying
                             && (now < 0 || expectedTimeInSamples < 0 || std::llabs (now - expectedTimeInSamples) <= 2LL * numSamples);
        restart = ! continuous;
    }

    wasPlaying = playing;
    expectedTimeInSamples = now < 0 ? -1 : now + (playing ? numSamples : 0);

    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0)
        hostBpm.store ((float) *bpm, std::memory_order_relaxed);
    return restart;
}

void TransportWatch::countSilentInput (const juce::AudioBuffer<float>& input, int numInputChannels, int n) noexcept
{
    // The run of exact zeros at the end of the input so far, over every input channel.
    int trailing = n;
    for (int ch = 0; ch < numInputChannels; ++ch)
    {
        const float* in = input.getReadPointer (ch);
        int zeros = 0;
        while (zeros < trailing && in[n - 1 - zeros] == 0.0f)
            ++zeros;
        trailing = zeros;
    }
    silentInputSamples = trailing == n ? std::min<juce::int64> (silentInputSamples + n, juce::int64 (1) << 40) : trailing;
}

} // namespace varelle
