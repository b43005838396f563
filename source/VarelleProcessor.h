#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "AnalysisInput.h"
#include "BlockGrid.h"
#include "ChordDetector.h"
#include "ChordTracker.h"
#include "DisplayState.h"
#include "HarmonyBus.h"
#include "HarmonyEngine.h"
#include "KeyTracker.h"
#include "KeyRouter.h"
#include "LatencyLine.h"
#include "MelodySelector.h"
#include "MidiNoteOutput.h"
#include "NoteSeparator.h"
#include "OutputStage.h"
#include "PieceSettings.h"
#include "PresetLibrary.h"
#include "STFTEngine.h"
#include "SignalGuard.h"
#include "StageSpec.h"
#include "StemTaps.h"
#include "TransportWatch.h"
#include "VarelleParameters.h"
#include "VarelleSettings.h"
#include "VarelleState.h"
#include "ZoneMixer.h"
#include "ZoneParams.h"

#include <array>
#include <functional>
#include <atomic>
#include <vector>

/** The ORVEX audio processor: owns all analysis and processing and runs the block pipeline.

    Threads: the host's audio thread runs processBlock / processBlockBypassed (and the deferred
    re-preparation after a latency-mode change); the message thread runs construction, state,
    presets and the editor. Every setting the message thread may write while audio runs is an
    atomic read once per block; nothing on the audio thread locks or allocates. */
