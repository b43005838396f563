#include "BlockGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kGrid = varelle::BlockGrid::kSize;

/** What the grid did, in input samples from the start of the stream. */
struct Trace
{
    std::vector<std::pair<long, int>> boundaries;   // (position, length of the piece that ended)
    std::vector<std::pair<long, int>> segments;     // (start, length)
};

/** Feeds `total` samples in host blocks cycling through `blocks`; restarts before the blocks that
    start at the positions in `restarts`. */
Trace run (const std::vector<int>& blocks, long total, const std::vector<long>& restarts = {})
{
    varelle::BlockGrid grid;
    grid.reset();
    Trace trace;
    long pos = 0;
    for (size_t b = 0; pos < total; ++b)
    {
        const int n = (int) std::min<long> (blocks[b % blocks.size()], total - pos);
        if (std::find (restarts.begin(), restarts.end(), pos) != restarts.end())
            grid.restart();
        long next = pos;   // the next sample the grid will hand over
        grid.process (
            n,
            [&] (int offset, int finished)
            {
                EXPECT_EQ (pos + offset, next) << "a boundary comes before the sample it names";
                trace.boundaries.emplace_back (pos + offset, finished);
            },
            [&] (int offset, int count)
            {
                EXPECT_EQ (pos + offset, next) << "segments follow each other";
                EXPECT_GT (count, 0);
                trace.segments.emplace_back (pos + offset, count);
                next += count;
            });
        EXPECT_EQ (next, pos + n) << "every sample of the block is handed over once";
        pos += n;
    }
    return trace;
}

/** The segments merged where no grid point lies between them. */
std::vector<std::pair<long, int>> pieces (const Trace& t)
{
    std::vector<std::pair<long, int>> out;
    for (const auto& b : t.boundaries)
        out.emplace_back (b.first, 0);
    for (const auto& s : t.segments)
    {
        auto it = std::upper_bound (out.begin(), out.end(), std::make_pair (s.first, 1 << 30));
        (it - 1)->second += s.second;
    }
    return out;
}
} // namespace

// Whatever blocks the host sends, the boundaries fall every kSize samples of the stream, the
// piece before each is whole, and no segment crosses a grid point.
TEST (BlockGrid, BoundariesAtFixedPointsForAnyHostBlocks)
{
    const std::vector<std::vector<int>> sequences = { { 512 }, { 1 }, { 32 }, { 100 }, { 4096 }, { 37, 512, 1000, 5, 4096, 700, 64 } };
    const long total = 20 * kGrid + 77;
    for (const auto& blocks : sequences)
    {
        const auto trace = run (blocks, total);
        ASSERT_EQ (trace.boundaries.size(), 21u);
        for (size_t i = 0; i < trace.boundaries.size(); ++i)
        {
            EXPECT_EQ (trace.boundaries[i].first, (long) i * kGrid);
            EXPECT_EQ (trace.boundaries[i].second, i == 0 ? 0 : kGrid) << "the first boundary ends no piece";
        }
        for (const auto& s : trace.segments)
            EXPECT_EQ (s.first / kGrid, (s.first + s.second - 1) / kGrid) << "segment at " << s.first;
        EXPECT_EQ (pieces (trace), pieces (run ({ 512 }, total)));
    }
}

// A restart ends the open piece where it is (its length is reported) and the grid starts over
// from there; a restart on a boundary changes nothing.
TEST (BlockGrid, RestartStartsAFreshGrid)
{
    struct Case
    {
        std::string name;
        std::vector<int> blocks;
        std::vector<long> restarts;
        std::vector<std::pair<long, int>> expected;
    };
    const Case cases[] = {
        { "mid-piece", { 300 }, { 900 }, { { 0, 0 }, { 512, 512 }, { 900, 388 }, { 1412, 512 }, { 1924, 512 } } },
        { "on a boundary", { 256 }, { 1024 }, { { 0, 0 }, { 512, 512 }, { 1024, 512 }, { 1536, 512 }, { 2048, 512 } } },
        { "twice in a row", { 100 }, { 700, 800 }, { { 0, 0 }, { 512, 512 }, { 700, 188 }, { 800, 100 }, { 1312, 512 }, { 1824, 512 } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (run (c.blocks, 2100, c.restarts).boundaries, c.expected) << c.name;
}
