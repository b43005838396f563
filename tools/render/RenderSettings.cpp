/*
 * Carries settings between the command line and the processor: it lists parameters and presets,
 * loads a preset or a saved state, and sets parameters by ID with their values limited to the
 * parameter's range. A file counts as a usable state block only after problemWith has read it with
 * a size bound and checked its form; readStateFile turns any problem into a RenderFailure naming
 * the file and the reason. An unknown parameter ID fails with up to three nearest IDs, ranked by
 * edit distance with a bonus for IDs that contain the given text.
 */
#include "RenderSettings.h"

#include "ReadFileBounded.h"
#include "RenderFailure.h"

#include <algorithm>
#include <iostream>
#include <map>

namespace
{
// Edit distance with two rolling rows, so memory grows with b's length only: "gain" and "gian" are
// 2 apart (two substitutions).
int levenshtein (const juce::String& a, const juce::String& b)
{
    std::vector<int> prev ((size_t) b.length() + 1), cur ((size_t) b.length() + 1);
    for (int j = 0; j <= b.length(); ++j)
        prev[(size_t) j] = j;
    for (int i = 1; i <= a.length(); ++i)
    {
        cur[0] = i;
        for (int j = 1; j <= b.length(); ++j)
        {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[(size_t) j] = std::min ({ prev[(size_t) j] + 1, cur[(size_t) j - 1] + 1, prev[(size_t) j - 1] + cost });
        }
        std::swap (prev, cur);
    }
    return prev[(size_t) b.length()];
}

juce::String nearestIDs (juce::AudioProcessor& proc, const juce::String& id)
{
    std::vector<std::pair<int, juce::String>> scored;
    for (auto* param : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto& candidate = ranged->getParameterID();
            int score = levenshtein (id.toLowerCase(), candidate);
            // A candidate containing the typed text scores at most 2, so "mix" ranks "drymix"
            // (edit distance 3) ahead of more distant IDs. Only the typed ID is lowercased; the
            // candidate is compared as it stands.
            if (candidate.contains (id.toLowerCase()) && id.isNotEmpty())
                score = juce::jmin (score, 2);
            scored.emplace_back (score, candidate);
        }
    // The stable sort keeps the processor's parameter order among equal scores, so the suggestions
    // are the same on every run.
    std::stable_sort (scored.begin(), scored.end(), [] (const auto& x, const auto& y) { return x.first < y.first; });

    juce::StringArray names;
    for (size_t i = 0; i < scored.size() && names.size() < 3; ++i)
        names.add (scored[i].second);
    return names.joinIntoString (", ");
}

juce::String formatNumber (float v)
{
    // Printed with six decimals and trailing zeros then dropped: 0.500000 becomes "0.5" and
    // 2.000000 becomes "2".
    juce::String s (v, 6);
    if (s.containsChar ('.'))
    {
        while (s.endsWithChar ('0'))
            s = s.dropLastCharacters (1);
        if (s.endsWithChar ('.'))
            s = s.dropLastCharacters (1);
    }
    return s;
}

/** A parameter's plain value, limited to its range; throws on an unknown ID. */
void setLimited (VarelleProcessor& proc, const juce::String& id, double value)
{
    auto* param = proc.valueTreeState.getParameter (id);
    if (param == nullptr)
        throw RenderFailure { "unknown parameter '" + id + "'; nearest: " + nearestIDs (proc, id) };
    // Limited here, in double: a value beyond the float range would become infinite, and the
    // processor ignores non-finite values instead of limiting them.
    const auto& range = param->getNormalisableRange();
    proc.setParameterPlain (id, (float) juce::jlimit ((double) range.start, (double) range.end, value));
}

/** Why a file is no usable state block; empty when it is one. */
juce::String problemWith (const juce::File& file, juce::MemoryBlock& block)
{
    // Two checks in turn: the file must be readable within the size bound, then its contents must
    // be a recognised form.
    switch (varelle::readFileBounded (file, VarelleState::kMaxFileBytes, block))
    {
        case varelle::ReadFileResult::ok:       break;
        case varelle::ReadFileResult::missing:  return "no such file";
        case varelle::ReadFileResult::folder:   return "it is a folder";
        case varelle::ReadFileResult::tooLarge: return "too large for a state block (more than 16 MiB)";
        case varelle::ReadFileResult::failed:   return "read error";
    }

    using Form = VarelleState::Form;
    switch (VarelleState::formOf (block.getData(), (int) block.getSize()))
    {
        case Form::current:
        // Both the current and the legacy form count as usable; an empty result string means no
        // problem.
        case Form::legacy:     return {};
        case Form::unreadable: return "not an ORVEX state block";
        case Form::otherRoot:  return "not an ORVEX state block (XML with another root element)";
        case Form::noSettings: return "an empty ORVEX state block (it holds no settings)";
    }
    return "not an ORVEX state block";
}
} // namespace

