#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

/** The command line of orvex-render. */
struct RenderOptions
{
    std::vector<std::pair<juce::String, double>> sets;   // --set ID=VALUE, plain values as typed
    std::optional<int> latencyMode;
    std::vector<int> blockPattern { 512 };
    double demoRate = 44100.0;
    bool rateGiven = false;
    bool align = true;
    bool listParams = false;
    bool listPresets = false;
    bool verbose = false;
    bool printLatency = false;
    bool quiet = false;
    bool strict = false;
    bool help = false;
    juce::String input, output, report;
    juce::String preset, loadState, saveState;
    juce::String stemsDir, midiFile;
    juce::String snapshot;        // --snapshot FILE.png
    float snapshotScale = 1.0f;   // --snapshot-scale 1|2
    int midiChannel = 1;
    std::vector<int> harmonyVoices;
    bool harmonySolo = false;
    bool doubler = false;

    /** Parses the arguments (without the program name); throws RenderFailure on a bad one. */
    static RenderOptions parse (const juce::StringArray& args);

    static const char* const helpText;
};
