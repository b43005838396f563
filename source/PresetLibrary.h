#pragma once

#include <juce_core/juce_core.h>

class VarelleProcessor;

/** The presets of a processor: one state block (VarelleState) per file, named after the preset
    with the extension ".xml", in the per-user folder VANTORIX/ORVEX/Presets. Every instance in
    every host shares the folder; nothing here caches its content.

    Message thread only. */
class PresetLibrary
{
public:
    explicit PresetLibrary (VarelleProcessor& processor) noexcept : proc (processor) {}

    /** The presets folder (created on demand). */
    juce::File getFolder() const;

    /** Names of the preset files in the folder, case-insensitively sorted. */
    juce::StringArray getNames() const;

    /** The file a preset name has in the folder; none for a name that cannot name one (empty,
        holding a "/"). */
    juce::File getFile (const juce::String& name) const;

    /** Saves the current state under a name (used unchanged; see nameFromUserInput). */
    void save (const juce::String& name);

    /** Loads a preset by name, keeping the automatic-key setting and a fixed key. */
    void load (const juce::String& name);

    /** The same loading steps for a preset file anywhere (the renderer's --preset FILE). At most
        VarelleState::kMaxFileBytes are read, whatever the file is. */
    void loadFile (const juce::File& file, const juce::String& name);

    /** The loading steps for a state block already read: restore it, take the name, keep the
        automatic-key setting and a fixed key. */
    void loadState (const juce::MemoryBlock& block, const juce::String& name);

    /** Writes the factory presets when the folder holds no preset file. Works on the
        processor, which ends at its defaults. */
    void installFactoryPresets();

    /** The same files, each made in a scratch copy of the processor: the processor keeps every
        setting (what the window runs when it opens). */
    void installFactoryPresetFiles();

    /** The names of the factory presets, in their order. */
    static juce::StringArray getFactoryPresetNames();

    /** The state block that installFactoryPresets would write for a factory preset from the
        processor, made without changing it or writing any file; empty for a name that is no
        factory preset. */
    juce::MemoryBlock getFactoryPresetState (const juce::String& name);

    /** A name typed by the user, trimmed; empty when it cannot be saved (empty or "Default"). */
    static juce::String nameFromUserInput (const juce::String& typed);

private:
    /** Resets the processor, then sets the values of factory preset `index`. */
    void applyFactoryPreset (int index);
    bool folderHoldsPresets() const;

    VarelleProcessor& proc;
};
