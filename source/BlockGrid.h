#pragma once

#include <algorithm>

namespace varelle
{

/** Cuts a stream of host blocks into pieces of a fixed size, without delaying anything.

    Several stages of the pipeline act once per block on what a whole block held (trackers
    counted in blocks, the balance correction, meters, pan targets, MIDI note decisions), so
    their result used to depend on where the host's blocks began and ended. The grid lays a
    fixed grid of kSize samples over the input: the pipeline does its per-block work at the
    grid points, between two pieces, and processes every sample in segments that never cross a
    grid point. Any sequence of host blocks then gives the pipeline the same pieces; inside a
    piece the work is sample by sample, so it does not matter how the host cut it.

    restart() ends the current piece early: the next sample starts a new one. Used at transport
    starts and locates, so that the pieces after one do not depend on what came before it.

    Audio thread only; never allocates. */
class BlockGrid
{
public:
    static constexpr int kSize = 512;

    /** No piece open: the next sample starts one. */
    void reset() noexcept
    {
        filled = 0;
        complete = true;
    }

    /** Ends the open piece here, shorter than kSize; the next sample starts a new one. */
    void restart() noexcept { complete = true; }

    /** Samples of the open piece processed so far. */
    int getFilled() const noexcept { return filled; }

    /** Passes numSamples samples through the grid, in order:
        - atBoundary (int offset, int finishedLength) before the first sample of every piece:
          offset is that sample's position in the host block, finishedLength the length of the
          piece that just ended (0 when none was open);
        - runSegment (int offset, int count) for consecutive segments of the host block, each
          within one piece. */
    template <typename AtBoundary, typename RunSegment>
    void process (int numSamples, AtBoundary&& atBoundary, RunSegment&& runSegment)
    {
        for (int pos = 0; pos < numSamples;)
        {
            if (complete)
            {
                const int finished = filled;
                filled = 0;
                complete = false;
                atBoundary (pos, finished);
            }

            const int count = std::min (numSamples - pos, kSize - filled);
            runSegment (pos, count);
            pos += count;
            filled += count;
            complete = filled == kSize;
        }
    }

private:
    int filled = 0;
    bool complete = true;
};

} // namespace varelle
