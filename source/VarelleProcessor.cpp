#include "VarelleProcessor.h"
#include "VarelleEditor.h"

#include "AnalysisRate.h"

#include <BinaryData.h>

#include <cmath>
#include <cstring>

namespace p = varelle::params;

namespace
{
/** Copies n samples, replacing NaN and infinities by silence so they cannot poison the analysis. */
inline void copyFinite (float* dst, const float* src, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::isfinite (src[i]) ? src[i] : 0.0f;
}
} // namespace

//==============================================================================
VarelleProcessor::VarelleProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, "Parameters", createParameterLayout())
{
    handles.bind (valueTreeState);
    detectionEngineParam = valueTreeState.getParameter (p::detectionEngine);
    detectionPresetParam = valueTreeState.getParameter (p::detectionPreset);

    reverb.setParameters (juce::Reverb::Parameters());
    reverb.setSampleRate (44100.0);

    // Hosts may ask for the latency before the first preparation; answer with the default
    // frame's value rather than 0.
    setLatencySamples (currentLatency());
}

VarelleProcessor::~VarelleProcessor()
{
    cancelPendingUpdate();
}

//==============================================================================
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
    noteSeparator.setLookaheadFrames ((latency - frameSize) / juce::jmax (1, frameSize / 4));
    outputStage.setDelay (latency);
    setLatencySamples (latency);
    if (notifyHost)
        triggerAsyncUpdate();
}

void VarelleProcessor::handleAsyncUpdate()
{
    updateHostDisplay (ChangeDetails().withLatencyChanged (true));
}

bool VarelleProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo())
        && out == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* VarelleProcessor::createEditor()
{
    return new VarelleEditor (*this);
}

//==============================================================================
void VarelleProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // Also runs on the audio thread after a latency-mode change. Everything below stays inside
    // capacity reserved by the first preparation with this block size, so that path allocates
    // nothing: every buffer is reserved for the largest frame and the FFT plans of all three
    // frame sizes exist from the start.
    preparedSampleRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    preparedBlockSize = juce::jmax (1, maximumBlockSize);
    // The pipeline works in segments of at most one piece of the grid, whatever the host's
    // blocks; a preparation on the message thread starts the grid afresh.
    const int n = varelle::BlockGrid::kSize;
    if (! preparingOnAudioThread)
    {
        grid.reset();
        transportRestartPending = false;
    }

    // Outside the rates the analysis is made for, the processor is a wire; everything is still
    // prepared (at the nearest supported frame sizes) so that every member stays valid.
    analysing = varelle::AnalysisRate::isSupported (preparedSampleRate);

    // The frames keep their duration at every rate: they grow with it.
    for (int mode = 2; mode >= 0; --mode)
        stftEngine.reserve (fftOrderForLatencyMode (mode, preparedSampleRate), n);
    stftEngine.prepare (fftOrderForLatencyMode (latencyMode.load(), preparedSampleRate), n);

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

    channelStorage.reserve ((size_t) (2 * kNumChannels * n));
    channelStorage.assign ((size_t) (2 * kNumChannels * n), 0.0f);
    for (int c = 0; c < kNumChannels; ++c)
    {
        channelOutputsLeft[(size_t) c] = channelStorage.data() + (size_t) c * (size_t) n;
        channelOutputsRight[(size_t) c] = channelStorage.data() + (size_t) (kNumChannels + c) * (size_t) n;
    }

    midScratch.assign ((size_t) n, 0.0f);
    sideScratch.assign ((size_t) n, 0.0f);

    keyTracker.reset();
    if (autoKeyEnabled.load (std::memory_order_relaxed))
        noteSeparator.setKeyStrength (keyTracker.biasStrength());
    midiOutput.reset();
    harmony.prepare (preparedSampleRate);
    harmonyLeft.assign ((size_t) n, 0.0f);
    harmonyRight.assign ((size_t) n, 0.0f);
    harmonyMid.assign ((size_t) n, 0.0f);

    for (auto& fx : zoneFx)
        fx.prepare (preparedSampleRate, n);
    for (auto& ramp : zoneVolumeRamps)
        ramp.prepare (preparedSampleRate);
    notePanner.prepare (preparedSampleRate);
    for (auto& zb : zoneBuffers)
        zb.setSize (2, n, false, true, true);
    reverbSendBuffer.setSize (2, n, false, true, true);
    reverb.setSampleRate (preparedSampleRate);

    // The dry and bypass lines hold the largest latency any mode and engine can report at
    // this rate.
    const int largestLatency = latencyFor (1 << fftOrderForLatencyMode (0, preparedSampleRate), varelle::engineNeural, true);
    outputStage.prepare (preparedSampleRate, stftEngine.getFFTSize(), n, largestLatency);
    for (auto& stem : stems)
        stem.setSize (captureStems ? 2 : 0, captureStems ? preparedBlockSize : 0, false, true, true);

    for (auto& line : bypassLines)
        line.assign ((size_t) (largestLatency + n), 0.0f);
    bypassWritePos = 0;

    inputLevel = 0.0f;
    pieceInputPeak = 0.0f;
    isPrepared = true;
    reportLatency (false);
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

