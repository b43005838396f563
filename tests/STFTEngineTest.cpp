#include "STFTEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <array>
#include <iterator>
#include <random>
#include <vector>

using varelle::ChannelMask;
using varelle::STFTEngine;

namespace
{
std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.8f, 0.8f);
    std::vector<float> v ((size_t) n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

/** Runs a signal through the engine in blocks cycling through blockSizes and returns all 101
    outputs of one side (or both, for stereo). */
struct Run
{
    std::vector<std::vector<float>> left, right;
};

Run runEngine (STFTEngine& engine, const std::vector<float>& inL, const std::vector<float>* inR,
               const std::vector<int>& blockSizes)
{
    const int total = (int) inL.size();
    Run r;
    r.left.assign (STFTEngine::kNumChannels, std::vector<float> ((size_t) total, 123.0f));
    r.right.assign (STFTEngine::kNumChannels, std::vector<float> ((size_t) total, 123.0f));

    std::vector<float*> pl (STFTEngine::kNumChannels), pr (STFTEngine::kNumChannels);
    size_t b = 0;
    for (int pos = 0; pos < total;)
    {
        const int n = std::min (blockSizes[b++ % blockSizes.size()], total - pos);
        for (int c = 0; c < STFTEngine::kNumChannels; ++c)
        {
            pl[(size_t) c] = r.left[(size_t) c].data() + pos;
            pr[(size_t) c] = r.right[(size_t) c].data() + pos;
        }
        if (inR != nullptr)
            engine.processBlockStereo (inL.data() + pos, inR->data() + pos, pl.data(), pr.data(), n);
        else
            engine.processBlock (inL.data() + pos, pl.data(), n);
        pos += n;
    }
    return r;
}

double maxDelayedError (const std::vector<float>& out, const std::vector<float>& in, int delay, int from)
{
    double worst = 0;
    for (size_t i = (size_t) from; i < out.size(); ++i)
        worst = std::max (worst, (double) std::abs (out[i] - in[i - (size_t) delay]));
    return worst;
}

bool allZero (const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        if (v[i] != 0.0f)
            return false;
    return true;
}
} // namespace

// Without a callback the engine passes the input through channel 0: silent for the first N
// samples, faded in until 2N - hop, exact after that; every other channel stays silent.
TEST (STFTEngine, PassThroughReproducesInputDelayedByOneFrame)
{
    for (int order : { 9, 10, 12 })
    {
        STFTEngine engine;
        engine.prepare (order, 256);
        const int n = 1 << order, hop = n / 4;
        EXPECT_EQ (engine.getHopSize(), hop);
        EXPECT_EQ (engine.getLatencySamples(), n);

        const auto in = noise (6 * n, (unsigned) order);
        const auto out = runEngine (engine, in, nullptr, { 256 });

        EXPECT_TRUE (allZero (out.left[0], 0, (size_t) n)) << "order " << order;
        EXPECT_LT (maxDelayedError (out.left[0], in, n, 2 * n - hop), 2e-6) << "order " << order;
        // Before 2N - hop fewer than four frames overlap: the output is still fading in.
        EXPECT_GT (std::abs (out.left[0][(size_t) (n + hop / 2)] - in[(size_t) (hop / 2)]), 1e-3);
        for (int c = 1; c < STFTEngine::kNumChannels; ++c)
            ASSERT_TRUE (allZero (out.left[(size_t) c])) << "channel " << c;
    }
}

// The output must not depend on how the host cuts the stream into blocks, including blocks
// longer than the size the engine was prepared for.
TEST (STFTEngine, OutputIsIndependentOfBlockSizes)
{
    const auto in = noise (20000, 7);
    STFTEngine reference;
    reference.prepare (10, 512);
    const auto expected = runEngine (reference, in, nullptr, { 20000 });

    for (const std::vector<int>& pattern : { std::vector<int> { 1 }, { 7, 64, 1, 513, 255 }, { 256 }, { 1500 } })
    {
        STFTEngine engine;
        engine.prepare (10, 512);
        const auto got = runEngine (engine, in, nullptr, pattern);
        EXPECT_EQ (got.left[0], expected.left[0]) << "pattern starting " << pattern[0];
    }
}

