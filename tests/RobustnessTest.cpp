/*
 * Robustness tests for the processor, in two parts. In the first, a 3 s stereo phrase goes through
 * three configurations in each latency mode, with a 0.2 s burst of broken samples written into a
 * copy. Each run is compared with a clean render of the same configuration. In the second, one
 * MidiSession is taken through all 720 orders of six events and tracks which notes its MIDI output
 * leaves on. That session is reused, so the state one order leaves behind is where the next order
 * starts.
 */
#include "DemoPhrase.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

using namespace orvex::test;

namespace
{
// Turns seconds into sample counts throughout: the burst starts at 0.5 s, which is 22050 samples.
constexpr double kRate = 44100.0;
constexpr float kCeiling = 1000.0f;

enum class Chain { defaults, zoneFx, harmony };

const char* nameOf (Chain s)
{
    switch (s)
    {
        case Chain::defaults: return "defaults";
        case Chain::zoneFx: return "zone FX (feedback 0.9, reverb)";
        case Chain::harmony: return "harmony with doubler";
    }
    // Only reached for a value that is none of the listed enumerators.
    return "";
}

// The defaults chain changes nothing but the latency mode. The clean and burst processors get
// identical calls, so any difference in their output comes from the input alone.
void configure (VarelleProcessor& proc, Chain chain, int latencyMode)
{
    proc.latencyMode = latencyMode;
    if (chain == Chain::zoneFx)
    {
        proc.setParameterPlain ("zone_fx_enabled", 1.0f);
        proc.setParameterPlain ("reverb_mix", 0.5f);
        for (int z = 0; z < 3; ++z)
        {
            const auto prefix = "zone_" + juce::String (z) + "_";
            proc.setParameterPlain (prefix + "delay_feedback", 0.9f);
            proc.setParameterPlain (prefix + "delay_mix", 0.5f);
            proc.setParameterPlain (prefix + "reverb_send", 0.5f);
        }
    }
    if (chain == Chain::harmony)
    {
        proc.getHarmony().harmonyEnabled = true;
        proc.getHarmony().spectralHarmony = false;
        proc.getHarmony().doublerEnabled = true;
        for (auto& voice : proc.getHarmony().harmonyVoices)
            voice.enabled = true;
    }
}

// The generator takes the absolute sample index, so a sign that alternates on odd and even indices
// stays in step across the whole burst.
struct Burst
{
    const char* name;
    float (*sample) (int i);
};

const Burst bursts[] = {
    { "NaN", [] (int) { return std::numeric_limits<float>::quiet_NaN(); } },
    { "+-Inf", [] (int i) { return (i & 1) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity(); } },
    { "1e30", [] (int) { return 1.0e30f; } },
    { "+-3e38", [] (int i) { return (i & 1) ? 3.0e38f : -3.0e38f; } },
    { "denormals", [] (int i) { return (i & 1) ? 1.0e-40f : -1.0e-40f; } },
    { "DC 0.99", [] (int) { return 0.99f; } },
};

// Gives the combined RMS of both channels over the range [from, to), summed in double. The range
// must not be empty, or the division is by zero.
double rms (const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) l[i] * l[i] + (double) r[i] * r[i];
    return std::sqrt (sum / (double) (2 * (to - from)));
}
} // namespace

// Bursts of broken input in every chain and latency mode: the output stays finite and within
// +-1000 (+60 dBFS), and from 1 s after the burst it is back within 6 dB of the clean render
// (RMS over 0.6 s windows), even with delay feedback 0.9 and the reverb.
class Bursts : public ::testing::TestWithParam<int> {};

