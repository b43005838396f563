#include "BlockGrid.h"

namespace varelle
{

void BlockGrid::prepare (int numChannels)
{
    numChannels = juce::jlimit (1, kMaxChannels, numChannels);
    input.setSize (numChannels, kSize);
    output.setSize (numChannels, kSize);
    // A piece's events: at most a note change per key, with room to spare.
    pieceEvents.ensureSize (4096);
    reset();
}

void BlockGrid::reset() noexcept
{
    input.clear();
    output.clear();
    pieceEvents.clear();
    gathered = 0;
    outputStart = 0;
    samplesPassed = 0;
    pendingFirst = pendingCount = 0;
}

void BlockGrid::readOutput (int channel, int phase, float* dest, int count) const noexcept
{
    const float* line = output.getReadPointer (channel);
    const int from = (outputStart + phase) % kSize;
    const int first = std::min (count, kSize - from);
    std::memcpy (dest, line + from, sizeof (float) * (size_t) first);
    std::memcpy (dest + first, line, sizeof (float) * (size_t) (count - first));
}

void BlockGrid::writeOutput (int channel, const float* source, int count) noexcept
{
    float* line = output.getWritePointer (channel);
    const int first = std::min (count, kSize - outputStart);
    std::memcpy (line + outputStart, source, sizeof (float) * (size_t) first);
    std::memcpy (line, source + first, sizeof (float) * (size_t) (count - first));
}

void BlockGrid::queueEvents (juce::int64 pieceDue) noexcept
{
    for (const auto meta : pieceEvents)
    {
        // Only short messages come out of the pipeline (note on and off); a full queue drops
        // events rather than allocate.
        if (meta.numBytes > 3 || pendingCount == kMaxPendingEvents)
            continue;
        auto& e = pending[(size_t) ((pendingFirst + pendingCount) % kMaxPendingEvents)];
        e.due = pieceDue + meta.samplePosition;
        e.size = meta.numBytes;
        std::copy (meta.data, meta.data + meta.numBytes, e.bytes.begin());
        ++pendingCount;
    }
}

void BlockGrid::emitEvents (juce::MidiBuffer& midiOut, juce::int64 blockStart, int numSamples) noexcept
{
    // Pieces complete in order and each piece's events fall due after the previous piece's,
    // so the queue is in time order.
    while (pendingCount > 0)
    {
        const auto& e = pending[(size_t) pendingFirst];
        if (e.due >= blockStart + numSamples)
            break;
        midiOut.addEvent (e.bytes.data(), e.size, (int) std::max<juce::int64> (0, e.due - blockStart));
        pendingFirst = (pendingFirst + 1) % kMaxPendingEvents;
        --pendingCount;
    }
}

} // namespace varelle