void VarelleProcessor::releaseResources()
{
    grid.reset();
    transportRestartPending = false;
    stftEngine.reset();
    noteSeparator.reset();
    keyTracker.reset();
    harmony.reset();
    midiOutput.reset();
    for (auto& fx : zoneFx)
        fx.reset();
    reverb.reset();
}

//==============================================================================
void VarelleProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // No MIDI comes in; what goes out are the notes of the separated keys.
    midi.clear();
    const int total = buffer.getNumSamples();
    if (total <= 0 || buffer.getNumChannels() <= 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (! isPrepared)
    {
        buffer.clear();
        return;
    }

    const int numInputChannels = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    guardInput (buffer, numInputChannels);
    if (! analysing)
    {
        passInputThrough (buffer, numInputChannels);
        midiOutput.endNotes (midi, 0);
        return;
    }

    writeBypassLines (buffer, numInputChannels, total);

    // The window shows whether the key follows the music as soon as the host's block has run;
    // the trackers read it at the grid's points, after this.
    autoKeyEnabled.store (handles.raw (p::Param::autoKey) >= 0.5f, std::memory_order_relaxed);

    // A transport start or locate ends the piece in progress, so that the pieces after it do
    // not depend on what the host sent before; the analysis starts over at the new piece.
    if (handleTransport (total))
    {
        grid.restart();
        transportRestartPending = true;
        restartWithNothingInFlight = silentInputSamples >= getLatencySamples();
    }
    countSilentInput (buffer, numInputChannels, total);

    // A new frame size starts from silence with this block, and so does the grid.
    if (latencyChangePending.load())
        grid.restart();

    // Back to automatic detection: the key and its tracker start afresh with this block (the
    // window hides the key until then), not only at the next grid point.
    if (keyDetectionRestartPending.exchange (false, std::memory_order_relaxed))
    {
        keyTracker.reset();
        setKey (-1, chordDetector.keyQuality.load (std::memory_order_relaxed));
    }

    // The once-per-block work runs at the grid's points, everything else in segments between
    // them (a host block that ends inside a piece cuts it further).
    const int numOutputChannels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    grid.process (
        total,
        [&] (int offset, int finishedLength)
        {
            if (finishedLength > 0)
                finishPiece (finishedLength, midi, offset);
            startPiece (numOutputChannels);
            // Notes that the switch, a transport restart or a new latency mode ended get their
            // note-offs here, at the piece's first sample.
            midiOutput.sendPendingNoteOffs (midi, offset);
        },
        [&] (int offset, int count)
        {
            juce::AudioBuffer<float> segment (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, count);
            processSegment (segment, offset, numInputChannels);
        });

    displayState.publish (*this);
}

void VarelleProcessor::finishPiece (int n, juce::MidiBuffer& midi, int offset)
{
    const auto relaxed = std::memory_order_relaxed;

    inputLevel = pieceInputPeak > inputLevel ? 0.5f * inputLevel + 0.5f * pieceInputPeak : inputLevel * 0.995f;
    pieceInputPeak = 0.0f;

    trackChordAndKey (n);

    if (latencyMode.load (relaxed) == 2)
        chooseMelodyNote();

    midiOutput.finishBlock (chordTracker.currentChord, chordDetector.keyRoot.load (relaxed),
                            chordDetector.keyQuality.load (relaxed), midi, offset);
    outputStage.finishBlock();
}

