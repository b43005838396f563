// Real-time factor of the whole processor: seconds of audio processed per second of CPU time
// (the thread's own CPU time, so a busy machine disturbs the figures little),
// per latency mode and detection engine, for a mono and a stereo input at 44.1 kHz in blocks
// of 512. A factor of 20 means the plug-in uses 5 % of one core. The network runs only at
// STUDIO's 4096-point frames; LIVE and MELODY always run the classical tracker.
//
// Further tables: sampled guitar chords (FluidR3 in-key voicings, rendered with fluidsynth at
// each rate when the benchmark is built), on which both engines find the notes, at 48 and
// 96 kHz beside 44.1 kHz (frames grow with the rate, so the cost per second of audio grows
// with it); and the separation's cost on them beside the synthetic worst cases.

#include "BenchmarkSupport.h"
#include "DemoPhrase.h"
#include "OfflinePreparation.h"
#include "STFTEngine.h"
#include "VarelleProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
struct Result
{
    double realTimeFactor;
};

/** The bare STFT engine passing a stereo input through one channel per side (analysis,
    inverse transform and overlap-add, nothing else): the reference that the other rows are
    compared with, since it shows how fast this machine runs today. */
double measurePassThrough (int order, const juce::AudioBuffer<float>& phrase)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    varelle::STFTEngine engine;
    engine.prepare (order, block);
    engine.stereoFrameCallback = [] (const float* l, const float* r, int numBins, float* outL, float* outR,
                                     varelle::ChannelMask& mask)
    {
        std::copy (l, l + 2 * numBins, outL);
        std::copy (r, r + 2 * numBins, outR);
        mask.set (0);
    };

    juce::AudioBuffer<float> outputs (2 * varelle::STFTEngine::kNumChannels, block);
    std::vector<float*> left, right;
    for (int c = 0; c < varelle::STFTEngine::kNumChannels; ++c)
    {
        left.push_back (outputs.getWritePointer (c));
        right.push_back (outputs.getWritePointer (varelle::STFTEngine::kNumChannels + c));
    }
    const int length = phrase.getNumSamples();
    auto runOnce = [&]
    {
        for (int pos = 0; pos + block <= length; pos += block)
            engine.processBlockStereo (phrase.getReadPointer (0, pos), phrase.getReadPointer (0, pos),
                                       left.data(), right.data(), block);
    };
    runOnce();
    const double seconds = orvex::bench::bestTimeSeconds (3, runOnce);
    return (double) ((length / block) * block) / rate / seconds;
}

/** Eight seconds of six-string chords, a new one every second while the last two still ring,
    over a held bass note: 6 to 13 notes sound at once. */
juce::AudioBuffer<float> renderDenseChords (double rate)
{
    const int total = (int) (8.0 * rate);
    juce::AudioBuffer<float> buffer (1, total);
    buffer.clear();
    float* out = buffer.getWritePointer (0);
    const int chords[][6] = {
        { 40, 47, 52, 55, 59, 64 }, { 45, 52, 57, 60, 64, 69 }, { 38, 45, 50, 57, 62, 66 }, { 43, 47, 50, 55, 59, 67 },
        { 48, 52, 55, 60, 64, 72 }, { 40, 47, 52, 56, 59, 64 }, { 45, 52, 57, 61, 64, 69 }, { 47, 54, 59, 63, 66, 71 },
    };
    uint32_t seed = 100;
    varelle::addPluckedNote (out, total, rate, 28, 0.2f, 0, total, seed++);
    for (int c = 0; c < 8; ++c)
        for (int s = 0; s < 6; ++s)
            varelle::addPluckedNote (out, total, rate, chords[c][s], 0.15f, (int) ((c + 0.015 * s) * rate),
                                     (int) (2.2 * rate), seed++);
    return buffer;
}

/** Eight seconds of twelve notes struck together every second and left ringing: a cluster
    without octaves or other harmonic intervals, so the classical tracker can keep all twelve
    (with the chord filter off, which would keep only the tones of one chord). */
juce::AudioBuffer<float> renderTwelveNotes (double rate)
{
    const int total = (int) (8.0 * rate);
    juce::AudioBuffer<float> buffer (1, total);
    buffer.clear();
    float* out = buffer.getWritePointer (0);
    const int notes[] = { 48, 52, 55, 57, 59, 62, 66, 68, 70, 73, 75, 77 };
    uint32_t seed = 500;
    for (int strike = 0; strike < 8; ++strike)
        for (int note : notes)
            varelle::addPluckedNote (out, total, rate, note, 0.12f - 0.003f * (float) (note - 48), (int) (strike * rate), (int) (2.2 * rate), seed++);
    return buffer;
}

/** The sampled guitar chords rendered at build time at this rate (every WAV of its folder, in
    name order, mixed to mono and joined); empty when they were not rendered. */
