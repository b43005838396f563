#include "ProcessorHarness.h"
#include "VarelleEditor.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

// Every heap allocation in this binary passes through here. While a test counts, allocations
// made on the counting thread are recorded.
namespace
{
thread_local bool counting = false;
std::atomic<long> allocations { 0 };

void* allocate (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::size_t alignment)
{
    if (counting)
        allocations.fetch_add (1);
    void* p = nullptr;
    if (posix_memalign (&p, std::max (alignment, sizeof (void*)), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}

struct CountAllocations
{
    CountAllocations() { allocations = 0; counting = true; }
    ~CountAllocations() { counting = false; }
    long count() const { return allocations.load(); }
};

/** Within a count, what stands for another thread's work (a host writing parameters). */
struct NotCounted
{
    bool was = counting;
    NotCounted() { counting = false; }
    ~NotCounted() { counting = was; }
};
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, (std::size_t) a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

using namespace orvex::test;

namespace
{
struct Config
{
    const char* name;
    int inputChannels;
    int stereoMode;
    bool zoneFx;
};

/** Runs blocks of the given sizes with allocation counting on and returns the count. */
long countBlocks (VarelleProcessor& proc, int blocks, const std::vector<int>& sizes, bool bypassed = false,
                  std::function<void (int)> beforeBlock = {})
{
    const int largest = *std::max_element (sizes.begin(), sizes.end());
    juce::AudioBuffer<float> buffer (2, largest);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);   // hosts hand over an output buffer with room for events
    const auto signal = noise (largest, 3);

    CountAllocations counter;
    for (int b = 0; b < blocks; ++b)
    {
        const int n = sizes[(size_t) b % sizes.size()];
        if (beforeBlock)
            beforeBlock (b);
        buffer.copyFrom (0, 0, signal.data(), n);
        buffer.copyFrom (1, 0, signal.data(), n);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
        if (bypassed)
            proc.processBlockBypassed (view, midi);
        else
            proc.processBlock (view, midi);
    }
    return counter.count();
}
} // namespace

TEST (Allocations, NoneInAnyRoutingOrMode)
{
    const Config configs[] = {
        { "mono", 1, 1, false }, { "mono zones", 1, 1, true },
        { "m/s", 2, 0, false }, { "m/s zones", 2, 0, true },
        { "dual", 2, 1, false }, { "dual zones", 2, 1, true },
    };

    for (const auto& c : configs)
        for (int mode : { 0, 1, 2 })
        {
            VarelleProcessor proc;
            proc.latencyMode = mode;
            proc.setParameterPlain ("stereo_mode", (float) c.stereoMode);
            proc.setParameterPlain ("zone_fx_enabled", c.zoneFx ? 1.0f : 0.0f);
            proc.setParameterPlain ("flip_lr", 1.0f);
            proc.zoneSoloed[1] = true;
            proc.noteSoloed[0] = true;
            FakePlayHead head;
            head.playing = true;
            proc.setPlayHead (&head);
            prepare (proc, c.inputChannels, 512);

            // Includes blocks longer than prepared, tiny blocks and a transport jump.
            EXPECT_EQ (countBlocks (proc, 200, { 512, 1, 64, 1500, 333 }, false,
                                    [&head] (int b) { head.timeInSamples = (juce::int64) (b == 100 ? 10'000'000 : b * 512); }),
                       0) << c.name << ", latency mode " << mode;
            EXPECT_EQ (countBlocks (proc, 50, { 512, 7 }, true), 0) << c.name << " bypassed, latency mode " << mode;
        }
}

// A key that pulls runs each detector's decision twice (with the key, and without it for the
// key tracker); neither allocates.
TEST (Allocations, NoneWithAKeyThatPulls)
{
    for (int engine : { 1, 2 })
    {
        VarelleProcessor proc;
        proc.setParameterPlain ("detection_engine", (float) engine);
        proc.setParameterPlain ("auto_key", 0.0f);
        proc.setKey (2, 1);   // D minor, set by hand
        prepare (proc, 2, 512);
        EXPECT_EQ (countBlocks (proc, 200, { 512, 64, 1500 }), 0) << "engine " << engine;
        EXPECT_EQ (proc.getNoteSeparator().getKeyBias().strength, 1.0f);
    }
}

// A latency-mode change re-prepares on the audio thread; that must not allocate either.
TEST (Allocations, NoneWhenTheLatencyModeChanges)
{
    VarelleProcessor proc;
    prepare (proc, 2, 256);
    countBlocks (proc, 5, { 256 });

    const long count = countBlocks (proc, 120, { 256 }, false, [&proc] (int b)
    {
        if (b % 20 == 0)
        {
            proc.latencyMode = (b / 20) % 3;
            proc.latencyChangePending = true;
        }
    });
    EXPECT_EQ (count, 0);
    EXPECT_EQ (proc.getLatencySamples(), 1 << VarelleProcessor::fftOrderForLatencyMode (5 % 3));
}

// At every rate the host may choose (and outside the analysed ones): blocks allocate nothing,
// nor does the re-preparation after a latency-mode change. The host changes the rate between
// preparations of one processor; only those preparations allocate.
TEST (Allocations, NoneAtAnyRate)
{
    VarelleProcessor proc;
    proc.setParameterPlain ("zone_fx_enabled", 1.0f);
    for (double rate : { 22050.0, 48000.0, 96000.0, 192000.0, 44100.0, 16000.0, 88200.0, 176400.0 })
        for (int routing : { 0, 1, 2 })   // mono, M/S, Dual
        {
            proc.latencyMode = 2;   // the smallest frames first: the larger ones come on the audio thread
            proc.setParameterPlain ("stereo_mode", routing == 1 ? 0.0f : 1.0f);
            prepare (proc, routing == 0 ? 1 : 2, 512, rate);
            EXPECT_EQ (countBlocks (proc, 60, { 512, 1, 1500, 333 }), 0) << rate << " Hz, routing " << routing;
            EXPECT_EQ (countBlocks (proc, 10, { 512 }, true), 0) << rate << " Hz bypassed, routing " << routing;
            EXPECT_EQ (countBlocks (proc, 60, { 512 }, false, [&proc] (int b)
            {
                if (b % 20 == 0)
                {
                    proc.latencyMode = 2 - (b / 20) % 3;
                    proc.latencyChangePending = true;
                }
            }), 0) << rate << " Hz, latency-mode changes, routing " << routing;
        }
}

// The window's "Auto" key choice: the audio thread clears the key tracker at its next block.
TEST (Allocations, NoneWhenKeyDetectionRestarts)
{
    VarelleProcessor proc;
    prepare (proc, 2, 256);
    countBlocks (proc, 5, { 256 });
    EXPECT_EQ (countBlocks (proc, 60, { 256 }, false, [&proc] (int b)
    {
        if (b % 10 == 0)
            proc.restartKeyDetection();
    }), 0);
}

// Harmony voices with the doubler, MIDI note output and zone effects all at once.
TEST (Allocations, NoneWithHarmonyDoublerAndMidi)
{
    for (bool spectral : { false, true })
    {
        VarelleProcessor proc;
        proc.setParameterPlain ("zone_fx_enabled", 1.0f);
        proc.setParameterPlain ("pan_mode", 0.0f);
        prepare (proc, 2, 512);
        proc.getHarmony().harmonyEnabled = true;
        proc.getHarmony().spectralHarmony = spectral;
        proc.getHarmony().doublerEnabled = true;
        for (auto& voice : proc.getHarmony().harmonyVoices)
            voice.enabled = true;
        proc.getMidiOutput().midiOutputEnabled = true;
        EXPECT_EQ (countBlocks (proc, 300, { 512, 100, 1024 }), 0) << "spectral " << spectral;
    }
}

// The window open, painting, ticking and being dragged on between blocks: the blocks, which now
// also hand the window its display frame, still allocate nothing.
TEST (Allocations, NoneWithTheWindowOpen)
{
    VarelleProcessor proc;
    proc.setParameterPlain ("zone_fx_enabled", 1.0f);
    prepare (proc, 2, 512);
    auto editor = std::make_unique<VarelleEditor> (proc);
    juce::Image image (juce::Image::RGB, 940, 520, false);
    countBlocks (proc, 5, { 512 });

    const long count = countBlocks (proc, 120, { 512, 1500 }, false, [&] (int b)
    {
        // Between blocks, uncounted: the window as the message thread runs it.
        counting = false;
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
        if (b % 10 == 0)
        {
            editor->setSelectedZone (b % 30 == 0 ? -1 : 1);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        counting = true;
    });
    EXPECT_EQ (count, 0);
    EXPECT_GT (proc.getDisplayState().latest().sequence, 100u);
}

// Automation: every parameter moves at every block (sudden jumps and slow moves), so that the
// gains, pans, mixes and EQ gains are always on their way somewhere, with zone effects on and
// in every latency mode. The writes stand for the host's thread and are not counted.
TEST (Allocations, NoneWhileEveryParameterMoves)
{
    for (int mode : { 0, 1, 2 })
    {
        VarelleProcessor proc;
        proc.latencyMode = mode;
        proc.setParameterPlain ("zone_fx_enabled", 1.0f);
        prepare (proc, 2, 512);

        std::vector<juce::RangedAudioParameter*> params;
        for (auto* p : proc.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (ranged->getParameterID() != "zone_fx_enabled")
                    params.push_back (ranged);

        std::mt19937 rng (7);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        EXPECT_EQ (countBlocks (proc, 300, { 512, 100, 1024 }, false, [&] (int b)
        {
            NotCounted hostThread;
            for (auto* p : params)
                p->setValueNotifyingHost (b % 50 == 0 ? unit (rng) : juce::jlimit (0.0f, 1.0f, p->getValue() + 0.05f * (unit (rng) - 0.5f)));
        }), 0) << "latency mode " << mode;
    }
}

// Guards the guard: the counter must see an allocation when one happens.
TEST (Allocations, CounterSeesAllocations)
{
    CountAllocations counter;
    std::vector<int> v (100);
    v[0] = 1;
    EXPECT_GE (counter.count(), 1);
}