void VarelleProcessor::startPiece (int numOutputChannels)
{
    const auto relaxed = std::memory_order_relaxed;

    updateDetectionEngine();
    applyDetectionPreset();

    if (latencyChangePending.exchange (false))
    {
        preparingOnAudioThread = true;
        prepareToPlay (preparedSampleRate, preparedBlockSize);
        preparingOnAudioThread = false;
        reportLatency (true);
    }

    takeParameterSnapshot();

    if (transportRestartPending)
    {
        transportRestartPending = false;
        resetAnalysisHistory (restartWithNothingInFlight);
    }

    takePieceSettings (numOutputChannels);

    if (piece.panning)
    {
        const auto settings = snapshot.pannerSettings();
        notePanner.computeTargets (settings, noteSeparator.currentFrame);
        panGlide = varelle::NotePanner::glideCoefficient (settings);
    }

    if (piece.zoneStage)
    {
        const float bpm = hostBpm.load (relaxed);
        for (int z = 0; z < p::kNumZones; ++z)
            zoneFx[(size_t) z].updateFromParams (zones[(size_t) z], bpm);
    }

    harmony.startBlock (noteSeparator.currentFrame, chordTracker.currentChord);

    outputStage.startBlock (snapshot.outputSettings());

    midiOutput.startBlock();
}

void VarelleProcessor::takePieceSettings (int numOutputChannels) noexcept
{
    // Everything the segments of a piece read, taken once, so that every segment reads the
    // same whatever the message thread writes meanwhile.
    const auto relaxed = std::memory_order_relaxed;
    const bool stereoOut = numOutputChannels >= 2;
    piece.stereoMode = snapshot.getInt (p::Param::stereoMode);
    piece.panning = stereoOut && snapshot.getBool (p::Param::panEnabled);
    piece.zoneStage = stereoOut && zoneFxEnabled.load (relaxed);
    piece.flip = snapshot.getBool (p::Param::flipLR);
    piece.panSide = panSide.load (relaxed);

    bool anySolo = false;
    for (const auto& s : noteSoloed)
        anySolo = anySolo || s.load (relaxed);
    for (int c = 0; c < varelle::kNumSeparatorChannels; ++c)
        piece.skipped[(size_t) c] = anySolo ? ! noteSoloed[(size_t) c].load (relaxed) : noteMuted[(size_t) c].load (relaxed);

    bool anyZoneSolo = false;
    for (const auto& s : zoneSoloed)
        anyZoneSolo = anyZoneSolo || s.load (relaxed);
    for (int z = 0; z < p::kNumZones; ++z)
    {
        const auto& zone = zones[(size_t) z];
        piece.zoneLow[z] = zone.lowNote.load (relaxed);
        piece.zoneHigh[z] = zone.highNote.load (relaxed);
        piece.zoneHeard[(size_t) z] = ! anyZoneSolo || zoneSoloed[(size_t) z].load (relaxed);
        piece.zoneGain[z] = std::pow (10.0f, zone.volume.load (relaxed) / 20.0f);
        piece.zoneBalance[z] = zone.balance.load (relaxed);
    }
}

