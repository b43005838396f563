#include "BlockGrid.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr int kGrid = 512;

struct Run
{
    std::vector<float> output;
    std::vector<int> pieceLengths;
    std::vector<std::pair<int, int>> events;   // (output sample, piece number)
};

/** Feeds a ramp through the grid in host blocks cycling through `blocks`, restarting before
    the blocks that start at the sample positions in `restarts`. Each piece is negated and
    marks its first sample with an event that carries its number. */
Run runGrid (const std::vector<int>& blocks, int total, const std::vector<int>& restarts = {})
{
    varelle::BlockGrid grid;
    grid.prepare (2);
    Run run;
    auto piece = [&run] (juce::AudioBuffer<float>& p, juce::MidiBuffer& events)
    {
        EXPECT_EQ (p.getNumChannels(), 2);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::negate (p.getWritePointer (c), p.getReadPointer (c), p.getNumSamples());
        events.addEvent (juce::MidiMessage::noteOn (1, (int) run.pieceLengths.size() % 128, (juce::uint8) 100), 0);
        run.pieceLengths.push_back (p.getNumSamples());
    };

    std::vector<float> left (8192), right (8192);
    juce::MidiBuffer midi;
    for (int pos = 0, b = 0; pos < total; ++b)
    {
        const int n = std::min (blocks[(size_t) b % blocks.size()], total - pos);
        if (std::find (restarts.begin(), restarts.end(), pos) != restarts.end())
            grid.restart (piece);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = (float) (pos + i + 1);
            right[(size_t) i] = -2.0f * (float) (pos + i + 1);
        }
        float* channels[] = { left.data(), right.data() };
        midi.clear();
        grid.process (channels, 2, channels, 2, n, midi, piece);
        for (int i = 0; i < n; ++i)
        {
            run.output.push_back (left[(size_t) i]);
            EXPECT_EQ (right[(size_t) i], -2.0f * left[(size_t) i]);
        }
        for (const auto meta : midi)
            run.events.emplace_back (pos + meta.samplePosition, meta.getMessage().getNoteNumber());
        pos += n;
    }
    return run;
}
} // namespace

// Whatever blocks the host sends, the pipeline sees pieces of 512 samples, and its output (and
// every event it writes) comes out exactly 512 samples after its input went in.
TEST (BlockGrid, FixedPiecesAndDelayForAnyHostBlocks)
{
    const std::vector<std::vector<int>> patterns = { { 512 }, { 1 }, { 32 }, { 100 }, { 4096 }, { 37, 512, 1000, 5, 4096, 700 } };
    const int total = 9 * kGrid + 300;
    for (const auto& blocks : patterns)
    {
        const auto run = runGrid (blocks, total);
        ASSERT_EQ ((int) run.output.size(), total);
        for (int i = 0; i < total; ++i)
            ASSERT_EQ (run.output[(size_t) i], i < kGrid ? 0.0f : -(float) (i - kGrid + 1)) << "sample " << i << ", blocks " << blocks[0];

        EXPECT_EQ (run.pieceLengths, std::vector<int> (9, kGrid)) << "blocks " << blocks[0];
        ASSERT_EQ (run.events.size(), 9u) << "blocks " << blocks[0];
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ (run.events[(size_t) k], std::make_pair ((k + 1) * kGrid, k)) << "blocks " << blocks[0];
    }
}

// A restart processes what has been gathered as a shorter piece and starts the next piece with
// the next sample; nothing is lost and the delay stays 512 samples.
TEST (BlockGrid, RestartEndsThePieceEarly)
{
    const int total = 6 * kGrid;
    const auto run = runGrid ({ 100 }, total, { 700, 800 });

    EXPECT_EQ (run.pieceLengths, (std::vector<int> { 512, 188, 100, 512, 512, 512, 512 }));
    for (int i = 0; i < total; ++i)
        ASSERT_EQ (run.output[(size_t) i], i < kGrid ? 0.0f : -(float) (i - kGrid + 1)) << "sample " << i;

    // Each piece's event comes out with the output of its first sample.
    const std::vector<std::pair<int, int>> expected = { { 512, 0 }, { 1024, 1 }, { 1212, 2 }, { 1312, 3 }, { 1824, 4 }, { 2336, 5 }, { 2848, 6 } };
    EXPECT_EQ (run.events, expected);

    // Restarting an empty piece does nothing.
    EXPECT_EQ (runGrid ({ 512 }, total, { 1024 }).pieceLengths, std::vector<int> (6, kGrid));
}