TEST (STFTEngine, ZeroLengthBlockChangesNothing)
{
    const auto in = noise (8192, 3);
    STFTEngine a, b;
    a.prepare (9, 128);
    b.prepare (9, 128);

    std::vector<float> dummy (STFTEngine::kNumChannels, 0.0f);
    std::vector<float*> ptrs (STFTEngine::kNumChannels, dummy.data());
    b.processBlock (in.data(), ptrs.data(), 0);
    b.processBlock (in.data(), ptrs.data(), -5);
    EXPECT_EQ (b.getFrameCount(), 0);

    EXPECT_EQ (runEngine (a, in, nullptr, { 128 }).left[0], runEngine (b, in, nullptr, { 128 }).left[0]);
}

// A callback that moves the spectrum to another channel moves the audio there; a flag without
// a spectrum adds nothing and a spectrum without its flag is ignored.
TEST (STFTEngine, CallbackChannelsAndMaskHandling)
{
    STFTEngine engine;
    engine.prepare (9, 64);
    const int n = 512, numBinsExpected = 257;

    engine.frameCallback = [&] (const float* spectrum, int numBins, float* out, ChannelMask& mask)
    {
        EXPECT_EQ (numBins, numBinsExpected);
        std::memcpy (out + 57 * (n + 2), spectrum, sizeof (float) * (size_t) (n + 2));
        mask.set (57);
        mask.set (3);                                     // flagged, but left silent
        std::memcpy (out + 100 * (n + 2), spectrum, sizeof (float) * (size_t) (n + 2)); // not flagged
    };

    const auto in = noise (8 * n, 11);
    const auto out = runEngine (engine, in, nullptr, { 64 });

    EXPECT_LT (maxDelayedError (out.left[57], in, n, 2 * n - n / 4), 2e-6);
    EXPECT_TRUE (allZero (out.left[0]));
    EXPECT_TRUE (allZero (out.left[3]));
    EXPECT_TRUE (allZero (out.left[100]));
    EXPECT_TRUE (engine.getLastMask().test (57));
    EXPECT_TRUE (engine.getLastMask().test (3));
    EXPECT_FALSE (engine.getLastMask().test (100));
}

TEST (STFTEngine, StereoFormSharesTheClockAndHasNoFallback)
{
    const int n = 1024;
    const auto in = noise (6 * n, 5);

    STFTEngine silent;
    silent.prepare (10, 100);
    const auto quiet = runEngine (silent, in, &in, { 100 });
    for (int c = 0; c < STFTEngine::kNumChannels; ++c)
    {
        ASSERT_TRUE (allZero (quiet.left[(size_t) c]));
        ASSERT_TRUE (allZero (quiet.right[(size_t) c]));
    }

    STFTEngine engine;
    engine.prepare (10, 100);
    engine.stereoFrameCallback = [] (const float* l, const float* r, int numBins, float* outL, float* outR, ChannelMask& mask)
    {
        std::memcpy (outL, l, sizeof (float) * (size_t) (2 * numBins));
        std::memcpy (outR, r, sizeof (float) * (size_t) (2 * numBins));
        mask.set (0);
    };
    const auto right = noise (6 * n, 6);
    const auto out = runEngine (engine, in, &right, { 100 });
    EXPECT_LT (maxDelayedError (out.left[0], in, n, 2 * n - n / 4), 2e-6);
    EXPECT_LT (maxDelayedError (out.right[0], right, n, 2 * n - n / 4), 2e-6);
}

