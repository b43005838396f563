#include "VarelleProcessor.h"
#include "VarelleEditor.h"

#include "AnalysisRate.h"

#include <cmath>
#include <cstring>

namespace p = varelle::params;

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

    // Hosts may ask for the latency before the first preparation; answer with the default
    // frame's value rather than 0.
    setLatencySamples (currentLatency());
}

VarelleProcessor::~VarelleProcessor()
{
    cancelPendingUpdate();
}

//==============================================================================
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

    prepareAnalysis (n);

    varelle::StageSpec spec;
    spec.sampleRate = preparedSampleRate;
    spec.maxSegmentSize = n;
    spec.maxBlockSize = preparedBlockSize;
    spec.frameSize = stftEngine.getFFTSize();
    // The delay lines hold the largest latency any mode and engine can report at this rate.
    spec.largestLatency = latencyFor (1 << fftOrderForLatencyMode (0, preparedSampleRate), varelle::engineNeural, true);

    keyTracker.reset();
    if (autoKeyEnabled.load (std::memory_order_relaxed))
        noteSeparator.setKeyStrength (keyTracker.biasStrength());
    midiOutput.prepare (spec);
    analysisInput.prepare (spec);
    harmony.prepare (spec);
    harmonyBus.prepare (spec);
    keyRouter.prepare (spec);
    zoneMixer.prepare (spec);
    latencyLine.prepare (spec);
    outputStage.prepare (spec);
    for (auto& stem : stems)
        stem.setSize (captureStems ? 2 : 0, captureStems ? spec.maxBlockSize : 0, false, true, true);

    inputLevel = 0.0f;
    pieceInputPeak = 0.0f;
    isPrepared = true;
    reportLatency (false);
}

void VarelleProcessor::releaseResources()
{
    resetForRelease();
}

void VarelleProcessor::resetForRelease() noexcept
{
    // The stream has stopped: nothing of it may sound or count after the next preparation.
    // The transport watch alone stays, since the host's transport does not stop with the
    // stream; a start or locate afterwards is still told from a transport that played on.
    grid.reset();
    transportRestartPending = false;
    stftEngine.reset();
    noteSeparator.reset();
    latencyLine.reset();
    keyRouter.reset();
    zoneMixer.reset();
    harmony.reset();
    outputStage.reset();
    signalGuard.reset();
    chordTracker.reset();
    keyTracker.reset();
    midiOutput.reset();
    melodySelector.reset();
    inputLevel = 0.0f;
    pieceInputPeak = 0.0f;
}

void VarelleProcessor::resetForTransportRestart (bool nothingInFlight) noexcept
{
    // The audio in flight goes on: the frames' input ring and overlap-add sums, the spectra
    // waiting for the network's look-ahead, the latency line, the output stage's side line,
    // the zone effects' tails, the reverb and the harmony voices' lines. Only what was learnt
    // from earlier music starts over: the separator's history, the panner's positions, the
    // held chord, the sounding MIDI notes and the key histogram.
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
    keyRouter.reset();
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

void VarelleProcessor::restartEffectTails() noexcept
{
    // What the zone effects, the reverb, the voices and the note meters took in from input
    // beyond the ceiling would ring on for seconds, 60 dB above the music.
    zoneMixer.reset();
    harmony.reset();
    midiOutput.reset();
    inputLevel = 0.0f;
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
        varelle::SignalGuard::passThrough (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numInputChannels, total);
        midiOutput.endNotes (midi, 0);
        return;
    }

    // The window shows whether the key follows the music as soon as the host's block has run;
    // the trackers read it at the grid's points, after this.
    autoKeyEnabled.store (handles.raw (p::Param::autoKey) >= 0.5f, std::memory_order_relaxed);

    // A transport start or locate ends the piece in progress, so that the pieces after it do
    // not depend on what the host sent before; the analysis starts over at the new piece.
    if (const auto event = transportWatch.process (getPlayHead(), buffer, numInputChannels, getLatencySamples());
        event != varelle::TransportWatch::Event::none)
    {
        grid.restart();
        transportRestartPending = true;
        restartWithNothingInFlight = event == varelle::TransportWatch::Event::restartFromSilence;
    }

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

void VarelleProcessor::guardInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    // Before anything sees the input: NaN and infinities become silence, absurd levels are
    // limited, and the effect tails start afresh once those have passed through.
    signalGuard.guardInput (buffer.getArrayOfWritePointers(), numInputChannels, buffer.getNumSamples(),
                            getLatencySamples() + stftEngine.getFFTSize());
}

void VarelleProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The notes that sounded end with the bypass.
    midiOutput.endNotes (midi, 0);

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int numInputChannels = juce::jmin (getTotalNumInputChannels(), numChannels);
    for (int ch = 0; ch < numInputChannels; ++ch)
        varelle::SignalGuard::limit (buffer.getWritePointer (ch), n);
    if (numChannels <= 0)
        return;

    // The input delayed by the latency, from the line the processed blocks write as well. A
    // mono input feeds both sides; the second output channel may hold anything on entry.
    latencyLine.process (buffer.getWritePointer (0), numChannels >= 2 ? buffer.getWritePointer (1) : nullptr,
                         numInputChannels < 2, n);
}

void VarelleProcessor::finishPiece (int n, juce::MidiBuffer& midi, int offset)
{
    const auto relaxed = std::memory_order_relaxed;

    inputLevel = pieceInputPeak > inputLevel ? 0.5f * inputLevel + 0.5f * pieceInputPeak : inputLevel * 0.995f;
    pieceInputPeak = 0.0f;

    trackChordAndKey (n);

    if (latencyMode.load (relaxed) == 2)
        melodySelector.process (noteSeparator.currentFrame, melodySelection.load (relaxed));

    midiOutput.finishBlock (chordTracker.currentChord, chordDetector.keyRoot.load (relaxed),
                            chordDetector.keyQuality.load (relaxed), midi, offset);
    outputStage.finishBlock();
}

void VarelleProcessor::startPiece (int numOutputChannels)
{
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
        resetForTransportRestart (restartWithNothingInFlight);
    }

    piece.take (*this, numOutputChannels >= 2, snapshot.getInt (p::Param::stereoMode), snapshot.getBool (p::Param::panEnabled),
                snapshot.getBool (p::Param::zoneFxEnabled), snapshot.getBool (p::Param::flipLR));

    if (piece.panning)
        keyRouter.startPiece (snapshot.pannerSettings(), noteSeparator.currentFrame);

    if (piece.zoneStage)
        zoneMixer.startPiece (zones, transportWatch.getHostBpm());

    harmony.startBlock (noteSeparator.currentFrame, chordTracker.currentChord);

    outputStage.startBlock (snapshot.outputSettings());

    midiOutput.startBlock();
}

void VarelleProcessor::processSegment (juce::AudioBuffer<float>& buffer, int offset, int numInputChannels)
{
    const int n = buffer.getNumSamples();
    const int numOutputChannels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    const bool stereoOut = numOutputChannels >= 2;

    latencyLine.write (buffer.getReadPointer (0), buffer.getReadPointer (numInputChannels >= 2 ? 1 : 0), n);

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
    analysisInput.process (buffer, routing, stftEngine, keyRouter, n);
    harmonyBus.render (harmony, latencyLine, keyRouter.getLeftChannels() + varelle::kNumSeparatorChannels, n);

    buffer.clear();

    const bool panning = stereoOut && piece.panning;
    const bool zoneStageRuns = stereoOut && piece.zoneStage;
    if (zoneStageRuns)
        zoneMixer.clearBuses (n);
    const auto stemTaps = stemTapsFor (stereoOut, offset, n);

    keyRouter.process (buffer, routing, piece, stftEngine, zoneStageRuns ? &zoneMixer : nullptr, panning, stemTaps, n);
    if (zoneStageRuns)
        zoneMixer.process (buffer, piece, stemTaps, n);
    harmonyBus.mixInto (harmony, buffer, n);

    outputStage.process (buffer.getWritePointer (0), stereoOut ? buffer.getWritePointer (1) : nullptr, numOutputChannels, n,
                         latencyLine, routing == Routing::midSide ? analysisInput.getSide() : nullptr,
                         zoneStageRuns ? &zoneMixer.getSendBus() : nullptr, zoneMixer.getReverb());

    midiOutput.measure (keyRouter.getLeftChannels(), n);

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

varelle::StemTaps VarelleProcessor::stemTapsFor (bool stereoOut, int offset, int n) noexcept
{
    // The host block's stems, at this segment's place in it.
    if (! captureStems || ! stereoOut || stems[0].getNumSamples() < offset + n)
        return {};
    for (auto& stem : stems)
        stem.clear (offset, n);
    return { &stems, offset };
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VarelleProcessor();
}
