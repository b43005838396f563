#include "PresetLibrary.h"

#include "VarelleProcessor.h"

#include "PendingFile.h"
#include "ReadFileBounded.h"

#include <iterator>

namespace p = varelle::params;

namespace
{
struct FactoryPreset
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;   // plain values, applied in order
};

const FactoryPreset factoryPresets[] = {
    { "Wide Open", { { p::panMode, 1.0f }, { p::panHardness, 0.15f }, { p::panSpread, 0.8f }, { p::stereoMode, 1.0f },
                     { p::wetDryMix, 1.0f } } },
    { "Hard L-R", { { p::panMode, 1.0f }, { p::panHardness, 0.85f }, { p::panSpread, 1.0f }, { p::stereoMode, 1.0f } } },
    { "Dynamic Spread", { { p::panMode, 0.0f }, { p::panHardness, 0.3f }, { p::panGlide, 0.5f }, { p::panSpread, 1.0f } } },
    { "M-S Wide", { { p::panMode, 1.0f }, { p::panHardness, 0.2f }, { p::stereoMode, 0.0f }, { p::stereoWidth, 0.7f } } },
    { "Zone EQ Shape", { { p::panMode, 1.0f }, { p::panHardness, 0.3f }, { p::zoneFxEnabled, 1.0f },
                         { "zone_0_eq_low", 3.0f }, { "zone_0_eq_high", -2.0f },
                         { "zone_2_eq_low", -2.0f }, { "zone_2_eq_high", 4.0f } } },
    { "Zone Delay", { { p::panMode, 1.0f }, { p::panHardness, 0.25f }, { p::zoneFxEnabled, 1.0f },
                      { "zone_2_delay_time", 180.0f }, { "zone_2_delay_feedback", 0.25f }, { "zone_2_delay_mix", 0.3f } } },
    { "Centered", { { p::panMode, 1.0f }, { p::panHardness, 0.0f }, { p::panSpread, 0.0f } } },
};

/** The file of a preset: name + ".xml" directly in the folder. A name that would lead anywhere
    else (one holding a "/", or one starting with "~", which the framework reads as a home
    folder) has no file. */
juce::File presetFileFor (const juce::File& folder, const juce::String& name)
{
    const auto fileName = name + ".xml";
    if (name.isEmpty() || name.containsChar (juce::File::getSeparatorChar()))
        return {};

    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + fileName);
    if (file.getParentDirectory() != folder || file.getFileName() != fileName)
        return {};
    return file;
}

} // namespace

juce::File PresetLibrary::getFolder() const
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("VANTORIX")
                            .getChildFile ("ORVEX")
                            .getChildFile ("Presets");
    folder.createDirectory();
    return folder;
}

juce::StringArray PresetLibrary::getNames() const
{
    juce::StringArray names;
    for (const auto& file : getFolder().findChildFiles (juce::File::findFiles, false, "*.xml"))
        names.add (file.getFileNameWithoutExtension());
    names.sort (true);
    return names;
}

void PresetLibrary::save (const juce::String& name)
{
    juce::MemoryBlock block;
    proc.getStateInformation (block);

    const auto file = presetFileFor (getFolder(), name);
    if (file == juce::File())
        return;

    if (block.isEmpty())
        file.deleteFile();
    else
        PendingFile::writeAtomically (file, block);

    proc.currentPresetName.set (name);
}

juce::File PresetLibrary::getFile (const juce::String& name) const
{
    return presetFileFor (getFolder(), name);
}

void PresetLibrary::load (const juce::String& name)
{
    loadFile (getFile (name), name);
}

void PresetLibrary::loadFile (const juce::File& file, const juce::String& name)
{
    // A missing file (or a folder of that name) loads nothing, but the name is still taken.
    if (file == juce::File() || ! file.existsAsFile())
    {
        proc.currentPresetName.set (name);
        return;
    }

    // A file too large or unreadable loads nothing either; the loading steps still run.
    juce::MemoryBlock block;
    varelle::readFileBounded (file, VarelleState::kMaxFileBytes, block);
    loadState (block, name);
}

void PresetLibrary::loadState (const juce::MemoryBlock& block, const juce::String& name)
{
    // Loading never changes the automatic-key setting or a fixed key.
    const bool keepAutoKey = proc.autoKeyEnabled.load();
    const int keepRoot = proc.getKeyRoot();
    const int keepQuality = proc.getKeyQuality();

    if (block.getSize() <= VarelleState::kMaxFileBytes && VarelleState::isReadable (block.getData(), (int) block.getSize()))
        proc.setStateInformation (block.getData(), (int) block.getSize());

    proc.currentPresetName.set (name);

    proc.autoKeyEnabled = keepAutoKey;
    proc.setParameterPlain (p::autoKey, keepAutoKey ? 1.0f : 0.0f);

    if (! keepAutoKey && keepRoot >= 0)
    {
        proc.autoKeyEnabled = false;
        proc.setParameterPlain (p::autoKey, 0.0f);
        proc.setKey (keepRoot, keepQuality);
    }
}

void PresetLibrary::installFactoryPresets()
{
    // Any preset file, the user's own included, means the folder is in use: nothing is written
    // and the processor keeps its settings.
    if (folderHoldsPresets())
        return;

    for (int i = 0; i < (int) std::size (factoryPresets); ++i)
    {
        applyFactoryPreset (i);
        save (factoryPresets[i].name);
    }

    proc.resetToDefaults();
}

void PresetLibrary::applyFactoryPreset (int index)
{
    proc.resetToDefaults();
    for (const auto& [id, value] : factoryPresets[index].values)
        proc.setParameterPlain (id, value);
}

juce::StringArray PresetLibrary::getFactoryPresetNames()
{
    juce::StringArray names;
    for (const auto& preset : factoryPresets)
        names.add (preset.name);
    return names;
}

juce::MemoryBlock PresetLibrary::getFactoryPresetState (const juce::String& name)
{
    const int index = getFactoryPresetNames().indexOf (name);
    if (index < 0)
        return {};

    // A second processor with this one's state stands in for it: the installer resets the live
    // processor, and what a reset leaves alone (latency mode, scale, key) comes from here. The
    // key is copied as well: a restore takes it only while the automatic key is off.
    juce::MemoryBlock current, block;
    proc.getStateInformation (current);
    auto scratch = std::make_unique<VarelleProcessor>();
    scratch->setStateInformation (current.getData(), (int) current.getSize());
    scratch->setKey (proc.getKeyRoot(), proc.getKeyQuality());
    scratch->presets.applyFactoryPreset (index);
    scratch->getStateInformation (block);
    return block;
}

bool PresetLibrary::folderHoldsPresets() const
{
    return ! getFolder().findChildFiles (juce::File::findFiles, false, "*.xml").isEmpty();
}

void PresetLibrary::installFactoryPresetFiles()
{
    if (folderHoldsPresets())
        return;

    // Each file is made in a scratch copy of the processor (getFactoryPresetState), so the
    // files carry its latency mode, scale, automatic key and key, as if it had written them
    // itself, while it keeps every setting.
    const auto folder = getFolder();
    for (const auto& name : getFactoryPresetNames())
    {
        const auto block = getFactoryPresetState (name);
        const auto file = presetFileFor (folder, name);
        if (! block.isEmpty() && file != juce::File())
            PendingFile::writeAtomically (file, block);
    }
}

juce::String PresetLibrary::nameFromUserInput (const juce::String& typed)
{
    // "Default" is the editor's reset entry, never a file.
    const auto name = typed.trim();
    if (name.isEmpty() || name.equalsIgnoreCase ("Default"))
        return {};
    return name;
}
