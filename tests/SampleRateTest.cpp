#include "AnalysisRate.h"
#include "DemoPhrase.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace orvex::test;

// The analysis at the rates hosts run at: frames that keep their duration, the latency that
// follows them, the network's view of the spectrum, and what happens outside the supported
// rates.

namespace
{
std::string rateName (double rate) { return std::to_string ((int) rate) + " Hz"; }

/** Guitar chords and a melody from the plucked-string synth, mono, cut to `seconds`. */
std::vector<float> guitarPhrase (double rate, double seconds)
{
    const auto buffer = varelle::renderDemoPhrase (rate);
    const int n = std::min (buffer.getNumSamples(), (int) (seconds * rate));
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
}

double dB (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-20)); }

size_t argmax (const std::vector<float>& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::abs (v[i]) > std::abs (v[best]))
            best = i;
    return best;
}
} // namespace

// Frame sizes per latency mode (STUDIO, LIVE, MELODY) grow with the rate so that a frame lasts
// as long as at 44.1 kHz; frame counts and mask widths then keep the values of 44.1 kHz.
TEST (SampleRate, FramesKeepTheirDuration)
{
    struct Case { double rate; int sizes[3]; };
    const Case cases[] = {
        { 22050.0, { 2048, 512, 256 } },   { 24000.0, { 2048, 512, 256 } },
        { 32000.0, { 4096, 1024, 512 } },  { 44100.0, { 4096, 1024, 512 } },
        { 48000.0, { 4096, 1024, 512 } },  { 64000.0, { 8192, 2048, 1024 } },
        { 88200.0, { 8192, 2048, 1024 } }, { 96000.0, { 8192, 2048, 1024 } },
        { 176400.0, { 16384, 4096, 2048 } }, { 192000.0, { 16384, 4096, 2048 } },
    };
    // At 44.1 kHz: frames scale 1, 4, 8; harmonics 15, 10, 6; template width 0.8, 3.2, 6.4 bins.
    const int framesScale[3] = { 1, 4, 8 };
    const int harmonics[3] = { 15, 10, 6 };
    const float sigmaBase[3] = { 0.8f, 3.2f, 6.4f };

    for (const auto& c : cases)
        for (int mode = 0; mode < 3; ++mode)
        {
            SCOPED_TRACE (rateName (c.rate) + ", mode " + std::to_string (mode));
            const int n = 1 << VarelleProcessor::fftOrderForLatencyMode (mode, c.rate);
            EXPECT_EQ (n, c.sizes[mode]);

            varelle::NoteSeparator sep;
            sep.prepare (c.rate, n);
            EXPECT_EQ (sep.tracker.getFramesScale(), framesScale[mode]);
            EXPECT_EQ (sep.getMaskSettings().maxHarmonics, harmonics[mode]);
            EXPECT_FLOAT_EQ (sep.getMaskSettings().sigmaBase, sigmaBase[mode]);
        }
}

