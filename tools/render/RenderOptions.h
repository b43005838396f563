#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

/** --automate ID=T:V[,T:V...]: a parameter's plain value at times in seconds, in straight lines
    between them, held before the first and after the last. */
struct Automation
{
    juce::String id;
    std::vector<std::pair<double, double>> points;   // (seconds, plain value), times in order

    /** The plain value at the given time. */
    double valueAt (double seconds) const;
};

/** The command line of orvex-render. */
struct RenderOptions
{
    std::vector<std::pair<juce::String, double>> sets;   // --set ID=VALUE, plain values as typed
    std::vector<Automation> automations;                 // --automate, one per parameter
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
    std::optional<std::pair<int, int>> key;   // --key: root 0 .. 11, quality 0 major / 1 minor
    juce::String stemsDir, midiFile;
    juce::String snapshot;        // --snapshot FILE.png
    float snapshotScale = 1.0f;   // --snapshot-scale 1|2
    std::optional<double> snapshotAt;   // --snapshot-at SECONDS (default: the end of the input)
    int midiChannel = 1;
    std::vector<int> harmonyVoices;
    bool harmonySolo = false;
    bool doubler = false;

    /** Parses the arguments (without the program name); throws RenderFailure on a bad one. */
    static RenderOptions parse (const juce::StringArray& args);

    static const char* const helpText;
};
