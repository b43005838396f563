/*
 * Runs one render from parsed options: settings go into the processor, the input (a file or the
 * generated demo) is streamed through it block by block, and the results go to the output writers.
 * run fixes the order: the listing and help modes exit first, then applySettings, an optional
 * state capture, then openInput, checkInputLength, openOutputs, configureExtras, render and
 * finishOutputs. Every file is registered with the OutputSet and written to its temporary file;
 * the final commit moves them all into place, so an exception anywhere before it leaves no target
 * changed. The report and MIDI writers are fed from processor callbacks and from the MIDI buffer
 * during render.
 */
#include "RenderSession.h"

#include "AudioInput.h"
#include "DemoPhrase.h"
#include "EditorSnapshot.h"
#include "VarelleEditor.h"
#include "MidiFileWriter.h"
#include "OfflinePreparation.h"
#include "RenderFailure.h"
#include "RenderSettings.h"
#include "ReportWriter.h"
#include "WavFileWriter.h"

#include <cmath>
#include <iostream>

namespace
{
// A text progress bar on standard error, redrawn in place with a carriage return.
struct ProgressBar
{
    bool enabled = false;
    int lastShown = -1;

    void show (juce::int64 done, juce::int64 total)
    {
        if (! enabled || total <= 0)
            return;
        // Computed in 64 bits before the division: done 22050 of total 44100 gives 50, which fills
        // 20 of the 40 columns.
        const int percent = (int) (100 * done / total);
        // Redrawn only when the whole percentage changes, so at most about a hundred redraws
        // happen however many blocks there are.
        if (percent == lastShown)
            return;
        lastShown = percent;
        const int width = 40, filled = width * percent / 100;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ')
                  << "] " << percent << "%" << std::flush;
    }