juce::AudioBuffer<float> loadSampledChords (double rate)
{
    const juce::File folder (juce::String (ORVEX_BENCH_CHORDS_DIR) + "-" + juce::String ((int) rate));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
    files.sort();

    juce::AudioBuffer<float> joined (1, 0);
    for (const auto& file : files)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr || reader->sampleRate != rate || reader->numChannels < 1)
            continue;
        const int length = (int) reader->lengthInSamples, channels = (int) reader->numChannels;
        juce::AudioBuffer<float> audio (channels, length);
        reader->read (&audio, 0, length, 0, true, true);
        const int start = joined.getNumSamples();
        joined.setSize (1, start + length, true, true);
        for (int ch = 0; ch < channels; ++ch)
            joined.addFrom (0, start, audio, ch, 0, length, 1.0f / (float) channels);
    }
    return joined;
}

double measure (int latencyMode, int inputChannels, int stereoMode, int engine, const juce::AudioBuffer<float>& phrase,
                bool zoneEffects = false, double* meanNotes = nullptr, bool chordFilter = true, double rate = 44100.0)
{
    constexpr int block = 512;

    VarelleProcessor proc;
    proc.latencyMode = latencyMode;
    proc.setParameterPlain ("stereo_mode", (float) stereoMode);
    proc.setParameterPlain ("detection_engine", (float) engine);
    if (zoneEffects)
    {
        // Every stage busy: zone EQ, delays and reverb sends, Dynamic panning with glide.
        proc.setParameterPlain ("zone_fx_enabled", 1.0f);
        proc.setParameterPlain ("pan_mode", 0.0f);
        for (int z = 0; z < 3; ++z)
        {
            const juce::String prefix = "zone_" + juce::String (z) + "_";
            proc.setParameterPlain (prefix + "eq_low", 3.0f);
            proc.setParameterPlain (prefix + "eq_high", -2.0f);
            proc.setParameterPlain (prefix + "delay_mix", 0.3f);
            proc.setParameterPlain (prefix + "reverb_send", 0.4f);
        }
    }

    prepareForOffline (proc, rate, block, inputChannels, false);
    if (! chordFilter)
        proc.getNoteSeparator().chordMode = 0;

    const int length = phrase.getNumSamples();
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    auto runOnce = [&]
    {
        for (int pos = 0; pos + block <= length; pos += block)
        {
            buffer.copyFrom (0, 0, phrase, 0, pos, block);
            // A slightly different right side, as from a stereo pair of microphones.
            buffer.copyFrom (1, 0, phrase, 0, juce::jmax (0, pos - 7), block);
            proc.processBlock (buffer, midi);
        }
    };

    runOnce(); // warm-up: caches, first frames
    if (meanNotes != nullptr)
    {
        // Notes the analysis reports, averaged over the blocks of one more pass.
        double sum = 0;
        int blocks = 0;
        for (int pos = 0; pos + block <= length; pos += block, ++blocks)
        {
            buffer.copyFrom (0, 0, phrase, 0, pos, block);
            buffer.copyFrom (1, 0, phrase, 0, juce::jmax (0, pos - 7), block);
            proc.processBlock (buffer, midi);
            sum += proc.getNoteSeparator().currentFrame.activeCount;
        }
        *meanNotes = sum / juce::jmax (1, blocks);
    }
    const double seconds = orvex::bench::bestTimeSeconds (3, runOnce);
    const double audioSeconds = (double) ((length / block) * block) / rate;
    return audioSeconds / seconds;
}
} // namespace