void VarelleProcessor::processSegment (juce::AudioBuffer<float>& buffer, int offset, int numInputChannels)
{
    const int n = buffer.getNumSamples();
    const int numOutputChannels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    outputStage.writeDry (buffer.getReadPointer (0), buffer.getReadPointer (numInputChannels >= 2 ? 1 : 0), n);

    {
        const float* in = buffer.getReadPointer (0);
        float peak = pieceInputPeak;
        for (int i = 0; i < n; ++i)
            if (std::isfinite (in[i]))
                peak = juce::jmax (peak, std::abs (in[i]));
        pieceInputPeak = peak;
    }

    const Routing routing = numInputChannels < 2 ? Routing::mono
                          : (piece.stereoMode == 1 ? Routing::dual : Routing::midSide);
    runAnalysis (buffer, routing, n);
    renderHarmony (n);

    buffer.clear();

    const bool stereoOut = numOutputChannels >= 2;
    const bool panning = stereoOut && piece.panning;
    const bool zoneStageRuns = stereoOut && piece.zoneStage;
    if (zoneStageRuns)
    {
        for (auto& zb : zoneBuffers)
            zb.clear (0, n);
        reverbSendBuffer.clear (0, n);
    }

    // Stems: the host block's, at this segment's place in it.
    capturingStems = captureStems && stereoOut && stems[0].getNumSamples() >= offset + n;
    stemOffset = offset;
    if (capturingStems)
        for (auto& stem : stems)
            stem.clear (offset, n);

    sumChannels (buffer, routing, zoneStageRuns, panning, n);

    if (zoneStageRuns)
        runZoneStage (buffer, n);

    mixHarmony (buffer, n);

    outputStage.process (buffer.getWritePointer (0), stereoOut ? buffer.getWritePointer (1) : nullptr, numOutputChannels, n,
                         routing == Routing::midSide ? sideScratch.data() : nullptr, zoneStageRuns ? &reverbSendBuffer : nullptr,
                         reverb);

    midiOutput.measure (channelOutputsLeft.data(), n);

    if (numInputChannels >= 2 && stereoOut && piece.flip)
    {
        float* l = buffer.getWritePointer (0);
        float* r = buffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
            std::swap (l[i], r[i]);
    }

    if (stereoOut)
        outputStage.measureOutput (buffer.getReadPointer (0), buffer.getReadPointer (1), n);

    if (signalGuard.absurdInputHasPassed (n))
        restartEffectTails();
}

void VarelleProcessor::renderHarmony (int n) noexcept
{
    // The voices are made from the input's mid delayed by the latency, so that they sound
    // together with the processed signal they join (NaN and infinities read as silence). With
    // the voices off the engine only clears its bus and reads no source.
    if (harmony.isEnabled())
        outputStage.readDelayedMid (harmonyMid.data(), n);
    harmony.renderSamples (harmonyMid.data(), channelOutputsLeft.data() + varelle::kNumSeparatorChannels, n,
                           harmonyLeft.data(), harmonyRight.data());
}

void VarelleProcessor::mixHarmony (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    // The voices join the wet signal, so wet/dry, master pan, filters and gain apply to them;
    // solo leaves them alone in the output.
    if (! harmony.isEnabled())
        return;

    const bool solo = harmony.isSolo();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* bus = ch == 0 ? harmonyLeft.data() : harmonyRight.data();
        if (solo)
            buffer.copyFrom (ch, 0, bus, n);
        else
            buffer.addFrom (ch, 0, bus, n);
    }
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