    void finish()
    {
        // A newline is written only if the bar was ever drawn, so that later messages start on
        // their own line.
        if (enabled && lastShown >= 0)
            std::cerr << "\n";
    }
};

// Indexed like the stem writers and the processor's stem buffers, so stem s is written to the file
// named here at index s.
const char* const stemNames[VarelleProcessor::kNumStems] = { "LOW", "MID", "HIGH", "REST" };

// Relative paths from the command line are resolved against the current directory; absolute paths
// are kept as they are.
juce::File fromWorkingDirectory (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::String framesAndSeconds (juce::int64 frames, double rate)
{
    return juce::String (frames) + " frames (" + juce::String ((double) frames / rate, 3) + " s)";
}
} // namespace

RenderSession::RenderSession (const RenderOptions& options) : o (options) {}

RenderSession::~RenderSession() = default;

// Help, parameter and preset listings return before any settings are applied, so they do not
// depend on a readable preset or state file.
int RenderSession::run()
{
    if (o.help)
    {
        std::cout << RenderOptions::helpText;
        return 0;
    }
    if (o.listParams)
    {
        RenderSettings::listParameters (proc);
        return 0;
    }
    if (o.listPresets)
    {
        RenderSettings::listPresets (proc, o.verbose);
        return 0;
    }

    // Settings are applied before the state is captured below, so the saved state holds the
    // preset, loaded state and --set values.
    applySettings();

    // The state as configured, before any audio runs.
    juce::MemoryBlock state;
    if (o.saveState.isNotEmpty())
    {
        stateFile = fromWorkingDirectory (o.saveState);
        proc.getStateInformation (state);
    }

    if (o.printLatency)
    {
        printLatency (state);
        return 0;
    }

    openInput();
    checkInputLength();
    openOutputs (state);
    configureExtras();
    render();
    finishOutputs();
    // Commit comes last: every earlier step may still throw, and until this call no target file
    // has been replaced.
    outputs.commit();

    if (! o.quiet)
        std::cerr << "wrote " << outputFile.getFullPathName() << " (" << length << " samples, " << sampleRate
                  << " Hz, stereo)\n";
    return 0;
}

void RenderSession::applySettings()
{
    // Checked before anything is loaded, so this mistake is reported without reading preset or
    // state files.
    if (o.harmonyVoices.empty() && (o.harmonySolo || o.doubler))
        throw RenderFailure { "--harmony-solo and --doubler need voices: --harmony 1,2" };

    // Preset, then saved state, then the single settings on top.
    if (o.preset.isNotEmpty())
        RenderSettings::loadPreset (proc, o.preset);
    if (o.loadState.isNotEmpty())
        RenderSettings::loadState (proc, fromWorkingDirectory (o.loadState));
    RenderSettings::applySets (proc, o.sets);
    if (o.key)
        RenderSettings::fixKey (proc, o.key->first, o.key->second);
    RenderSettings::applyAutomation (proc, o.automations, 0.0);
    // Applied last, so it overrides the latency mode from a preset or loaded state.
    if (o.latencyMode)
        proc.latencyMode = *o.latencyMode;
}

// Uses the largest size of the block pattern, as render does, but the demo rate even when an input
// file is given. The latency is printed once after preparation and again after one block of
// silence, because that first block may still change it.
void RenderSession::printLatency (const juce::MemoryBlock& state)
{
    // The state file goes through the OutputSet as in a render, so it is only placed by the commit
    // at the end.
    if (stateFile != juce::File() && ! outputs.add (stateFile, "state").write (state))
        throw RenderFailure { "cannot write state '" + stateFile.getFullPathName() + "'" };

    const int block = *std::max_element (o.blockPattern.begin(), o.blockPattern.end());
    proc.prepareToPlay (o.demoRate, block);
    std::cout << "latency " << proc.getLatencySamples() << "\n";
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    juce::MidiBuffer midiOut;
    proc.processBlock (silence, midiOut);
    std::cout << "latency " << proc.getLatencySamples() << "\n";
    outputs.commit();
}

void RenderSession::openInput()
{
    if (o.input.isEmpty())
    {
        // The demo phrase is generated in memory at the demo rate and its channel count is taken
        // from it; without -o its output is written to the current directory.
        sampleRate = o.demoRate;
        demo = varelle::renderDemoPhrase (sampleRate);
        inputChannels = demo.getNumChannels();
        length = demo.getNumSamples();
        outputFile = fromWorkingDirectory (o.output.isNotEmpty() ? o.output : "orvex-demo.wav");
        return;
    }

    inputFile = fromWorkingDirectory (o.input);
    // Without OUTPUT the result goes beside the input: "take.wav" gives "take-orvex.wav" in the
    // same folder.
    outputFile = o.output.isNotEmpty() ? fromWorkingDirectory (o.output)
                                       : inputFile.getSiblingFile (inputFile.getFileNameWithoutExtension() + "-orvex.wav");
    input = std::make_unique<AudioInput> (inputFile);
    sampleRate = input->getSampleRate();
    inputChannels = input->getNumChannels();
    length = input->getLength();
}

void RenderSession::checkInputLength() const
{
    // Only file inputs can be short; the demo has no header, so it is skipped. An input at least
    // as long as its header claims passes silently.
    if (input == nullptr || input->getLength() >= input->getClaimedLength())
        return;
    const auto holds = framesAndSeconds (input->getLength(), sampleRate);
    const auto claims = framesAndSeconds (input->getClaimedLength(), sampleRate);
    if (o.strict)
        throw RenderFailure { "input '" + inputFile.getFullPathName() + "' holds " + holds + " but its header claims "
                              + claims + " (--strict)" };
    std::cerr << "orvex-render: warning: input '" << inputFile.getFullPathName() << "' holds " << holds
              << " but its header claims " << claims << "; rendering what it holds\n";
}

void RenderSession::openOutputs (const juce::MemoryBlock& state)
{
    // Protected before any output is added, so an OUTPUT that names the input file is refused by
    // add instead of overwriting it.
    if (inputFile != juce::File())
        outputs.protect (inputFile);

    auto& out = outputs.add (outputFile, "output");
    // The writer writes into the temporary file but is also given the real target and a label to
    // name in messages.
    output = std::make_unique<WavFileWriter> (out.getFile(), sampleRate, outputFile, "output");

    if (stateFile != juce::File() && ! outputs.add (stateFile, "state").write (state))
        throw RenderFailure { "cannot write state '" + stateFile.getFullPathName() + "'" };

    if (o.report.isNotEmpty())
    {
        const auto target = fromWorkingDirectory (o.report);
        report = std::make_unique<ReportWriter> (outputs.add (target, "report").getFile(), target);
    }

    if (o.midiFile.isNotEmpty())
    {
        const auto target = fromWorkingDirectory (o.midiFile);
        midi = std::make_unique<MidiFileWriter> (outputs.add (target, "MIDI file").getFile(), target);
    }

    if (o.snapshot.isNotEmpty())
    {
        // The window at the block that reaches this input sample.
        snapshotSample = length;
        // snapshotSample defaults to the input length, i.e. the window after the last block; a
        // time past the end is refused before rendering starts.
        if (o.snapshotAt)
        {
            snapshotSample = (juce::int64) std::llround (*o.snapshotAt * sampleRate);
            if (snapshotSample > length)
                throw RenderFailure { "--snapshot-at " + juce::String (*o.snapshotAt) + " is past the end of the input ("
                                      + juce::String ((double) length / sampleRate, 3) + " s)" };
        }
        snapshot = &outputs.add (fromWorkingDirectory (o.snapshot), "snapshot");
    }

    if (o.stemsDir.isNotEmpty())
    {
        const auto folder = fromWorkingDirectory (o.stemsDir);
        // The folder is made before its stems are added, since add refuses a target whose folder
        // does not exist; if the run fails it is removed while still empty.
        outputs.makeFolder (folder, "stems folder");
        for (int s = 0; s < VarelleProcessor::kNumStems; ++s)
        {
            const auto target = folder.getChildFile (juce::String (stemNames[s]) + ".wav");
            stems[(size_t) s] = std::make_unique<WavFileWriter> (outputs.add (target, "stem").getFile(), sampleRate, target, "stem");
        }
    }
}

void RenderSession::configureExtras()
{
    if (report != nullptr)
    {
        // Both callbacks capture this and write into the report, so they rely on the report writer
        // staying alive for as long as the processor processes.
        proc.setAnalysisObserver ([this] (const varelle::SeparationFrame& frame, int index, int engine)
                                  { report->addFrame (frame, index, engine); });
        proc.setBlockObserver ([this] (const varelle::ChordResult& chord, int root, int quality)
                               { report->addBlock (chord, root, quality, proc.getFFTSize(), sampleRate); });
    }

    if (! o.harmonyVoices.empty())
    {
        // The time-domain voices: the spectral ones need analysis channels nothing fills.
        proc.getHarmony().harmonyEnabled = true;
        proc.getHarmony().spectralHarmony = false;
        proc.getHarmony().harmonySolo = o.harmonySolo;
        proc.getHarmony().doublerEnabled = o.doubler;
        for (int v : o.harmonyVoices)
            proc.getHarmony().harmonyVoices[(size_t) (v - 1)].enabled = true;
    }

    if (midi != nullptr)
    {
        proc.getMidiOutput().midiOutputEnabled = true;
        proc.getMidiOutput().midiChannel = o.midiChannel;
    }
}

void RenderSession::readInput (juce::AudioBuffer<float>& dest, int n)
{
    if (input != nullptr)
    {
        input->readNext (dest, n);
        return;
    }
    // For the demo, at most the frames left are copied and the rest of the block is cleared: with
    // length 1000, position 900 and n 512, 100 frames are copied and 412 zeroed. Once past the
    // end, available is 0 and the whole block is silence.
    const int available = (int) juce::jlimit<juce::int64> (0, n, length - demoPosition);
    for (int ch = 0; ch < inputChannels; ++ch)
    {
        if (available > 0)
            dest.copyFrom (ch, 0, demo, ch, (int) demoPosition, available);
        dest.clear (ch, available, n - available);
    }
    // The position advances by the full n even past the end, so later calls keep yielding silence.
    demoPosition += n;
}

void RenderSession::render()
{
    const int maxBlock = *std::max_element (o.blockPattern.begin(), o.blockPattern.end());

    // Stems are either all opened or none, so checking the first writer is enough.
    const bool wantStems = stems[0] != nullptr;
    proc.setCaptureStems (wantStems);
    // Prepared for the largest block of the pattern so that any block in the cycle fits.
    if (! prepareForOffline (proc, sampleRate, maxBlock, inputChannels, true))
        throw RenderFailure { "the processor refused a " + juce::String (inputChannels) + "-channel input" };

    // Two channels even for a mono input; the second stays cleared by block.clear() each pass,
    // because readInput fills only the input's channels.
    juce::AudioBuffer<float> block (2, maxBlock);
    juce::MidiBuffer midiOut;

    // The latency that counts is the one in force once processing runs: the first block may
    // still change it (engine selection), so alignment is decided after that block.
    int latency = proc.getLatencySamples();
    bool latencyKnown = ! o.align;
    juce::int64 produced = 0;
    size_t patternIndex = 0;

    ProgressBar progress { ! o.quiet && length > (juce::int64) sampleRate };

    // With alignment the loop runs latency samples past the input so that the delayed tail still
    // comes out; latency is read again after the first block, so this bound can change after the
    // first pass.
    while (produced < length + (o.align ? latency : 0))
    {
        const int n = o.blockPattern[patternIndex];
        patternIndex = (patternIndex + 1) % o.blockPattern.size();

        if (! o.automations.empty())
            RenderSettings::applyAutomation (proc, o.automations, (double) produced / sampleRate);

        block.clear();
        readInput (block, n);

        // The view refers to the first n frames of block without copying, so the processor sees a
        // buffer of exactly this block's size.
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, n);
        proc.processBlock (view, midiOut);

        // The display as the window would show it once this block's input has arrived.
        if (snapshot != nullptr && ! snapshotFrame && produced + n >= snapshotSample)
            snapshotFrame = proc.getDisplayState().latest();

        if (! latencyKnown)
        {
            latency = proc.getLatencySamples();
            latencyKnown = true;
        }

        // Output sample k of this block is overall sample produced + k; aligned output drops
        // the first `latency` of them and ends with the input.
        const juce::int64 offset = o.align ? latency : 0;
        // Worked example with latency 512, blocks of 512 and length 1000: the first block writes
        // nothing (first = end = 512), the second writes 0..512, the third writes 0..488, 1000
        // frames in all, and the loop stops at produced = 1536.
        const int first = (int) juce::jlimit<juce::int64> (0, n, offset - produced);
        const int end = (int) juce::jlimit<juce::int64> (0, n, length + offset - produced);
        if (end > first)
        {
            output->write (view.getReadPointer (0, first), view.getReadPointer (1, first), end - first);
            // The stems use the same first and end as the main output, so every stem stays aligned
            // with it and has the same length.
            for (int s = 0; s < VarelleProcessor::kNumStems && wantStems; ++s)
                stems[(size_t) s]->write (proc.getStems()[(size_t) s].getReadPointer (0, first),
                                          proc.getStems()[(size_t) s].getReadPointer (1, first), end - first);
        }

        if (midi != nullptr)
            for (const auto meta : midiOut)
            {
                // MIDI times are shifted by the same offset as the audio; events that land before
                // the start or at or after the input's end are dropped.
                const juce::int64 target = produced + meta.samplePosition - offset;
                if (target >= 0 && target < length)
                    midi->add (meta.getMessage(), (double) target / sampleRate);
            }
        // Cleared every block, otherwise the same events would be written again on the next pass.
        midiOut.clear();
        produced += n;
        // produced passes length during the aligned tail, so it is limited to keep the bar from
        // going over 100%.
        progress.show (juce::jmin (produced, length), length);
    }

    progress.finish();
    proc.releaseResources();
}

void RenderSession::finishOutputs()
{
    // Every writer is finished before run commits, so the temporary files are complete when they
    // are moved into place.
    output->finish();
    for (auto& stem : stems)
        if (stem != nullptr)
            stem->finish();
    if (midi != nullptr)
        midi->finish ((double) length / sampleRate);
    if (report != nullptr)
        report->finish (sampleRate, proc.getFFTSize(), proc.getLatencySamples(), length);

    if (snapshot != nullptr)
    {
        // The window with the render's settings, showing the display captured at its moment.
        juce::MemoryOutputStream png;
        const auto image = EditorSnapshot::draw (proc, o.snapshotScale, [this] (VarelleEditor& editor)
        {
            if (snapshotFrame)
                editor.showFrame (*snapshotFrame);
        });
        // The image is encoded to PNG in memory and then written through the pending file as a
        // whole; an invalid image, a failed encoding or a failed write all throw, which keeps the
        // commit from running.
        if (! image.isValid() || ! juce::PNGImageFormat().writeImageToStream (image, png)
            || ! snapshot->write (png.getMemoryBlock()))
            throw RenderFailure { "cannot write snapshot '" + snapshot->getTarget().getFullPathName() + "'" };
    }
}