// After reset the engine behaves exactly like a freshly prepared one, and the circular read
// position keeps working over many wraps of the accumulators.
TEST (STFTEngine, ResetAndLongRuns)
{
    const int n = 512;
    const auto in = noise (400 * n, 9);

    STFTEngine engine;
    engine.prepare (9, 37);
    runEngine (engine, noise (3 * n + 17, 1), nullptr, { 37 });
    engine.reset();
    EXPECT_EQ (engine.getFrameCount(), 0);
    EXPECT_TRUE (engine.getLastMask().isEmpty());

    const auto out = runEngine (engine, in, nullptr, { 37 });
    EXPECT_TRUE (allZero (out.left[0], 0, (size_t) n));
    EXPECT_LT (maxDelayedError (out.left[0], in, n, 2 * n - n / 4), 2e-6);
    // The first frame comes after N samples, then one per hop.
    EXPECT_EQ (engine.getFrameCount(), ((int) in.size() - n) / (n / 4) + 1);
}

// Switching the frame size re-prepares from silence with the new delay.
TEST (STFTEngine, RePrepareWithAnotherOrder)
{
    STFTEngine engine;
    engine.prepare (12, 512);
    runEngine (engine, noise (10000, 2), nullptr, { 512 });

    engine.prepare (9, 512);
    const auto in = noise (4096, 4);
    const auto out = runEngine (engine, in, nullptr, { 512 });
    EXPECT_TRUE (allZero (out.left[0], 0, 512));
    EXPECT_LT (maxDelayedError (out.left[0], in, 512, 2 * 512 - 128), 2e-6);
}

// Channels whose spectra repeat share inverse transforms. Thirteen gains spread over all 101
// channels in an interleaved order (more distinct spectra than transforms are kept per frame)
// must still give every channel its own gain on its own side, frame after frame.
TEST (STFTEngine, RepeatedSpectraKeepTheirChannelsApart)
{
    const int n = 512;
    auto gainLeft = [] (int c) { return (float) (1 + (c * 5) % 13) / 13.0f; };
    auto gainRight = [] (int c) { return (float) (1 + (c * 3) % 11) / 11.0f; };

    STFTEngine engine;
    engine.prepare (9, 64);
    engine.stereoFrameCallback = [&] (const float* l, const float* r, int numBins, float* outL, float* outR, ChannelMask& mask)
    {
        for (int c = 0; c < STFTEngine::kNumChannels; ++c)
        {
            if (c % 17 == 4)
                continue; // a few unflagged channels between the repeats
            for (int k = 0; k < 2 * numBins; ++k)
            {
                outL[(size_t) c * (size_t) (n + 2) + (size_t) k] = l[k] * gainLeft (c);
                outR[(size_t) c * (size_t) (n + 2) + (size_t) k] = r[k] * gainRight (c);
            }
            mask.set (c);
        }
    };

    const auto inL = noise (10 * n, 21), inR = noise (10 * n, 22);
    const auto out = runEngine (engine, inL, &inR, { 64 });
    for (int c = 0; c < STFTEngine::kNumChannels; ++c)
    {
        if (c % 17 == 4)
        {
            EXPECT_TRUE (allZero (out.left[(size_t) c]) && allZero (out.right[(size_t) c])) << "channel " << c;
            continue;
        }
        std::vector<float> scaledL (inL.size()), scaledR (inR.size());
        for (size_t i = 0; i < inL.size(); ++i)
        {
            scaledL[i] = inL[i] * gainLeft (c);
            scaledR[i] = inR[i] * gainRight (c);
        }
        EXPECT_LT (maxDelayedError (out.left[(size_t) c], scaledL, n, 2 * n - n / 4), 2e-6) << "channel " << c;
        EXPECT_LT (maxDelayedError (out.right[(size_t) c], scaledR, n, 2 * n - n / 4), 2e-6) << "channel " << c;
    }
}

