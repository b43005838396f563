#pragma once

#include "BlockGrid.h"
#include "PianoKeys.h"

namespace varelle
{

/** What every stage of the block pipeline is prepared for. The processor fills one at each
    preparation and hands it to every stage's prepare(); a stage sizes all its storage from it
    there, so that nothing allocates while audio runs. */
struct StageSpec
{
    double sampleRate = 44100.0;

    /** The most samples one process() call is handed: a piece of the block grid. */
    int maxSegmentSize = BlockGrid::kSize;

    /** The host's largest block (buffers that collect a whole host block, such as stems). */
    int maxBlockSize = BlockGrid::kSize;

    /** The analysis frame size in force. */
    int frameSize = 4096;

    /** The largest latency any latency mode and engine may report at this rate: what the delay
        lines of the input and side signals must hold. At 44.1 kHz the largest frame plus the
        network's look-ahead. */
    int largestLatency = 4096 + lookaheadSamples (4096);

    /** A spec for a rate and a segment size, everything else at its default (stand-alone use of
        a stage). */
    static StageSpec at (double rate, int maxSegment = BlockGrid::kSize) noexcept
    {
        StageSpec spec;
        spec.sampleRate = rate;
        spec.maxSegmentSize = maxSegment;
        spec.maxBlockSize = maxSegment;
        return spec;
    }
};

} // namespace varelle
