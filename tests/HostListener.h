#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <map>

namespace orvex::test
{

/** Records what a host hears from a processor: parameter changes and gestures by parameter
    index, the change notifications by kind, and the latency changes told on the message thread
    (the only thread a host may be told on). */
struct HostListener : juce::AudioProcessorListener
{
    explicit HostListener (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostListener() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++gestureBegins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++gestureEnds[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged && juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++latencyChangesOnMessageThread;
        if (details.nonParameterStateChanged)
            ++stateChanges;
        else
            ++otherChanges;
    }

    int total (const std::map<int, int>& counts) const
    {
        int sum = 0;
        for (const auto& [index, count] : counts)
            sum += count;
        return sum;
    }

    void clear()
    {
        changes.clear();
        gestureBegins.clear();
        gestureEnds.clear();
        stateChanges = otherChanges = latencyChangesOnMessageThread = 0;
    }

    juce::AudioProcessor& processor;
    std::map<int, int> changes, gestureBegins, gestureEnds;
    int stateChanges = 0, otherChanges = 0, latencyChangesOnMessageThread = 0;
};

/** Runs the message loop for a while: timers fire, posted messages arrive. */
inline void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until done() holds, at most timeoutMilliseconds: for checks that wait
    for the window's timer, which a busy machine may delay well past its period. */
template <typename Condition>
bool pumpUntil (Condition&& done, int timeoutMilliseconds = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        pumpMessages (10);
    }
    return true;
}

} // namespace orvex::test
