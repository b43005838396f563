#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace varelle
{

/** Runs a block pipeline on a fixed grid of the input, whatever blocks the host sends.

    Several stages of the pipeline act once per block on what the whole block holds (trackers
    counted in blocks, the balance correction, meters, pan targets), so their result depends on
    where blocks begin and end. The grid gathers the host's input into pieces of kSize samples,
    runs the pipeline on every complete piece and hands its output back kSize samples later: any
    sequence of host blocks gives the pipeline the same pieces, for kSize samples of latency.
    MIDI events the pipeline writes are delayed by the same amount.

    restart() ends the current piece early: what has been gathered is processed as a shorter
    piece and the next piece starts with the next sample. Used at transport starts and locates,
    so that the pieces after one do not depend on what the host sent before it. Nothing that is
    in flight is dropped.

    Audio thread only, except prepare(). Never allocates after prepare(). */
class BlockGrid
{
public:
    static constexpr int kSize = 512;
    /** The main stereo pair and the four stereo stems of offline tools. */
    static constexpr int kMaxChannels = 10;
    static constexpr int kMaxPendingEvents = 1024;

    /** Sizes the grid for numChannels channels (1 .. kMaxChannels) and clears it. Allocates. */
    void prepare (int numChannels);

    /** Silence in flight, no events pending, the next sample starts a piece. */
    void reset() noexcept;

    int getNumChannels() const noexcept { return input.getNumChannels(); }

    /** Passes numSamples samples through the grid. inputs: numInputs channels (the grid's other
        channels read silence); outputs: numOutputs channels, written with the grid's output,
        which is the pipeline's output kSize samples earlier. inputs and outputs may be the same
        memory. runPiece (juce::AudioBuffer<float>& piece, juce::MidiBuffer& events) processes a
        piece in place, all grid channels, and may add events at sample positions within it;
        they come out in midiOut at the position of the sample they belong to. */
    template <typename RunPiece>
    void process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                  juce::MidiBuffer& midiOut, RunPiece&& runPiece)
    {
        numInputs = std::min (numInputs, getNumChannels());
        numOutputs = std::min (numOutputs, getNumChannels());
        const juce::int64 blockStart = samplesPassed;

        for (int pos = 0; pos < numSamples;)
        {
            const int count = std::min (numSamples - pos, kSize - gathered);
            for (int c = 0; c < getNumChannels(); ++c)
            {
                float* dest = input.getWritePointer (c) + gathered;
                if (c < numInputs)
                    std::memcpy (dest, inputs[c] + pos, sizeof (float) * (size_t) count);
                else
                    std::fill (dest, dest + count, 0.0f);
            }
            for (int c = 0; c < numOutputs; ++c)
                readOutput (c, gathered, outputs[c] + pos, count);

            gathered += count;
            pos += count;
            samplesPassed += count;
            if (gathered == kSize)
                completePiece (runPiece);
        }

        emitEvents (midiOut, blockStart, numSamples);
    }

    /** Processes what has been gathered as a piece of its own (nothing when empty); the next
        sample starts a new piece. The output keeps its delay. */
    template <typename RunPiece>
    void restart (RunPiece&& runPiece)
    {
        if (gathered > 0)
            completePiece (runPiece);
    }

private:
    struct PendingEvent
    {
        juce::int64 due;
        int size;
        std::array<juce::uint8, 3> bytes;
    };

    template <typename RunPiece>
    void completePiece (RunPiece& runPiece)
    {
        const int length = gathered;
        juce::AudioBuffer<float> piece (input.getArrayOfWritePointers(), getNumChannels(), length);
        pieceEvents.clear();
        runPiece (piece, pieceEvents);

        // The piece's samples take the output slots just read (the current grid period's first
        // `length` ones): they come out after what is still waiting there, kSize samples after
        // they went in.
        for (int c = 0; c < getNumChannels(); ++c)
            writeOutput (c, input.getReadPointer (c), length);
        queueEvents (samplesPassed + (kSize - length));

        outputStart = (outputStart + length) % kSize;
        gathered = 0;
    }

    void readOutput (int channel, int phase, float* dest, int count) const noexcept;
    void writeOutput (int channel, const float* source, int count) noexcept;
    void queueEvents (juce::int64 pieceDue) noexcept;
    void emitEvents (juce::MidiBuffer& midiOut, juce::int64 blockStart, int numSamples) noexcept;

    juce::AudioBuffer<float> input;    // the piece being gathered
    juce::AudioBuffer<float> output;   // kSize samples waiting to go out, from outputStart on
    juce::MidiBuffer pieceEvents;
    int gathered = 0;
    int outputStart = 0;
    juce::int64 samplesPassed = 0;

    std::array<PendingEvent, kMaxPendingEvents> pending {};
    int pendingFirst = 0, pendingCount = 0;
};

} // namespace varelle
