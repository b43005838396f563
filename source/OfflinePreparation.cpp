/*
 * Sets up a processor as an offline host does: it asks for a mono or stereo input and a stereo
 * output, and only when the processor accepts that layout does it set the rate and block size,
 * then call prepareToPlay.
 */
#include "OfflinePreparation.h"

#include "VarelleProcessor.h"

bool prepareForOffline (VarelleProcessor& processor, double sampleRate, int maxBlockSize, int numInputChannels,
                        bool nonRealtime)
{
    juce::AudioProcessor::BusesLayout layout;
    // Any count other than 1 asks for stereo, so 0 or 3 input channels also request a stereo
    // input.
    layout.inputBuses.add (numInputChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor.setBusesLayout (layout))
        return false;

    if (nonRealtime)
        processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);
    return true;
}