TEST_P (Bursts, OutputStaysFiniteBoundedAndRecovers)
{
    const int mode = GetParam();
    const auto phrase = varelle::renderDemoPhrase (kRate);
    // Uses the first 3 s, 132300 samples, of the phrase, so the render must be at least that long.
    const int total = (int) (3.0 * kRate);
    std::vector<float> left (phrase.getReadPointer (0), phrase.getReadPointer (0) + total);
    std::vector<float> right (left.size());
    // The right channel takes the left sample 300 positions later, wrapping at the end, scaled by
    // 0.8 so the two channels differ.
    for (size_t i = 0; i < right.size(); ++i)
        right[i] = 0.8f * left[(i + 300) % left.size()];

    // The burst covers samples 22050 to 30870. Checking starts at 74970 with windows of 26460,
    // which fits two windows (74970 and 101430) before 132300.
    const int burstStart = (int) (0.5 * kRate), burstEnd = (int) (0.7 * kRate);
    const size_t from = (size_t) burstEnd + (size_t) kRate;
    const size_t window = (size_t) (0.6 * kRate);

    for (Chain chain : { Chain::defaults, Chain::zoneFx, Chain::harmony })
    {
        VarelleProcessor clean;
        configure (clean, chain, mode);
        prepare (clean, 2, 512);
        // The reference is rendered once per chain and shared by every burst in that chain.
        const auto reference = process (clean, left, &right, { 512 });

        for (const auto& burst : bursts)
        {
            // Each burst starts from fresh copies of the clean input, and the same burst value
            // goes into both channels.
            auto l = left, r = right;
            for (int i = burstStart; i < burstEnd; ++i)
                l[(size_t) i] = r[(size_t) i] = burst.sample (i);

            // A new processor for each burst, so no state left by an earlier burst can hide or
            // cause a failure.
            VarelleProcessor proc;
            configure (proc, chain, mode);
            prepare (proc, 2, 512);
            const auto out = process (proc, l, &r, { 512 });

            const auto what = std::string (burst.name) + ", " + nameOf (chain) + ", latency mode " + std::to_string (mode);
            size_t outside = 0;
            // The test is written as not (within the ceiling), so a NaN, which fails every
            // comparison, is counted as outside.
            for (size_t i = 0; i < out.left.size(); ++i)
                if (! (std::abs (out.left[i]) <= kCeiling && std::abs (out.right[i]) <= kCeiling))
                    ++outside;
            EXPECT_EQ (outside, 0u) << what << ": samples non-finite or beyond the ceiling";

            double worst = 0.0;
            for (size_t w = from; w + window <= out.left.size(); w += window)
            {
                const double a = rms (out.left, out.right, w, w + window), b = rms (reference.left, reference.right, w, w + window);
                // The 1e-9 keeps the log finite when both windows are silent. For example, a = 0.2
                // and b = 0.1 give 6.02 dB, which just fails the 6 dB limit.
                worst = std::max (worst, std::abs (20.0 * std::log10 ((a + 1e-9) / (b + 1e-9))));
            }
            EXPECT_LE (worst, 6.0) << what;
            std::printf ("%-58s level %5.2f dB from the clean render\n", what.c_str(), worst);
        }
    }
}

// Each value is given to latencyMode in configure.
INSTANTIATE_TEST_SUITE_P (LatencyModes, Bursts, ::testing::Values (0, 1, 2));

//==============================================================================
// MIDI notes: whatever happens while notes sound, every note-on gets its note-off.
namespace
{
enum class MidiEvent { noteOn, switchOff, transportJump, bypass, release, latencyChange };

const char* nameOf (MidiEvent e)
{
    switch (e)
    {
        case MidiEvent::noteOn: return "note on";
        case MidiEvent::switchOff: return "switch off";
        case MidiEvent::transportJump: return "transport jump";
        case MidiEvent::bypass: return "bypass";
        case MidiEvent::release: return "release";
        case MidiEvent::latencyChange: return "latency change";
    }
    return "";
}

/** A processor playing a C major triad with the MIDI output on, and the note stream it sends. */
struct MidiSession
{
    static constexpr int kBlock = 512;

    VarelleProcessor proc;
    FakePlayHead head;
    std::vector<float> tone;
    // Moved on by one block after every block and written into the play head just before the next
    // one, so a jump added here shows up at the next call.
    juce::int64 position = 0;
    // Calling operator[] with an unseen note adds it as false.
    std::map<int, bool> sounding;   // note number -> on
    // Only the first fault is kept; later faults do not overwrite it.
    std::string trouble;            // the first fault seen in the stream

    MidiSession()
    {
        // The three sines have amplitude 0.3 each, so their sum peaks at no more than 0.9.
        tone.assign ((size_t) kBlock, 0.0f);
        for (double f : { 261.63, 329.63, 392.0 })
        {
            const auto s = sine (kBlock, f, kRate, 0.3f);
            for (int i = 0; i < kBlock; ++i)
                tone[(size_t) i] += s[(size_t) i];
        }
        proc.setParameterPlain ("detection_engine", 1.0f);
        proc.latencyMode = 2;
        proc.getMidiOutput().midiOutputEnabled = true;
        head.playing = true;
        proc.setPlayHead (&head);
        prepare (proc, 1, kBlock);
    }

