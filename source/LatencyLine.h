#pragma once

#include "StageSpec.h"

#include <vector>

namespace varelle
{

/** The guarded input, delayed by the processor's latency: one line for everything that must
    line up with the processed signal. The output stage mixes its dry signal from it, the
    harmony voices are made from its mid, and a bypassed block is read from it. Because the
    input is written at every block, processed or bypassed, switching bypass on or off
    continues the stream without a gap.

    The line holds the largest latency plus one segment, so that a new latency (another frame
    size, the network's look-ahead switched on) never allocates. Audio thread only after
    preparation. */
class LatencyLine
{
public:
    /** Sizes the line for spec.largestLatency and segments of spec.maxSegmentSize, clears it
        and starts at the frame size as the delay (the processor sets its latency after). */
    void prepare (const StageSpec& spec);

    /** Clears the samples; the delay and the write position stay. */
    void reset() noexcept;

    /** The delay, limited to the longest the line was prepared for. Never allocates. */
    void setDelay (int delaySamples) noexcept;
    int getDelay() const noexcept { return delay; }

    /** Appends a segment of input (at most spec.maxSegmentSize samples); the reads below are of
        this segment, delay samples ago. */
    void write (const float* left, const float* right, int numSamples) noexcept;

    bool isEmpty() const noexcept { return lines[0].empty(); }
    int getLength() const noexcept { return (int) lines[0].size(); }
    const float* getChannel (int channel) const noexcept { return lines[channel > 0 ? 1 : 0].data(); }

    /** Where the last written segment's first sample lies in the line, delay samples ago. */
    int delayedSegmentStart() const noexcept;

    /** The mid of the last written segment as it was delay samples ago; NaN and infinities
        read as silence. */
    void readDelayedMid (float* dest, int numSamples) const noexcept;

    /** A bypassed block of any length, in place: each sample is written into the line and
        replaced by the one delay samples older. A mono input (or a missing second channel)
        feeds both sides; right may be null. */
    void process (float* left, float* right, bool monoInput, int numSamples) noexcept;

private:
    std::vector<float> lines[2];
    int writePos = 0, segmentStart = 0;
    int delay = 4096;
    int maxDelay = 4096 + lookaheadSamples (4096);
};

} // namespace varelle