// Reported latency for every rate, latency mode and engine: one frame, plus five hops where the
// network may run. The network runs on STUDIO frames whose duration is within 10 % of the
// 92.9 ms it was trained on; at 32 kHz (128 ms) every choice runs the classical tracker.
// Outside 22.05 to 192 kHz the processor passes its input through with no latency.
TEST (SampleRate, ReportedLatencyForEveryRateModeAndEngine)
{
    struct Case { double rate; int studio, live, melody, studioNeural; };
    const Case cases[] = {
        { 8000.0, 0, 0, 0, 0 },           { 16000.0, 0, 0, 0, 0 },
        { 22050.0, 2048, 512, 256, 4608 }, { 24000.0, 2048, 512, 256, 4608 },
        { 32000.0, 4096, 1024, 512, 4096 },
        { 44100.0, 4096, 1024, 512, 9216 }, { 48000.0, 4096, 1024, 512, 9216 },
        { 88200.0, 8192, 2048, 1024, 18432 }, { 96000.0, 8192, 2048, 1024, 18432 },
        { 176400.0, 16384, 4096, 2048, 36864 }, { 192000.0, 16384, 4096, 2048, 36864 },
        { 384000.0, 0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        VarelleProcessor proc;
        for (int mode : { 0, 1, 2 })
        {
            proc.latencyMode = mode;
            prepare (proc, 2, 512, c.rate);
            ASSERT_TRUE (proc.isModelLoaded());
            for (int engine : { 1, 0, 2 })   // Classical, Auto, Neural (Guitar)
            {
                proc.setParameterPlain ("detection_engine", (float) engine);
                process (proc, noise (1024, 1), nullptr, { 512 });
                const int expected = mode == 1 ? c.live : mode == 2 ? c.melody
                                   : (engine == 1 ? c.studio : c.studioNeural);
                EXPECT_EQ (proc.getLatencySamples(), expected)
                    << rateName (c.rate) << ", mode " << mode << ", engine " << engine;
            }
        }
    }
}

// What the host is told is what the audio gets: a click comes out exactly the reported latency
// later, processed or bypassed, at every rate, in every mode, with either engine.
TEST (SampleRate, HostLatencyIsTheDelayOfTheAudio)
{
    for (double rate : { 16000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (int engine : { 1, 2 })
        {
            VarelleProcessor proc;
            proc.setParameterPlain ("detection_engine", (float) engine);
            proc.setParameterPlain ("pan_enabled", 0.0f);
            for (int mode : { 0, 1, 2 })
            {
                proc.latencyMode = mode;
                prepare (proc, 1, 512, rate);
                const int latency = proc.getLatencySamples();
                const int frame = proc.isAnalysing() ? proc.getFFTSize() : 0;
                const int click = 2 * frame + 301;

                std::vector<float> in ((size_t) (click + latency + frame + 1024), 0.0f);
                in[(size_t) click] = 0.5f;

                SCOPED_TRACE (rateName (rate) + ", engine " + std::to_string (engine) + ", mode " + std::to_string (mode));
                const auto out = process (proc, in, nullptr, { 512 });
                EXPECT_EQ ((int) argmax (out.left), click + latency);
                EXPECT_NEAR (out.left[(size_t) (click + latency)], 0.5f, 1e-4);

                const auto bypassed = process (proc, in, nullptr, { 512 }, true);
                EXPECT_EQ ((int) argmax (bypassed.left), click + latency);
                EXPECT_EQ (bypassed.left[(size_t) (click + latency)], 0.5f);
                EXPECT_EQ (bypassed.right[(size_t) (click + latency)], 0.5f);
            }
        }
}

// With the stereo image and the zone effects off, the key channels add up to the input: the
// output is the input one reported latency later, to below -90 dB, at every rate, in every
// latency mode and routing form.
TEST (SampleRate, KeyChannelsSumBackToTheInputAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto left = guitarPhrase (rate, 1.0);
        std::vector<float> right (left.size());
        for (size_t i = 0; i < right.size(); ++i)
            right[i] = 0.8f * left[(i + 331) % left.size()];

        for (int mode : { 0, 1, 2 })
            for (int routing : { 0, 1, 2 })   // mono, M/S, Dual
            {
                VarelleProcessor proc;
                proc.latencyMode = mode;
                proc.setParameterPlain ("pan_enabled", 0.0f);
                proc.setParameterPlain ("zone_fx_enabled", 0.0f);
                proc.setParameterPlain ("stereo_mode", routing == 1 ? 0.0f : 1.0f);
                prepare (proc, routing == 0 ? 1 : 2, 512, rate);

                const auto out = process (proc, left, routing == 0 ? nullptr : &right, { 512 });
                const int latency = proc.getLatencySamples(), settled = latency + proc.getFFTSize();
                ASSERT_LT (settled + (int) rate / 4, (int) left.size());

                SCOPED_TRACE (rateName (rate) + ", mode " + std::to_string (mode) + ", routing " + std::to_string (routing));
                EXPECT_LT (dB (maxError (out.left, left, latency, settled) / peak (left)), -90.0);
                EXPECT_LT (dB (maxError (out.right, routing == 0 ? left : right, latency, settled) / peak (left)), -90.0);
            }
    }
}

// The network sees the grid it was trained on at every rate: a tone lands on the same input
// row, at the same level, as at 44.1 kHz. (Where the bins do not fall on the grid, at 48 kHz and
// its multiples, the frames are also 8 % shorter and a tone's peak a little wider; the features
// stay within 0.2 of those at 44.1 kHz, where the old 48 kHz input read a tone a semitone or
// more off its row.)
TEST (SampleRate, TheNetworkSeesTheTrainedGridAtEveryRate)
{
    const double tones[] = { 82.41, 440.0, 1046.5 };   // E2, A4, C6

    auto newestFeatures = [&tones] (double rate)
    {
        VarelleProcessor proc;
        proc.setParameterPlain ("detection_engine", 2.0f);
        prepare (proc, 1, 512, rate);
        EXPECT_TRUE (proc.isNeuralUsable());
        std::vector<float> in ((size_t) (rate / 2), 0.0f);
        for (double f : tones)
        {
            const auto s = sine ((int) in.size(), f, rate, 0.2f);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] += s[i];
        }
        process (proc, in, nullptr, { 512 });
        const auto& net = proc.getNoteSeparator().getNeuralDetector();
        return std::vector<float> (net.getNewestFeatures(), net.getNewestFeatures() + net.getNumInputRows());
    };

    const auto reference = newestFeatures (44100.0);
    ASSERT_EQ (reference.size(), 2049u);
    for (double rate : { 22050.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        const auto features = newestFeatures (rate);
        ASSERT_EQ (features.size(), reference.size());
        // Frames at 22.05, 88.2 and 176.4 kHz have their bins exactly on the grid.
        const bool onGrid = rate == 22050.0 || rate == 88200.0 || rate == 176400.0;
        for (double f : tones)
        {
            const int row = (int) std::lround (f / (44100.0 / 4096.0));
            auto peakRow = [row] (const std::vector<float>& v)
            {
                int best = row - 3;
                for (int r = row - 3; r <= row + 3; ++r)
                    if (v[(size_t) r] > v[(size_t) best])
                        best = r;
                return best;
            };
            SCOPED_TRACE (rateName (rate) + ", " + std::to_string (f) + " Hz");
            EXPECT_EQ (peakRow (features), peakRow (reference));
            EXPECT_NEAR (features[(size_t) row], reference[(size_t) row], onGrid ? 0.01 : 0.2);
        }
    }
}

// The classical tracker keeps its timing in seconds: a note starts and ends about as long after
// its onset and its end at every rate, in the largest and the smallest frames.
TEST (SampleRate, TrackerTimingIsTheSameAtEveryRate)
{
    struct Timing { double start, end; };
    auto measure = [] (double rate, int mode)
    {
        VarelleProcessor proc;
        proc.setParameterPlain ("detection_engine", 1.0f);
        proc.latencyMode = mode;
        prepare (proc, 1, 256, rate);
        const int on = (int) (0.1 * rate), off = (int) (1.1 * rate);
        auto in = sine ((int) (1.6 * rate), 440.0, rate, 0.3f);
        std::fill (in.begin(), in.begin() + on, 0.0f);
        std::fill (in.begin() + off, in.end(), 0.0f);

        Timing t { -1.0, -1.0 };
        process (proc, in, nullptr, { 256 }, [&] (int, int pos)
        {
            // The frame the notes describe ends at the newest input sample, less the look-ahead.
            const bool active = proc.getNoteSeparator().currentFrame.isActive (48);   // A4
            const double seconds = pos / rate;
            if (active && t.start < 0.0)
                t.start = seconds - 0.1;
            if (! active && t.start >= 0.0 && t.end < 0.0 && pos > off)
                t.end = seconds - 1.1;
        });
        return t;
    };

    for (int mode : { 0, 2 })
    {
        const auto reference = measure (44100.0, mode);
        ASSERT_GT (reference.start, 0.0);
        ASSERT_GT (reference.end, 0.0);
        for (double rate : { 48000.0, 96000.0, 192000.0 })
        {
            const auto t = measure (rate, mode);
            SCOPED_TRACE (rateName (rate) + ", mode " + std::to_string (mode));
            // Within a hop (23 ms in STUDIO) and a block of the times at 44.1 kHz.
            const double tolerance = mode == 0 ? 0.03 : 0.012;
            EXPECT_NEAR (t.start, reference.start, tolerance);
            EXPECT_NEAR (t.end, reference.end, tolerance + 0.1 * reference.end);
        }
    }
}

// Outside 22.05 to 192 kHz the processor is a wire: the input passes unchanged (a mono input
// to both outputs, NaN and infinities as silence), with no latency and no notes; a later
// preparation at a supported rate analyses again.
TEST (SampleRate, OutsideTheSupportedRatesTheInputPassesThrough)
{
    for (double rate : { 8000.0, 16000.0, 22049.0, 192001.0, 384000.0 })
        for (int inputs : { 1, 2 })
        {
            SCOPED_TRACE (rateName (rate) + ", " + std::to_string (inputs) + " inputs");
            VarelleProcessor proc;
            prepare (proc, inputs, 512, rate);
            EXPECT_FALSE (proc.isAnalysing());
            EXPECT_EQ (proc.getLatencySamples(), 0);

            auto left = guitarPhrase (rate, 0.5);
            left[1000] = std::numeric_limits<float>::quiet_NaN();
            left[1001] = std::numeric_limits<float>::infinity();
            std::vector<float> right (left.size());
            for (size_t i = 0; i < right.size(); ++i)
                right[i] = std::isfinite (left[i]) ? -0.5f * left[i] : 0.0f;

            const auto out = process (proc, left, inputs == 2 ? &right : nullptr, { 512, 77 });
            left[1000] = left[1001] = 0.0f;
            EXPECT_EQ (maxError (out.left, left, 0, 0), 0.0);
            EXPECT_EQ (maxError (out.right, inputs == 2 ? right : left, 0, 0), 0.0);
            EXPECT_EQ (proc.getNoteSeparator().currentFrame.activeCount, 0);
            EXPECT_EQ (proc.getLatencySamples(), 0);

            prepare (proc, inputs, 512, 48000.0);
            EXPECT_TRUE (proc.isAnalysing());
            EXPECT_EQ (proc.getLatencySamples(), 9216);
        }
}