class VarelleProcessor : public juce::AudioProcessor,
                         public VarelleSettings,
                         private juce::AsyncUpdater
{
public:
    static constexpr int kNumChannels = varelle::STFTEngine::kNumChannels;

    VarelleProcessor();
    ~VarelleProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "Varelle"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override { state.save (destData); }
    void setStateInformation (const void* data, int sizeInBytes) override { state.restore (data, sizeInBytes); }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The one way code writes a parameter: plain value, normalised with the parameter's own
        range (which also limits it), set, then host and listeners notified. Unknown IDs are
        ignored. */
    void setParameterPlain (const juce::String& parameterID, float plainValue);

    /** Sets the musical key everywhere it is consumed. root: pitch class 0 .. 11 or -1 for
        none; quality: 0 major, 1 minor. */
    void setKey (int root, int quality);

    //==============================================================================
    /** The saved state (hosts, preset files, A/B slots) and the presets. Message thread only. */
    VarelleState state { *this };
    PresetLibrary presets { *this };

    // The processor's own preset operations, handed to the library (see PresetLibrary).
    juce::File getPresetsDirectory() const { return presets.getFolder(); }
    juce::StringArray getPresetList() const { return presets.getNames(); }
    void savePreset (const juce::String& name) { presets.save (name); }
    void installFactoryPresets() { presets.installFactoryPresets(); }
    juce::String getCurrentPresetName() const { return currentPresetName.get(); }

    /** Every parameter but "auto_key" and the non-parameter settings back to their defaults,
        the per-block copies too. */
    void resetToDefaults();

    /** The window recomputes the zone ranges from the per-block copies of the split notes and
        the octave offset; after a restore these take the parameters' values at once, before the
        audio thread has run a block. */
    void refreshSplitNoteCopies() noexcept;

    //==============================================================================
    // What the window uses besides the parameter tree and the VarelleSettings base, all on
    // the message thread.

    /** setParameterPlain as one user gesture, so that hosts record it as automation. */
    void setParameterPlainAsGesture (const juce::String& parameterID, float plainValue);

    /** Back to automatic key detection from a fixed key: at its next block the audio thread
        clears the key (root -1 in every copy, qualities kept) and starts the detector afresh.
        Nothing changes on the calling thread, so no block sees a key half cleared. */
    void restartKeyDetection();

    //==============================================================================
    /** Reported latency: one frame, plus five hops when the neural engine may run. */
    static int latencyFor (int fftSize, int detectionEngineChoice, bool modelLoaded) noexcept;

    /** FFT order of a latency mode: 1 "LIVE" 1024, 2 "MELODY" 512, anything else "STUDIO" 4096
        at 44.1 and 48 kHz; at other rates the frames keep their duration (AnalysisRate): twice
        as long at 88.2 and 96 kHz, four times at 176.4 and 192 kHz, half at 22.05 and 24 kHz. */
    static int fftOrderForLatencyMode (int mode, double sampleRate = 44100.0) noexcept;

    /** False after a preparation at a rate outside 22.05 to 192 kHz: the processor then passes
        its input through unchanged, with no latency and no notes. */
    bool isAnalysing() const noexcept { return analysing; }

    int getFFTSize() const noexcept { return stftEngine.getFFTSize(); }
    bool isModelLoaded() const noexcept { return modelLoaded; }

    /** A model is loaded and can run at the current frame size. */
    bool isNeuralUsable() const noexcept;
    int getEffectiveEngine() const noexcept { return noteSeparator.engineSelect.load(); }

    //==============================================================================
    juce::AudioProcessorValueTreeState valueTreeState;

    /** The host's tempo as last reported (120 until one is): what zone delays sync to. */
    float getHostBpm() const noexcept { return transportWatch.getHostBpm(); }

    /** MELODY mode's key (0 .. 87) as last chosen, -1 for none. */
    int getMelodyNote() const noexcept { return melodySelector.getNote(); }

    /** The per-frame analysis: the current frame's notes, the detection engine in effect, the
        key's pull, the network. */
    varelle::NoteSeparator& getNoteSeparator() noexcept { return noteSeparator; }
    const varelle::NoteSeparator& getNoteSeparator() const noexcept { return noteSeparator; }

    /** The current key, the one the window displays and the state saves (set it with setKey):
        root pitch class 0 .. 11 or -1 for none; quality 0 major, 1 minor. */
    int getKeyRoot() const noexcept { return chordDetector.keyRoot.load(); }
    int getKeyQuality() const noexcept { return chordDetector.keyQuality.load(); }

    /** Offline tools (reports) may watch every analysis frame: called on the audio thread
        after each frame's analysis with the index (since the last reset) of the frame its notes
        describe, describedFrameIndex(). Leave unset in real-time use. */
    using AnalysisObserver = std::function<void (const varelle::SeparationFrame&, int frameIndex, int engine)>;
    void setAnalysisObserver (AnalysisObserver observer) { analysisObserver = std::move (observer); }

    /** The index of the frame the latest notes describe: the newest frame, less the separator's
        look-ahead. Frame f starts at input sample f x hop. */
    int describedFrameIndex() const noexcept { return stftEngine.getFrameCount() - noteSeparator.getLookaheadFrames(); }

    /** Offline tools may also watch every block's chord and key (after the trackers ran). */
    using BlockObserver = std::function<void (const varelle::ChordResult& chord, int keyRoot, int keyQuality)>;
    void setBlockObserver (BlockObserver observer) { blockObserver = std::move (observer); }

    /** The output's stereo balance meter, -1 (all left) .. 1 (all right). */
    float getStereoBalance() const noexcept { return outputStage.stereoBalanceMeter.load (std::memory_order_relaxed); }

    /** The output high-pass corner; at 25 Hz and below the output is not filtered. */
    void setOutputHighPassHz (float hz) noexcept { outputStage.outputHighPassHz.store (hz, std::memory_order_relaxed); }

    // Musical context: the automatically detected key, and the held chord.
    const varelle::KeyTracker& getKeyTracker() const noexcept { return keyTracker; }
    const varelle::ChordResult& getCurrentChord() const noexcept { return chordTracker.currentChord; }

    /** Offline tools (stems): set before preparation to keep, every block, the LOW, MID and
        HIGH zone buses as they are mixed in (after their effect chains, before the output
        stage) and the rest of the main output, aligned with the block's output. Without the
        zone stage the keys still split by the zone ranges. */
    static constexpr int kNumStems = varelle::StemTaps::kNumStems;
    void setCaptureStems (bool shouldCapture) noexcept { captureStems = shouldCapture; }
    const varelle::StemTaps::Buffers& getStems() const noexcept { return stems; }

    /** The harmony voices (added to the wet signal before the output stage) and the MIDI note
        output: the window keeps their controls hidden; tools and tests set them here. */
    varelle::HarmonyEngine& getHarmony() noexcept { return harmony; }
    varelle::MidiNoteOutput& getMidiOutput() noexcept { return midiOutput; }

    /** Per-block copies of the global parameters, one per varelle::params::Param, as the
        processing reads them: a toggle 0 or 1, a choice or integer truncated. The audio thread
        takes them at every grid point; the stages read them for the piece, the window for the
        split notes and the octave offset, and the window also writes a few at once so that
        its display follows a click before the next block. */
    struct ParameterSnapshot
    {
        using Param = varelle::params::Param;

        /** Every copy at its parameter's default. */
        ParameterSnapshot() noexcept;

        bool getBool (Param which) const noexcept { return get (which) >= 0.5f; }
        int getInt (Param which) const noexcept { return (int) get (which); }
        float getFloat (Param which) const noexcept { return get (which); }

        /** Stores a plain value of the parameter as the processing reads it. */
        void set (Param which, float plainValue) noexcept;

        /** The panner's and the output stage's settings for a piece. */
        varelle::NotePanner::Settings pannerSettings() const noexcept;
        varelle::OutputStage::Settings outputSettings() const noexcept;

    private:
        float get (Param which) const noexcept { return values[(size_t) which].load (std::memory_order_relaxed); }

        std::array<std::atomic<float>, varelle::params::kNumGlobalParameters> values;
    };
    ParameterSnapshot snapshot;

    /** True from restartKeyDetection until the audio thread has taken the request. */
    bool isKeyDetectionRestartPending() const noexcept { return keyDetectionRestartPending.load(); }

    /** What the window shows of each block's analysis and settings, published at its end. */
    DisplayState& getDisplayState() noexcept { return displayState; }

    double getPreparedSampleRate() const noexcept { return preparedSampleRate; }
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

private:
    // Per-frame analysis and key masks.
    varelle::NoteSeparator noteSeparator;

    // Names the held chord for the note-aware features; its key pair is the current key.
    varelle::ChordDetector chordDetector;

    // The automatically detected key.
    varelle::KeyTracker keyTracker;

    varelle::HarmonyEngine harmony;
    varelle::MidiNoteOutput midiOutput;

    AnalysisObserver analysisObserver;
    BlockObserver blockObserver;

    bool captureStems = false;
    varelle::StemTaps::Buffers stems;

    int appliedDetectionPreset = 0;

    // Set by restartKeyDetection; the audio thread clears the key and its tracker at its next block.
    std::atomic<bool> keyDetectionRestartPending { false };

    DisplayState displayState;

    /** The raw plain values of the parameters, as the value tree state keeps them. */
    struct ParameterHandles
    {
        void bind (juce::AudioProcessorValueTreeState& state);

        /** A global parameter's raw plain value. */
        float raw (varelle::params::Param which) const noexcept { return global[(size_t) which]->load (std::memory_order_relaxed); }

        std::array<std::atomic<float>*, varelle::params::kNumGlobalParameters> global {};
        std::atomic<float>* zone[varelle::params::kNumZones][varelle::params::kNumZoneParams] {};
    };

    using Routing = varelle::KeyRouter::Routing;

    void handleAsyncUpdate() override;
    /** The once-per-block work at a point of the grid: the piece that ended there (its length,
        MIDI notes at offset in the host block) and the piece that starts. */
    void finishPiece (int length, juce::MidiBuffer& midi, int offset);
    void startPiece (int numOutputChannels);
    /** The sample-by-sample work on a segment of a piece (offset: its start in the host block). */
    void processSegment (juce::AudioBuffer<float>& segment, int offset, int numInputChannels);
    void updateDetectionEngine();
    void applyDetectionPreset();
    void takeParameterSnapshot();
    /** Everything restarts, as in a new instance (the host stopped the stream). */
    void resetForRelease() noexcept;
    /** After a start or locate: the analysis starts over; the audio in flight stays, unless
        the input has been silent for longer than the latency (then nothing is in flight and
        the frames start over too, as in a new instance). */
    void resetForTransportRestart (bool nothingInFlight) noexcept;
    /** The absurd input has passed: what took it in stops ringing. */
    void restartEffectTails() noexcept;
    void trackChordAndKey (int numSamples);
    void guardInput (juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept;
    /** The stems of a segment at offset in the host block; none when not capturing. */
    varelle::StemTaps stemTapsFor (bool stereoOut, int offset, int numSamples) noexcept;
    /** The frames, the network (loaded once) and the separator for the rate and the latency
        mode, in segments of up to segmentSize samples. */
    void prepareAnalysis (int segmentSize);
    void installFrameCallbacks();
    void reportLatency (bool notifyHost);
    int currentLatency() const noexcept;

    ParameterHandles handles;
    juce::RangedAudioParameter* detectionEngineParam = nullptr;
    juce::RangedAudioParameter* detectionPresetParam = nullptr;

    varelle::STFTEngine stftEngine;
    varelle::SignalGuard signalGuard;
    double preparedSampleRate = 44100.0;
    int preparedBlockSize = 512;
    bool isPrepared = false;
    bool analysing = true;
    bool modelLoaded = false;
    bool preparingOnAudioThread = false;

    // The stages of the pipeline besides the public ones above.
    varelle::ChordTracker chordTracker;
    varelle::OutputStage outputStage;
    varelle::AnalysisInput analysisInput;
    varelle::LatencyLine latencyLine;
    varelle::HarmonyBus harmonyBus;
    varelle::KeyRouter keyRouter;
    varelle::ZoneMixer zoneMixer;
    varelle::MelodySelector melodySelector;
    varelle::TransportWatch transportWatch;

    // The once-per-block work runs at the points of a fixed grid over the input, whatever
    // blocks the host sends; what it decides holds for the piece up to the next point.
    varelle::BlockGrid grid;
    varelle::PieceSettings piece;
    float pieceInputPeak = 0.0f;   // of the piece so far
    bool transportRestartPending = false, restartWithNothingInFlight = false;
    float inputLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarelleProcessor)
};