int main (int argc, char** argv)
{
    // Optional filter for profiling one configuration: orvex-bench-pipeline STUDIO Dual classical
    auto wanted = [&] (const char* mode, const char* routing, const char* engine)
    {
        const char* fields[] = { mode, routing, engine };
        for (int i = 1; i < argc && i <= 3; ++i)
            if (! juce::String (fields[i - 1]).startsWith (argv[i]))
                return false;
        return true;
    };

    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto phrase = varelle::renderDemoPhrase (44100.0);

    std::cout << "Whole-pipeline real-time factor (audio seconds per CPU second; 44.1 kHz, block 512)\n";
    std::cout << "mode           routing   engine      RTF       CPU share of one core\n";
    const char* modes[] = { "STUDIO 4096", "LIVE 1024", "MELODY 512" };
    const int orders[] = { 12, 10, 9 };
    for (int mode = 0; mode < 3; ++mode)
        if (wanted (modes[mode], "pass-through", ""))
        {
            const double rtf = measurePassThrough (orders[mode], phrase);
            std::printf ("%-14s %-9s %-11s %-9.1f %.2f %%\n", modes[mode], "stereo", "bare STFT", rtf, 100.0 / rtf);
        }
    struct Engine { const char* name; int value; };
    const Engine classical { "classical", 1 }, neural { "neural", 2 };
    for (int mode = 0; mode < 3; ++mode)
    {
        struct Routing { const char* name; int channels; int stereoMode; };
        for (const Routing& r : { Routing { "mono", 1, 1 }, Routing { "M/S", 2, 0 }, Routing { "Dual", 2, 1 } })
            for (const Engine& e : { classical, neural })
            {
                if ((mode != 0 && e.value == neural.value) || ! wanted (modes[mode], r.name, e.name))
                    continue;
                const double rtf = measure (mode, r.channels, r.stereoMode, e.value, phrase);
                std::printf ("%-14s %-9s %-11s %-9.1f %.2f %%\n", modes[mode], r.name, e.name, rtf, 100.0 / rtf);
            }
    }

    std::cout << "\nAll stages on (zone FX with EQ, delay and reverb; Dynamic pan with glide)\n";
    for (int mode = 0; mode < 3; ++mode)
        for (const Engine& e : { classical, neural })
        {
            if ((mode != 0 && e.value == neural.value) || ! wanted (modes[mode], "all", e.name))
                continue;
            const double rtf = measure (mode, 2, 1, e.value, phrase, true);
            std::printf ("%-14s %-9s %-11s %-9.1f %.2f %%\n", modes[mode], "Dual", e.name, rtf, 100.0 / rtf);
        }

    // The cost per second of audio at the rates hosts run at, in the same run: frames grow with
    // the rate (8192 samples at 96 kHz), so one hop costs more and a second holds about as many.
    const bool sampled = loadSampledChords (44100.0).getNumSamples() > 0;
    std::cout << "\nSample rates: " << (sampled ? "sampled guitar chords" : "the demo phrase (no sampled chords rendered)")
              << " at each rate, Dual\n";
    std::cout << "rate        mode           engine      RTF       CPU share   mean notes found\n";
    for (const double rate : { 44100.0, 48000.0, 96000.0 })   // fluidsynth renders up to 96 kHz
    {
        const auto atRate = sampled ? loadSampledChords (rate) : varelle::renderDemoPhrase (rate);
        const auto rateName = juce::String (rate / 1000.0, 1) + " kHz";
        for (int mode : { 0, 1 })
            for (const Engine& e : { classical, neural })
            {
                if ((mode != 0 && e.value == neural.value) || ! wanted ("rates", rateName.toRawUTF8(), e.name)
                    || atRate.getNumSamples() == 0)
                    continue;
                double notes = 0;
                const double rtf = measure (mode, 2, 1, e.value, atRate, false, &notes, true, rate);
                const auto frame = juce::String (mode == 0 ? "STUDIO " : "LIVE ")
                                 + juce::String (1 << VarelleProcessor::fftOrderForLatencyMode (mode, rate));
                std::printf ("%-11s %-14s %-11s %-9.1f %-11s %.1f\n", rateName.toRawUTF8(), frame.toRawUTF8(), e.name, rtf,
                             (juce::String (100.0 / rtf, 2) + " %").toRawUTF8(), notes);
            }
    }

    // Dense chords and a twelve-note cluster: the worst realistic cases for resynthesis,
    // since every note keeps its own key channels busy. The synthetic strings give the network
    // little to recognise (it was trained on sampled instruments); the sampled guitar chords
    // show the cost when both engines find the notes.
    struct Material { const char* title; const char* name; juce::AudioBuffer<float> audio; bool chordFilter; };
    const Material materials[] = {
        { "Dense chords (6 to 13 notes sounding)", "dense", renderDenseChords (44100.0), true },
        { "Twelve notes held, chord filter off", "twelve", renderTwelveNotes (44100.0), false },
        { "Sampled guitar chords (FluidR3 steel and nylon, in-key voicings of 4 to 6 notes)", "sampled",
          loadSampledChords (44100.0), true },
    };
    for (const auto& material : materials)
    {
        if (material.audio.getNumSamples() == 0)
        {
            std::cout << "\n" << material.title << ": not rendered (needs fluidsynth and fluid-soundfont-gm at build time)\n";
            continue;
        }
        std::cout << "\n" << material.title << ", " << juce::String (material.audio.getNumSamples() / 44100.0, 1)
                  << " s, STUDIO 4096, Dual\n";
        std::cout << "stages         engine      RTF       CPU share   mean notes found\n";
        for (const bool allStages : { false, true })
            for (const Engine& e : { classical, neural })
            {
                if (! wanted ("STUDIO 4096", (juce::String (material.name) + (allStages ? "-all" : "")).toRawUTF8(), e.name))
                    continue;
                double notes = 0;
                const double rtf = measure (0, 2, 1, e.value, material.audio, allStages, &notes, material.chordFilter);
                std::printf ("%-14s %-11s %-9.1f %-11s %.1f\n", allStages ? "all" : "separation", e.name, rtf,
                             (juce::String (100.0 / rtf, 2) + " %").toRawUTF8(), notes);
            }
    }
    return 0;
}
