#pragma once

#include "VarelleProcessor.h"

#include <utility>
#include <vector>

/** How orvex-render takes its settings into the processor: presets, state files, --set.
    Every failure throws RenderFailure with a line for the user. */
namespace RenderSettings
{
/** ID, name, min, max and default of every parameter, one line each. */
void listParameters (VarelleProcessor& proc);

/** The user's presets that hold a usable state block and the factory presets that no user
    file of the same name hides, in case-insensitive order. verbose: where each comes from,
    and (on stderr) the files skipped and why. */
void listPresets (VarelleProcessor& proc, bool verbose);

/** --preset: a preset of the user's folder, else a factory preset, else a file. Loaded with the
    processor's own preset steps (the automatic-key setting and a fixed key stay). */
void loadPreset (VarelleProcessor& proc, const juce::String& nameOrFile);

/** --load-state: restores a state block from a file. */
void loadState (VarelleProcessor& proc, const juce::File& file);

/** A state or preset file's block, read no further than a state block can be long; throws
    unless it is a current or legacy state that holds settings. what names it ("preset"). */
juce::MemoryBlock readStateFile (const juce::File& file, const juce::String& what);

/** --set: each value limited to its parameter's range (any finite number, however large). */
void applySets (VarelleProcessor& proc, const std::vector<std::pair<juce::String, double>>& sets);
} // namespace RenderSettings
