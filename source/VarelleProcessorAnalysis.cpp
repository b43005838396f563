#include "VarelleProcessor.h"

#include "AnalysisRate.h"

#include <BinaryData.h>

// The analysis side of the processor: frame sizes and the latency they make, the detection
// engine and preset in force, the frame callbacks, and the chord and key that the analysis
// follows.

int VarelleProcessor::fftOrderForLatencyMode (int mode, double sampleRate) noexcept
{
    const int shift = varelle::AnalysisRate::frameOrderShift (sampleRate);
    switch (mode)
    {
        case 1:  return 10 + shift;
        case 2:  return 9 + shift;
        default: return 12 + shift;
    }
}

int VarelleProcessor::latencyFor (int fftSize, int detectionEngineChoice, bool hasModel) noexcept
{
    const bool neuralMayRun = hasModel && (detectionEngineChoice == varelle::engineAuto || detectionEngineChoice == varelle::engineNeural);
    return fftSize + (neuralMayRun ? varelle::lookaheadSamples (fftSize) : 0);
}

bool VarelleProcessor::isNeuralUsable() const noexcept
{
    // The network runs only at the frame size it was made for; elsewhere the classical
    // tracker runs, as without a model.
    return modelLoaded && noteSeparator.isNeuralReady();
}

int VarelleProcessor::currentLatency() const noexcept
{
    if (! analysing)
        return 0;
    const int choice = detectionEngineParam != nullptr ? (int) detectionEngineParam->convertFrom0to1 (detectionEngineParam->getValue()) : 0;
    return latencyFor (stftEngine.getFFTSize(), choice, isNeuralUsable());
}

void VarelleProcessor::reportLatency (bool notifyHost)
{
    // The latency is also what the signal path delays by: with the network's look-ahead the
    // separator works on a frame that many hops old, and the dry and side signals wait as long.
    const int latency = currentLatency();
    const int frameSize = stftEngine.getFFTSize();
    noteSeparator.setLookaheadFrames ((latency - frameSize) / juce::jmax (1, varelle::hopOf (frameSize)));
    latencyLine.setDelay (latency);
    setLatencySamples (latency);
    if (notifyHost)
        triggerAsyncUpdate();
}

void VarelleProcessor::prepareAnalysis (int segmentSize)
{
    // The frames keep their duration at every rate: they grow with it.
    for (int mode = 2; mode >= 0; --mode)
        stftEngine.reserve (fftOrderForLatencyMode (mode, preparedSampleRate), segmentSize);
    stftEngine.prepare (fftOrderForLatencyMode (latencyMode.load(), preparedSampleRate), segmentSize);

    // The embedded network is loaded once per instance; a resource that is missing or fails
    // its checks leaves the classical engine in force. Loading allocates, so it never happens
    // in the re-preparation on the audio thread.
    if (! modelLoaded && ! preparingOnAudioThread)
    {
        int size = 0;
        if (const char* data = BinaryData::getNamedResource ("universal_aug_pnn", size); data != nullptr && size > 0)
            modelLoaded = noteSeparator.getNeuralDetector().loadModel (data, (size_t) size) == varelle::ModelLoader::Result::ok;
    }

    noteSeparator.prepare (preparedSampleRate, stftEngine.getFFTSize());
    installFrameCallbacks();
}

void VarelleProcessor::installFrameCallbacks()
{
    // The separator writes the whole spectrum of every channel it flags.
    stftEngine.callbacksFillFlaggedSpectra = true;
    // It also names the channels whose masks repeat an earlier one's instead of writing them.
    stftEngine.callbacksDeclareRepeats = true;
    stftEngine.frameCallback = [this] (const float* spectrum, int numBins, float* out, varelle::ChannelMask& mask)
    {
        noteSeparator.processFrame (spectrum, numBins, out, mask, stftEngine.spectrumSources.data());
        if (analysisObserver)
            analysisObserver (noteSeparator.currentFrame, describedFrameIndex(), noteSeparator.getLastEngineUsed());
    };
    stftEngine.stereoFrameCallback = [this] (const float* l, const float* r, int numBins,
                                             float* outL, float* outR, varelle::ChannelMask& mask)
    {
        noteSeparator.processStereoFrame (l, r, numBins, outL, outR, mask, stftEngine.spectrumSources.data());
        if (analysisObserver)
            analysisObserver (noteSeparator.currentFrame, describedFrameIndex(), noteSeparator.getLastEngineUsed());
    };
}

void VarelleProcessor::trackChordAndKey (int n)
{
    const auto& frame = noteSeparator.currentFrame;
    chordTracker.update (frame, inputLevel, n, chordDetector);

    if (autoKeyEnabled.load (std::memory_order_relaxed))
    {
        // The tracker counts the notes heard before the key's pull, so a wrong key cannot hide
        // the notes that would correct it.
        keyTracker.update (noteSeparator.heardFrame);
        const int root = keyTracker.trackedRoot(), quality = keyTracker.trackedQuality();
        // A dropped key is not published: the last published key stays on display, but pulls
        // no more.
        if (root >= 0 && root <= 11
            && (root != chordDetector.keyRoot.load (std::memory_order_relaxed)
                || quality != chordDetector.keyQuality.load (std::memory_order_relaxed)))
            setKey (root, quality);
        noteSeparator.setKeyStrength (keyTracker.biasStrength());
    }
    else
    {
        // A key set by hand pulls fully (and a missing key not at all).
        noteSeparator.setKeyStrength (1.0f);
    }

    if (blockObserver)
        blockObserver (chordTracker.currentChord, chordDetector.keyRoot.load(), chordDetector.keyQuality.load());
}

void VarelleProcessor::updateDetectionEngine()
{
    const int choice = detectionEngineParam != nullptr ? (int) detectionEngineParam->convertFrom0to1 (detectionEngineParam->getValue()) : 0;
    int effective = varelle::engineClassical;
    if (isNeuralUsable() && (choice == varelle::engineAuto || choice == varelle::engineNeural))
        effective = choice;

    if (effective != noteSeparator.engineSelect.load (std::memory_order_relaxed))
    {
        noteSeparator.engineSelect = effective;
        reportLatency (true);
    }
}

void VarelleProcessor::applyDetectionPreset()
{
    const int preset = detectionPresetParam != nullptr ? (int) detectionPresetParam->convertFrom0to1 (detectionPresetParam->getValue()) : 0;
    if (preset != appliedDetectionPreset)
    {
        noteSeparator.applyDetectionPreset (varelle::detectionPreset (preset));
        appliedDetectionPreset = preset;
    }
}

void VarelleProcessor::restartKeyDetection()
{
    keyDetectionRestartPending = true;
}

void VarelleProcessor::setKey (int root, int quality)
{
    chordDetector.keyRoot.store (root);
    chordDetector.keyQuality.store (quality);
    harmony.keyRoot.store (root);
    harmony.keyQuality.store (quality);
    noteSeparator.setKey (root, quality);
}