    void take (const juce::MidiBuffer& midi)
    {
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            if (m.isNoteOn())
            {
                // A note-off clears its note whether or not the note was on, so only a doubled
                // note-on counts as a fault.
                if (sounding[m.getNoteNumber()] && trouble.empty())
                    trouble = "second note-on of " + std::to_string (m.getNoteNumber()) + " without a note-off";
                sounding[m.getNoteNumber()] = true;
            }
            else if (m.isNoteOff())
            {
                sounding[m.getNoteNumber()] = false;
            }
        }
    }

    /** One block of the chord (a steady tone whose phase restarts every block: the analysis
        only needs its level and pitch). */
    void block (bool bypassed = false)
    {
        // The chord goes into channel 0 and channel 1 stays silent. The MIDI buffer starts empty,
        // so take() sees only what the processor put out.
        juce::AudioBuffer<float> buffer (2, kBlock);
        buffer.copyFrom (0, 0, tone.data(), kBlock);
        buffer.clear (1, 0, kBlock);
        juce::MidiBuffer midi;
        head.timeInSamples = position;
        if (bypassed)
            proc.processBlockBypassed (buffer, midi);
        else
            proc.processBlock (buffer, midi);
        position += kBlock;
        take (midi);
    }

    bool anySounding() const
    {
        return std::any_of (sounding.begin(), sounding.end(), [] (const auto& s) { return s.second; });
    }

    /** Plays until a note sounds; false when none comes. */
    bool untilSounding()
    {
        // Stops at 40 blocks, 20480 samples (about 0.46 s), so a stuck detector fails the test
        // instead of looping forever.
        for (int b = 0; b < 40 && ! anySounding(); ++b)
            block();
        return anySounding();
    }

    void apply (MidiEvent e)
    {
        switch (e)
        {
            case MidiEvent::noteOn:
                proc.getMidiOutput().midiOutputEnabled = true;
                break;
            case MidiEvent::switchOff:
                proc.getMidiOutput().midiOutputEnabled = false;
                break;
            case MidiEvent::transportJump:
                // Only moves the counter; the block() at the end of apply passes the new time to
                // the play head.
                position += 10 * (juce::int64) kRate;
                break;
            case MidiEvent::bypass:
                for (int b = 0; b < 3; ++b)
                    block (true);
                break;
            case MidiEvent::release:
                proc.releaseResources();
                proc.prepareToPlay (kRate, kBlock);
                break;
            case MidiEvent::latencyChange:
                // Switches between modes 1 and 2.
                proc.requestLatencyMode (proc.latencyMode.load() == 2 ? 1 : 2);
                break;
        }
        // Every event is followed by one normal block, so the processor deals with the change
        // before anything is checked.
        block();
    }
};
} // namespace

TEST (MidiNotes, EveryOrderOfEventsEndsEveryNote)
{
    MidiSession session;
    // The array starts in ascending enumerator order, so next_permutation goes through all 6! =
    // 720 orders before it returns false.
    std::array<MidiEvent, 6> order { MidiEvent::noteOn, MidiEvent::switchOff, MidiEvent::transportJump,
                                     MidiEvent::bypass, MidiEvent::release, MidiEvent::latencyChange };
    int orders = 0;
    do
    {
        std::string sequence;
        for (auto e : order)
            sequence += std::string (sequence.empty() ? "" : ", ") + nameOf (e);

        // Every order starts with notes sounding; after each event the chord plays on, so that
        // the next event meets sounding notes again wherever the switch is on.
        session.proc.getMidiOutput().midiOutputEnabled = true;
        // Output is switched back on here because the previous order ended with switchOff.
        ASSERT_TRUE (session.untilSounding()) << sequence;
        for (auto e : order)
        {
            session.apply (e);
            // After switchOff no notes can come, so waiting is skipped then.
            if (session.proc.getMidiOutput().midiOutputEnabled.load())
            {
                ASSERT_TRUE (session.untilSounding()) << sequence << ": no note after " << nameOf (e);
            }
        }

        // The switch going off ends what still sounds; anything on after that hangs.
        session.apply (MidiEvent::switchOff);
        ASSERT_TRUE (session.trouble.empty()) << sequence << ": " << session.trouble;
        ASSERT_FALSE (session.anySounding()) << sequence << ": a note hangs";
        ++orders;
    }
    while (std::next_permutation (order.begin(), order.end()));
    EXPECT_EQ (orders, 720);
}
