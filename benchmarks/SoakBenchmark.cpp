// Worst block time under automation: the processor runs the demo phrase (stereo, 44.1 kHz,
// blocks of 512) while every parameter moves at every block, written the way a host writes
// automation: random walks through each range with sudden jumps. It runs for each detection
// engine, and switches the latency mode between sections so that the first block in every mode
// re-prepares the processor (as it does in a host when the user changes the mode).
//
// Reported per engine and mode, as a share of the block period (512 / 44100 = 11.6 ms): the
// worst ordinary block and the re-preparing block (apart: the first time the run enters the
// mode, when new memory is touched), in CPU time of the audio thread (what the
// plug-in costs; a busy machine disturbs it little) and in wall time (what a host's deadline
// sees, including the machine's other load). Also whether every output sample was finite and
// within +-1000. Figures, not pass or fail.
//
//     orvex-bench-soak [SECONDS_PER_SECTION]   (default 20; three cycles over the modes)

#include "BenchmarkSupport.h"
#include "DemoPhrase.h"
#include "OfflinePreparation.h"
#include "VarelleProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
constexpr int kBlock = 512;
constexpr float kCeiling = 1000.0f;

struct Worst
{
    double cpu = 0.0, wall = 0.0;

    void add (double c, double w)
    {
        cpu = std::max (cpu, c);
        wall = std::max (wall, w);
    }
};

/** Every parameter but the engine, moving: a small random step per block, now and then a jump
    anywhere in the range. */
class RandomAutomation
{
public:
    explicit RandomAutomation (VarelleProcessor& p) : proc (p)
    {
        for (auto* param : proc.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                if (ranged->getParameterID() != "detection_engine")
                    moving.push_back ({ ranged->getParameterID(), ranged->getNormalisableRange().start,
                                        ranged->getNormalisableRange().end, ranged->convertFrom0to1 (ranged->getDefaultValue()) });
    }

    void step()
    {
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (auto& m : moving)
        {
            const float span = m.max - m.min;
            if (unit (rng) < 0.01f)
                m.value = m.min + span * unit (rng);
            else
                m.value = juce::jlimit (m.min, m.max, m.value + span * 0.02f * (unit (rng) - 0.5f));
            proc.setParameterPlain (m.id, m.value);
        }
    }

    size_t size() const { return moving.size(); }

private:
    struct Moving
    {
        juce::String id;
        float min, max, value;
    };

    VarelleProcessor& proc;
    std::vector<Moving> moving;
    std::mt19937 rng { 22 };
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const double secondsPerSection = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 20.0;
    const int blocksPerSection = (int) (secondsPerSection * kRate / kBlock);
    constexpr int kCycles = 3;

    const auto phrase = varelle::renderDemoPhrase (kRate);
    const int phraseLength = phrase.getNumSamples();
    const double period = kBlock / kRate;

    VarelleProcessor proc;
    proc.latencyMode = 2;
    prepareForOffline (proc, kRate, kBlock, 2, false);

    RandomAutomation automation (proc);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    int position = 0;
    long outside = 0;

    std::printf ("%zu parameters moving at every block; %.0f s per section, %d cycles over the latency modes\n",
                 automation.size(), secondsPerSection, kCycles);
    std::printf ("worst block time over the block period (%.1f ms), CPU / wall\n", 1000.0 * period);
    std::printf ("engine     mode     ordinary block         re-preparing block     (first time in the mode)\n");

    const char* const modeNames[] = { "STUDIO", "LIVE", "MELODY" };
    const char* const engineNames[] = { "", "classical", "neural" };
    for (int engine : { 1, 2 })
    {
        proc.setParameterPlain ("detection_engine", (float) engine);
        std::array<Worst, 3> ordinary, firstPrepare, reprepare;

        for (int cycle = 0; cycle < kCycles; ++cycle)
            for (int mode = 0; mode < 3; ++mode)
            {
                proc.requestLatencyMode (mode);
                for (int b = 0; b < blocksPerSection; ++b)
                {
                    automation.step();
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < kBlock; ++i)
                            buffer.setSample (ch, i, phrase.getSample (0, (position + i + 7 * ch) % phraseLength));
                    position = (position + kBlock) % phraseLength;

                    const auto wallStart = std::chrono::steady_clock::now();
                    const double cpuStart = orvex::bench::threadCpuSeconds();
                    proc.processBlock (buffer, midi);
                    const double cpu = orvex::bench::threadCpuSeconds() - cpuStart;
                    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
                    midi.clear();

                    // Every section asks for another mode than the one before (MELODY at
                    // the start), so its first block re-prepares.
                    if (b == 0)
                        (cycle == 0 ? firstPrepare : reprepare)[(size_t) mode].add (cpu / period, wall / period);
                    else
                        ordinary[(size_t) mode].add (cpu / period, wall / period);

                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < kBlock; ++i)
                            if (! (std::abs (buffer.getSample (ch, i)) <= kCeiling))
                                ++outside;
                }
            }

        for (int mode = 0; mode < 3; ++mode)
            std::printf ("%-10s %-8s %6.1f %% / %6.1f %%      %6.1f %% / %6.1f %%      (%6.1f %% / %6.1f %%)\n",
                         engineNames[engine], modeNames[mode],
                         100.0 * ordinary[(size_t) mode].cpu, 100.0 * ordinary[(size_t) mode].wall,
                         100.0 * reprepare[(size_t) mode].cpu, 100.0 * reprepare[(size_t) mode].wall,
                         100.0 * firstPrepare[(size_t) mode].cpu, 100.0 * firstPrepare[(size_t) mode].wall);
    }

    std::printf ("output samples non-finite or beyond +-1000: %ld\n", outside);
    return outside == 0 ? 0 : 1;
}