bool VarelleProcessor::handleTransport (int numSamples)
{
    auto* head = getPlayHead();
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

void VarelleProcessor::resetAnalysisHistory (bool nothingInFlight)
{
    // The input ring and overlap-add sums of the frames, the spectra waiting for the network's
    // look-ahead, the dry and side delays, the zone effects, the reverb and the harmony voices'
    // lines all hold audio that is on its way out; they go on. Only what was learnt from
    // earlier music starts over.
    if (nothingInFlight)
    {
        stftEngine.reset();
        noteSeparator.reset();
        inputLevel = 0.0f;
    }
    else
    {
        noteSeparator.restartAnalysis();
    }
    notePanner.reset();
    chordTracker.reset();
    midiOutput.reset();
    // The histogram starts again; the published key stays on display until a new one wins,
    // but pulls no more.
    if (autoKeyEnabled.load (std::memory_order_relaxed))
    {
        keyTracker.reset();
        noteSeparator.setKeyStrength (keyTracker.biasStrength());
    }
}

void VarelleProcessor::countSilentInput (const juce::AudioBuffer<float>& buffer, int numInputChannels, int n) noexcept
{
    // The run of exact zeros at the end of the input so far, over every input channel.
    int trailing = n;
    for (int ch = 0; ch < numInputChannels; ++ch)
    {
        const float* in = buffer.getReadPointer (ch);
        int zeros = 0;
        while (zeros < trailing && in[n - 1 - zeros] == 0.0f)
            ++zeros;
        trailing = zeros;
    }
    silentInputSamples = trailing == n ? std::min<juce::int64> (silentInputSamples + n, juce::int64 (1) << 40) : trailing;
}

void VarelleProcessor::chooseMelodyNote()
{
    // MELODY mode follows one key: the highest, the lowest or the most confident one.
    const auto& frame = noteSeparator.currentFrame;
    const int selection = melodySelection.load (std::memory_order_relaxed);
    int chosen = -1;
    for (int key = 0; key < varelle::kNumKeys; ++key)
    {
        if (! frame.notes[key].active)
            continue;
        if (chosen < 0 || selection == 0
            || (selection == 2 && frame.notes[key].confidence > frame.notes[chosen].confidence))
            chosen = key;
        if (selection == 1)
            break;
    }
    melodyNote.store (chosen, std::memory_order_relaxed);
}

void VarelleProcessor::writeBypassLines (const juce::AudioBuffer<float>& buffer, int numInputChannels, int numSamples) noexcept
{
    const int length = (int) bypassLines[0].size();
    if (length == 0)
        return;

    const float* inL = buffer.getReadPointer (0);
    const float* inR = numInputChannels >= 2 ? buffer.getReadPointer (1) : inL;
    int d = bypassWritePos;
    for (int i = 0; i < numSamples; ++i)
    {
        bypassLines[0][(size_t) d] = inL[i];
        bypassLines[1][(size_t) d] = inR[i];
        d = (d + 1) % length;
    }
    bypassWritePos = d;
}

void VarelleProcessor::passInputThrough (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    // A wire, except that NaN and infinities become silence as everywhere else; a mono input
    // feeds both outputs (the second channel may hold anything on entry).
    const int n = buffer.getNumSamples();
    float* ch0 = buffer.getWritePointer (0);
    for (int i = 0; i < n; ++i)
        ch0[i] = std::isfinite (ch0[i]) ? ch0[i] : 0.0f;
    if (buffer.getNumChannels() < 2)
        return;
    float* ch1 = buffer.getWritePointer (1);
    if (numInputChannels < 2)
        std::copy (ch0, ch0 + n, ch1);
    else
        for (int i = 0; i < n; ++i)
            ch1[i] = std::isfinite (ch1[i]) ? ch1[i] : 0.0f;
}

void VarelleProcessor::guardInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    // Before anything sees the input: NaN and infinities become silence, absurd levels are
    // limited, and the effect tails start afresh once those have passed through.
    signalGuard.guardInput (buffer.getArrayOfWritePointers(), numInputChannels, buffer.getNumSamples(),
                            getLatencySamples() + stftEngine.getFFTSize());
}

void VarelleProcessor::restartEffectTails() noexcept
{
    // What the zone effects, the reverb, the voices and the note meters took in from input
    // beyond the ceiling would ring on for seconds, 60 dB above the music.
    for (auto& fx : zoneFx)
        fx.reset();
    reverb.reset();
    harmony.reset();
    midiOutput.reset();
    inputLevel = 0.0f;
}

void VarelleProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The notes that sounded end with the bypass.
    midiOutput.endNotes (midi, 0);

    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels()); ++ch)
        varelle::SignalGuard::limit (buffer.getWritePointer (ch), n);
    const int length = (int) bypassLines[0].size();
    const int latency = getLatencySamples();
    // A mono input feeds both lines; the second output channel may hold anything on entry.
    const int numChannels = buffer.getNumChannels();
    const bool monoInput = juce::jmin (getTotalNumInputChannels(), numChannels) < 2;
    if (n > 0 && latency <= 0 && monoInput && numChannels >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);   // no delay: the input on both sides
    if (n <= 0 || numChannels <= 0 || latency <= 0 || length <= latency)
        return;

    float* ch0 = buffer.getWritePointer (0);
    float* ch1 = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    int d = bypassWritePos;
    for (int i = 0; i < n; ++i)
    {
        const int readPos = (d - latency + length) % length;
        const float in0 = ch0[i];
        const float in1 = ch1 != nullptr && ! monoInput ? ch1[i] : in0;

        ch0[i] = bypassLines[0][(size_t) readPos];
        if (ch1 != nullptr)
            ch1[i] = bypassLines[1][(size_t) readPos];

        bypassLines[0][(size_t) d] = in0;
        bypassLines[1][(size_t) d] = in1;
        d = (d + 1) % length;
    }
    bypassWritePos = d;
}

