#pragma once

#include "ChordDetector.h"
#include "ChordTracker.h"
#include "PendingFile.h"
#include "SeparationFrame.h"

#include <juce_core/juce_core.h>

#include <memory>

/** Writes the analysis report (JSON: the notes of every frame, the chord and key of every
    block) while the render runs. Frames and blocks go to two scratch files beside the report,
    frames compactly, since the header and the choice of frames depend on values known only at
    the end; finish() writes the report from them. Memory does not grow with the input. */
class ReportWriter
{
public:
    /** file: where the report goes (an output's temporary file); target names it in messages.
        Throws RenderFailure when the scratch files cannot be made. */
    ReportWriter (const juce::File& file, const juce::File& target);
    ~ReportWriter();

    /** One analysis frame: the index of the frame its notes describe and the engine that ran.
        Called from inside the processor, so a write error is only recorded; finish() reports it. */
    void addFrame (const varelle::SeparationFrame& frame, int index, int engine);

    /** One block's chord and key, at the time of the latest frame (none before the first). */
    void addBlock (const varelle::ChordResult& chord, int keyRoot, int keyQuality, int fftSize, double sampleRate);

    /** Writes the report: frames describing audio past inputLength (the padding that aligns the
        output) are left out. Throws RenderFailure if it cannot be written. */
    void finish (double sampleRate, int fftSize, int latency, juce::int64 inputLength);

private:
    [[noreturn]] void fail() const;

    juce::File file, target;
    PendingFile framesScratch, blocksScratch;
    std::unique_ptr<juce::FileOutputStream> frames, blocks;
    int lastFrameIndex = 0;
    bool anyFrame = false, anyBlock = false, failed = false;
};