// A callback may name a repeated spectrum instead of writing it. Names are followed through
// chains; a name that points at an unflagged or later channel is ignored and the channel's own
// spectrum used. Only the engine's own comparisons are skipped when every repeat is declared.
TEST (STFTEngine, DeclaredRepeatsTakeTheirSourceSpectrum)
{
    const int n = 512;
    for (bool declaresAll : { false, true })
    {
        STFTEngine engine;
        engine.prepare (9, 64);
        engine.callbacksDeclareRepeats = declaresAll;
        engine.frameCallback = [&] (const float* spectrum, int numBins, float* out, ChannelMask& mask)
        {
            auto write = [&] (int c, float gain)
            {
                for (int k = 0; k < 2 * numBins; ++k)
                    out[(size_t) c * (size_t) (n + 2) + (size_t) k] = spectrum[k] * gain;
                mask.set (c);
            };
            for (int c = 0; c < STFTEngine::kNumChannels; ++c)
                EXPECT_EQ (engine.spectrumSources[(size_t) c], -1);
            write (2, 0.5f);
            write (9, 0.25f);
            mask.set (5);
            engine.spectrumSources[5] = 2;    // repeat of 2
            mask.set (40);
            engine.spectrumSources[40] = 5;   // chain: 40 -> 5 -> 2
            write (41, 0.75f);
            engine.spectrumSources[41] = 3;   // 3 is not flagged: 41 keeps its own spectrum
            write (7, 0.125f);
            engine.spectrumSources[7] = 9;    // a later channel: ignored
        };

        const auto in = noise (8 * n, 31);
        const auto out = runEngine (engine, in, nullptr, { 64 });
        const struct { int channel; float gain; } expected[] = { { 2, 0.5f }, { 5, 0.5f }, { 40, 0.5f }, { 9, 0.25f },
                                                                 { 41, 0.75f }, { 7, 0.125f }, { 3, 0.0f } };
        for (const auto& e : expected)
        {
            std::vector<float> scaled (in.size());
            for (size_t i = 0; i < in.size(); ++i)
                scaled[i] = in[i] * e.gain;
            EXPECT_LT (maxDelayedError (out.left[(size_t) e.channel], scaled, n, 2 * n - n / 4), 2e-6)
                << "channel " << e.channel << (declaresAll ? " (all declared)" : "");
        }
    }
}