//==============================================================================
void VarelleProcessor::runAnalysis (juce::AudioBuffer<float>& buffer, Routing routing, int n)
{
    const float* inL = buffer.getReadPointer (0);

    switch (routing)
    {
        case Routing::dual:
        {
            const float* inR = buffer.getReadPointer (1);
            copyFinite (midScratch.data(), inL, n);
            copyFinite (sideScratch.data(), inR, n);
            stftEngine.processBlockStereo (midScratch.data(), sideScratch.data(),
                                           channelOutputsLeft.data(), channelOutputsRight.data(), n);
            break;
        }
        case Routing::midSide:
        {
            const float* inR = buffer.getReadPointer (1);
            for (int i = 0; i < n; ++i)
            {
                const float l = std::isfinite (inL[i]) ? inL[i] : 0.0f;
                const float r = std::isfinite (inR[i]) ? inR[i] : 0.0f;
                midScratch[(size_t) i] = 0.5f * (l + r);
                sideScratch[(size_t) i] = 0.5f * (l - r);
            }
            stftEngine.processBlock (midScratch.data(), channelOutputsLeft.data(), n);
            break;
        }
        case Routing::mono:
        default:
            copyFinite (midScratch.data(), inL, n);
            stftEngine.processBlock (midScratch.data(), channelOutputsLeft.data(), n);
            break;
    }
}

void VarelleProcessor::sumChannels (juce::AudioBuffer<float>& buffer, Routing routing, bool zoneStageRuns, bool panning, int n)
{
    const int* zoneLow = piece.zoneLow;
    const int* zoneHigh = piece.zoneHigh;
    const bool monoOutput = buffer.getNumChannels() < 2;

    // A channel whose block the STFT engine produced as a copy of a lower channel's (most keys
    // that have not sounded since the masks started over carry the same signal) joins that
    // channel's shared mix for its destination: the gains add up and the signal is mixed once.
    // The engine answers for the segment as a whole, so where a host block cuts a piece this
    // choice, and with it the rounding of the sum, can differ in the last bit of a float.
    struct SharedMix
    {
        int source;
        float* left;
        float* right;
        varelle::NotePanner::ChannelGains gains;
    };
    std::array<SharedMix, varelle::kNumSeparatorChannels> sharedMixes;
    int numSharedMixes = 0;

    for (int c = 0; c < varelle::kNumSeparatorChannels; ++c)
    {
        if (piece.skipped[(size_t) c])
            continue;

        float* left = nullptr;
        float* right = nullptr;

        if (zoneStageRuns)
        {
            const int z = zoneForChannel (c, zoneLow, zoneHigh);
            if (z >= 0)
            {
                left = zoneBuffers[(size_t) z].getWritePointer (0);
                right = zoneBuffers[(size_t) z].getWritePointer (1);
            }
        }

        if (left == nullptr && capturingStems)
        {
            // Stems: without the zone stage the keys still split by the zone ranges.
            int stem = kNumStems - 1;
            if (! zoneStageRuns)
                if (const int z = zoneForChannel (c, zoneLow, zoneHigh); z >= 0)
                    stem = z;
            left = stems[(size_t) stem].getWritePointer (0, stemOffset);
            right = stems[(size_t) stem].getWritePointer (1, stemOffset);
        }

        if (left == nullptr)
        {
            left = buffer.getWritePointer (0);
            right = monoOutput ? nullptr : buffer.getWritePointer (1);
        }

        const bool pan = panning && c < varelle::kNumKeys && right != nullptr;
        varelle::NotePanner::ChannelGains gains;
        if (const int source = stftEngine.getBlockOutputSource (c); source >= 0 && fixedChannelGains (c, routing, pan, gains))
        {
            int m = 0;
            while (m < numSharedMixes && ! (sharedMixes[(size_t) m].source == source && sharedMixes[(size_t) m].left == left))
                ++m;
            if (m == numSharedMixes)
                sharedMixes[(size_t) numSharedMixes++] = { source, left, right, {} };
            sharedMixes[(size_t) m].gains.add (gains);
            continue;
        }

        addChannel (left, right, c, routing, pan, panGlide, n);
    }

    for (int m = 0; m < numSharedMixes; ++m)
    {
        const auto& mix = sharedMixes[(size_t) m];
        mix.gains.apply (channelOutputsLeft[(size_t) mix.source],
                         routing == Routing::dual ? channelOutputsRight[(size_t) mix.source] : nullptr,
                         mix.left, mix.right, n);
    }

    if (capturingStems)
        for (int stem = zoneStageRuns ? kNumStems - 1 : 0; stem < kNumStems; ++stem)
            for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
                buffer.addFrom (ch, 0, stems[(size_t) stem], ch, stemOffset, n);
}

