#pragma once

#include "OutputSet.h"
#include "RenderOptions.h"
#include "VarelleProcessor.h"

#include <memory>

class AudioInput;
class PendingFile;
class MidiFileWriter;
class ReportWriter;
class WavFileWriter;

/** One run of orvex-render: the settings into the processor, then the input streamed through
    it block by block into the outputs, which are moved into place together at the end. Memory
    does not grow with the input's length. */
class RenderSession
{
public:
    explicit RenderSession (const RenderOptions& options);
    ~RenderSession();

    /** Returns the exit status; throws RenderFailure on any error, leaving no output behind. */
    int run();

private:
    void applySettings();
    void printLatency (const juce::MemoryBlock& state);
    void openInput();
    void checkInputLength() const;
    void openOutputs (const juce::MemoryBlock& state);
    void configureExtras();
    void render();
    void finishOutputs();

    /** The next n frames of the input (or the demo) into dest's first channels; zeros past the end. */
    void readInput (juce::AudioBuffer<float>& dest, int n);

    const RenderOptions& o;
    VarelleProcessor proc;
    OutputSet outputs;

    std::unique_ptr<AudioInput> input;
    juce::AudioBuffer<float> demo;
    juce::int64 demoPosition = 0;
    juce::File inputFile, outputFile, stateFile;
    double sampleRate = 44100.0;
    int inputChannels = 1;
    juce::int64 length = 0;

    std::unique_ptr<WavFileWriter> output;
    std::array<std::unique_ptr<WavFileWriter>, VarelleProcessor::kNumStems> stems;
    std::unique_ptr<ReportWriter> report;
    std::unique_ptr<MidiFileWriter> midi;
    PendingFile* snapshot = nullptr;
};