namespace RenderSettings
{
void listParameters (VarelleProcessor& proc)
{
    for (auto* param : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto& range = ranged->getNormalisableRange();
            std::cout << ranged->getParameterID() << '\t' << ranged->getName (128) << '\t'
                      << formatNumber (range.start) << '\t' << formatNumber (range.end) << '\t'
                      << formatNumber (ranged->convertFrom0to1 (ranged->getDefaultValue())) << '\n';
        }
}

void listPresets (VarelleProcessor& proc, bool verbose)
{
    juce::StringArray names;
    std::map<juce::String, juce::String> source;   // name -> where it comes from (verbose)

    juce::StringArray userFiles = proc.getPresetList();
    for (const auto& name : userFiles)
    {
        const auto file = proc.presets.getFile (name);
        juce::MemoryBlock block;
        // Unusable user preset files are left out of the list; only with verbose is the reason
        // printed, to standard error so that standard output stays a plain list of names.
        if (const auto problem = problemWith (file, block); problem.isNotEmpty())
        {
            if (verbose)
                std::cerr << "skipped " << file.getFullPathName() << ": " << problem << "\n";
            continue;
        }
        names.add (name);
        source[name] = "user\t" + file.getFullPathName();
    }

    // A user file of a factory preset's name, usable or not, is what --preset NAME loads.
    for (const auto& name : PresetLibrary::getFactoryPresetNames())
        if (! userFiles.contains (name))
        {
            names.add (name);
            source[name] = "factory";
        }

    // Sorted ignoring case, with user and factory names mixed together.
    names.sort (true);
    for (const auto& name : names)
        std::cout << name << (verbose ? "\t" + source[name] : juce::String()) << '\n';
}

juce::MemoryBlock readStateFile (const juce::File& file, const juce::String& what)
{
    juce::MemoryBlock block;
    if (const auto problem = problemWith (file, block); problem.isNotEmpty())
        throw RenderFailure { "cannot read " + what + " '" + file.getFullPathName() + "': " + problem };
    return block;
}

void loadPreset (VarelleProcessor& proc, const juce::String& nameOrFile)
{
    // A value with a slash is always taken as a path; a plain name is tried as a user preset
    // first, then as a factory preset.
    if (nameOrFile.isNotEmpty() && ! nameOrFile.containsChar ('/'))
    {
        if (const auto named = proc.presets.getFile (nameOrFile); named.existsAsFile())
        {
            // A user file of that name that exists but is unusable throws here rather than falling
            // back to the factory preset, matching what listPresets shows.
            proc.presets.loadState (readStateFile (named, "preset"), nameOrFile);
            return;
        }
        if (const auto factory = proc.presets.getFactoryPresetState (nameOrFile); ! factory.isEmpty())
        {
            proc.presets.loadState (factory, nameOrFile);
            return;
        }
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrFile);
    // An empty name is refused here as well, since it was never looked up by name.
    if (nameOrFile.isEmpty() || ! file.exists())
        throw RenderFailure { "no preset '" + nameOrFile + "' in " + proc.getPresetsDirectory().getFullPathName()
                              + ", no factory preset of that name and no such file" };
    // A preset loaded from a file takes the file's name without its extension as its preset name.
    proc.presets.loadState (readStateFile (file, "preset"), file.getFileNameWithoutExtension());
}

void loadState (VarelleProcessor& proc, const juce::File& file)
{
    const auto block = readStateFile (file, "state");
    proc.setStateInformation (block.getData(), (int) block.getSize());
}

void applySets (VarelleProcessor& proc, const std::vector<std::pair<juce::String, double>>& sets)
{
    for (const auto& [id, value] : sets)
        setLimited (proc, id, value);
}

void applyAutomation (VarelleProcessor& proc, const std::vector<Automation>& automations, double seconds)
{
    for (const auto& a : automations)
        setLimited (proc, a.id, a.valueAt (seconds));
}

void fixKey (VarelleProcessor& proc, int root, int quality)
{
    // Automatic key detection is switched off in both the member and its parameter before the
    // fixed key is set.
    proc.autoKeyEnabled = false;
    proc.setParameterPlain (varelle::params::autoKey, 0.0f);
    proc.setKey (root, quality);
}
} // namespace RenderSettings