int VarelleProcessor::zoneForChannel (int channel, const int* lowNotes, const int* highNotes) noexcept
{
    // Channel 88 carries no key and always goes to the main output.
    if (channel < 0 || channel >= varelle::kNumKeys)
        return -1;

    const int note = varelle::noteOfKey (channel);
    for (int z = 0; z < varelle::params::kNumZones; ++z)
        if (lowNotes[z] <= note && note <= highNotes[z])
            return z;
    return -1;
}

bool VarelleProcessor::fixedChannelGains (int c, Routing routing, bool pan, varelle::NotePanner::ChannelGains& gains) noexcept
{
    const bool dual = routing == Routing::dual;
    if (pan)
        return notePanner.fixedGains (c, dual, piece.panSide, panGlide, gains);

    // Unpanned: the dual form's left and right to their own sides, otherwise the one signal to both.
    gains = dual ? varelle::NotePanner::ChannelGains { { 1.0f, 0.0f }, { 0.0f, 1.0f } }
                 : varelle::NotePanner::ChannelGains { { 1.0f, 1.0f }, { 0.0f, 0.0f } };
    return true;
}

void VarelleProcessor::addChannel (float* left, float* right, int c, Routing routing, bool pan, float glide, int n) noexcept
{
    const float* l = channelOutputsLeft[(size_t) c];
    const float* r = routing == Routing::dual ? channelOutputsRight[(size_t) c] : nullptr;

    if (pan)
    {
        notePanner.addChannel (c, l, r, piece.panSide, glide, left, right, n);
        return;
    }

    juce::FloatVectorOperations::add (left, l, n);
    if (right != nullptr)
        juce::FloatVectorOperations::add (right, r != nullptr ? r : l, n);
}

void VarelleProcessor::runZoneStage (juce::AudioBuffer<float>& buffer, int n)
{
    float* outL = buffer.getWritePointer (0);
    float* outR = buffer.getWritePointer (1);

    for (int z = 0; z < p::kNumZones; ++z)
    {
        // Every zone's chain runs (its delay tail goes on) even while another zone is soloed.
        zoneFx[(size_t) z].process (zoneBuffers[(size_t) z], reverbSendBuffer, n);
        auto& volume = zoneVolumeRamps[(size_t) z];
        volume.setTarget (piece.zoneGain[z]);
        if (! piece.zoneHeard[(size_t) z])
        {
            volume.skip (n);
            continue;
        }

        const float gain = volume.getTarget();
        const bool ramping = volume.isRamping();
        const float b = piece.zoneBalance[z];
        const float angle = b * juce::MathConstants<float>::halfPi;
        const float cosB = std::cos (angle), sinB = std::sin (angle);

        // Cross-fed law: at the centre each side keeps cos(pi/4) of its own signal and takes
        // 1 - sin(pi/4) of the other, so a zone's image is narrowed, not passed at full width.
        const float* zl = zoneBuffers[(size_t) z].getReadPointer (0);
        const float* zr = zoneBuffers[(size_t) z].getReadPointer (1);
        float* destL = outL;
        float* destR = outR;
        if (capturingStems)
        {
            destL = stems[(size_t) z].getWritePointer (0, stemOffset);
            destR = stems[(size_t) z].getWritePointer (1, stemOffset);
        }
        for (int i = 0; i < n; ++i)
        {
            const float g = ramping ? volume.next() : gain;
            destL[i] += g * (cosB * zl[i] + (1.0f - sinB) * zr[i]);
            destR[i] += g * (sinB * zr[i] + (1.0f - cosB) * zl[i]);
        }
        if (capturingStems)
        {
            buffer.addFrom (0, 0, stems[(size_t) z], 0, stemOffset, n);
            buffer.addFrom (1, 0, stems[(size_t) z], 1, stemOffset, n);
        }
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

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VarelleProcessor();
}