// Channels given the same spectra share one accumulator. Whatever the pattern of flags and
// repeats, frame after frame (groups forming from silence, members leaving one by one or
// together, the group's lowest channel leaving, channels falling silent and coming back), the
// outputs equal those of separate accumulators bit for bit, in both forms and any block size;
// and a channel named as a copy of another for a block does carry that channel's samples.
TEST (STFTEngine, SharedAccumulatorsGiveTheOutputsOfSeparateOnes)
{
    const int n = 512;
    const int total = 60 * n;
    for (bool stereo : { false, true })
    {
        std::mt19937 pattern (stereo ? 7u : 3u);
        // Per frame, each channel's template: -1 silent, otherwise one of four spectra (the
        // input scaled by a per-frame gain). Templates change now and then, a few channels at
        // a time, so groups persist for many frames between changes.
        std::vector<std::array<int, STFTEngine::kNumChannels>> plan (total / (n / 4) + 2);
        std::array<int, STFTEngine::kNumChannels> current;
        current.fill (0);
        for (auto& frame : plan)
        {
            // Now and then a few channels change on their own; more often a bunch of the first
            // sixteen move together (into silence, or from wherever into one template), so
            // groups form, split and fall silent and come back a few frames later.
            auto randomTemplate = [&] { return (int) (pattern() % 6) - 2 < 0 ? -1 : (int) (pattern() % 4); };
            const int changes = (int) (pattern() % 3);
            for (int i = 0; i < changes; ++i)
                current[(size_t) (pattern() % STFTEngine::kNumChannels)] = randomTemplate();
            if (pattern() % 3 == 0)
            {
                const int to = randomTemplate();
                for (int c = 0; c < 16; ++c)
                    if (pattern() % 3 == 0)
                        current[(size_t) c] = to;
            }
            frame = current;
        }

        auto install = [&] (STFTEngine& engine, int& frameIndex)
        {
            auto fill = [&engine, &plan, &frameIndex, n] (const float* const* spectra, int numBins, float* const* outs, ChannelMask& mask)
            {
                const auto& frame = plan[(size_t) std::min (frameIndex++, (int) plan.size() - 1)];
                int first[4] = { -1, -1, -1, -1 };
                for (int c = 0; c < STFTEngine::kNumChannels; ++c)
                {
                    const int t = frame[(size_t) c];
                    if (t < 0)
                        continue;
                    mask.set (c);
                    if (first[t] >= 0)
                    {
                        engine.spectrumSources[(size_t) c] = (int16_t) first[t];
                        continue;
                    }
                    first[t] = c;
                    const float gain = 0.1f + 0.2f * (float) t + 0.01f * (float) (frameIndex % 7);
                    for (int s = 0; s < 2 && outs[s] != nullptr; ++s)
                        for (int k = 0; k < 2 * numBins; ++k)
                            outs[s][(size_t) c * (size_t) (n + 2) + (size_t) k] = spectra[s][k] * gain;
                }
            };
            engine.frameCallback = [fill] (const float* spectrum, int numBins, float* out, ChannelMask& mask)
            {
                const float* spectra[] = { spectrum, nullptr };
                float* outs[] = { out, nullptr };
                fill (spectra, numBins, outs, mask);
            };
            engine.stereoFrameCallback = [fill] (const float* l, const float* r, int numBins, float* outL, float* outR,
                                                 ChannelMask& mask)
            {
                const float* spectra[] = { l, r };
                float* outs[] = { outL, outR };
                fill (spectra, numBins, outs, mask);
            };
            engine.callbacksDeclareRepeats = true;
        };

        const auto inL = noise (total, 41), inR = noise (total, 42);
        ::Run runs[2];
        int sharedBlocks = 0;
        for (bool share : { false, true })
        {
            STFTEngine engine;
            engine.prepare (9, 200);
            engine.shareEqualChannels = share;
            int frameIndex = 0;
            install (engine, frameIndex);

            ::Run& r = runs[share ? 1 : 0];
            r.left.assign (STFTEngine::kNumChannels, std::vector<float> ((size_t) total, 0.0f));
            r.right = r.left;
            std::vector<float*> pl (STFTEngine::kNumChannels), pr (STFTEngine::kNumChannels);
            const int sizes[] = { 200, 1, 77, 128, 13, 200, 64 };
            size_t b = 0;
            for (int pos = 0; pos < total;)
            {
                const int count = std::min (sizes[b++ % std::size (sizes)], total - pos);
                for (int c = 0; c < STFTEngine::kNumChannels; ++c)
                {
                    pl[(size_t) c] = r.left[(size_t) c].data() + pos;
                    pr[(size_t) c] = r.right[(size_t) c].data() + pos;
                }
                if (stereo)
                    engine.processBlockStereo (inL.data() + pos, inR.data() + pos, pl.data(), pr.data(), count);
                else
                    engine.processBlock (inL.data() + pos, pl.data(), count);

                for (int c = 0; c < STFTEngine::kNumChannels; ++c)
                {
                    const int from = engine.getBlockOutputSource (c);
                    if (from < 0)
                        continue;
                    ASSERT_LT (from, c);
                    ++sharedBlocks;
                    EXPECT_EQ (0, std::memcmp (pl[(size_t) c], pl[(size_t) from], sizeof (float) * (size_t) count));
                    if (stereo)
                        EXPECT_EQ (0, std::memcmp (pr[(size_t) c], pr[(size_t) from], sizeof (float) * (size_t) count));
                }
                pos += count;
            }
        }

        EXPECT_GT (sharedBlocks, 1000) << "the pattern never made channels share";
        for (int c = 0; c < STFTEngine::kNumChannels; ++c)
        {
            EXPECT_EQ (0, std::memcmp (runs[0].left[(size_t) c].data(), runs[1].left[(size_t) c].data(), sizeof (float) * (size_t) total))
                << "channel " << c << (stereo ? " left" : "");
            if (stereo)
                EXPECT_EQ (0, std::memcmp (runs[0].right[(size_t) c].data(), runs[1].right[(size_t) c].data(), sizeof (float) * (size_t) total))
                    << "channel " << c << " right";
        }
    }
}
