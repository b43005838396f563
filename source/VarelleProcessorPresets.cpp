#include "VarelleProcessor.h"

#include "PendingFile.h"
#include "ReadFileBounded.h"

#include <algorithm>

// Presets are state blocks (see VarelleProcessorState.cpp), one file per preset, named after
// the preset with the extension ".xml", in the per-user folder VANTORIX/ORVEX/Presets. Every
// instance in every host shares the folder; nothing here caches its content.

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

bool VarelleProcessor::isReadableStateBlock (const void* data, int sizeInBytes)
{
    // The framework's wrapper: "VC2!", the text's length, the text (read up to a zero byte).
    if (data == nullptr || sizeInBytes <= 8)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356 || length <= 0)
        return false;
    const auto* text = bytes + 8;
    const auto* end = text + juce::jmin (sizeInBytes - 8, length);
    end = std::find (text, end, 0);

    // The framework's XML reader is safe only on well-formed input in several respects, each
    // checked here on the raw bytes:
    // - UTF-8 in its shortest form: a lead byte without its continuation bytes makes the
    //   reader step over the terminating zero, and an overlong form (0xC0 0xBC for '<') makes
    //   its string copies write past their buffers;
    // - character references that name a character: a malformed one ("&#x" at the end) makes
    //   it step over the terminating zero, and "&#0;" puts a zero inside its strings;
    // - no document type: it expands declared entities without limit, so an entity that
    //   names itself recurses until the stack overflows;
    // - no processing instruction but the XML declaration in front: inside an element, one
    //   followed by text sends the reader round in a loop for ever ("<a><?x?>b</a>");
    // - bounded markup: it recurses once per nested element, and elements cannot nest deeper
    //   than there are '<'; a state block holds about fifty.
    auto isContinuation = [end] (const unsigned char* c) { return c < end && (*c & 0xC0) == 0x80; };
    auto startsWith = [end] (const unsigned char* c, const char* word)
    {
        for (; *word != 0; ++c, ++word)
            if (c >= end || *c != (unsigned char) *word)
                return false;
        return true;
    };

    const auto* declaration = text;
    while (declaration < end && juce::CharacterFunctions::isWhitespace ((char) *declaration))
        ++declaration;
    if (! startsWith (declaration, "<?xml"))
        declaration = nullptr;

    constexpr int maxMarkup = 1024;
    int markup = 0;

    for (const auto* c = text; c < end;)
    {
        const unsigned char b = *c;

        if (b >= 0x80)
        {
            // Shortest-form UTF-8 without surrogates, up to U+10FFFF.
            const int extra = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : -1;
            if (extra < 0)
                return false;
            for (int i = 1; i <= extra; ++i)
                if (! isContinuation (c + i))
                    return false;
            if ((b == 0xE0 && c[1] < 0xA0) || (b == 0xED && c[1] >= 0xA0)
                || (b == 0xF0 && c[1] < 0x90) || (b == 0xF4 && c[1] >= 0x90))
                return false;
            c += 1 + extra;
            continue;
        }

        if (b == '<')
        {
            if (++markup > maxMarkup)
                return false;
            if (startsWith (c, "<!DOCTYPE") || startsWith (c, "<!doctype"))
                return false;
            if (c + 1 < end && c[1] == '?' && c != declaration)
                return false;
        }
        else if (b == '&')
        {
            if (! (startsWith (c, "&amp;") || startsWith (c, "&lt;") || startsWith (c, "&gt;")
                   || startsWith (c, "&quot;") || startsWith (c, "&apos;")))
            {
                if (! startsWith (c, "&#"))
                    return false;
                const auto* d = c + 2;
                const bool hex = d < end && (*d == 'x' || *d == 'X');
                if (hex)
                    ++d;
                juce::int64 code = 0;
                int digits = 0;
                for (; d < end && *d != ';'; ++d, ++digits)
                {
                    const int v = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *d)
                                      : (*d >= '0' && *d <= '9' ? *d - '0' : -1);
                    if (v < 0 || digits >= 7)
                        return false;
                    code = code * (hex ? 16 : 10) + v;
                }
                if (d >= end || digits == 0 || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return false;
            }
        }
        ++c;
    }
    return true;
}

juce::File VarelleProcessor::getPresetsDirectory() const
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("VANTORIX")
                            .getChildFile ("ORVEX")
                            .getChildFile ("Presets");
    folder.createDirectory();
    return folder;
}

juce::StringArray VarelleProcessor::getPresetList() const
{
    juce::StringArray names;
    for (const auto& file : getPresetsDirectory().findChildFiles (juce::File::findFiles, false, "*.xml"))
        names.add (file.getFileNameWithoutExtension());
    names.sort (true);
    return names;
}

void VarelleProcessor::savePreset (const juce::String& name)
{
    juce::MemoryBlock block;
    getStateInformation (block);

    const auto file = presetFileFor (getPresetsDirectory(), name);
    if (file == juce::File())
        return;

    if (block.isEmpty())
        file.deleteFile();
    else
        PendingFile::writeAtomically (file, block);

    currentPresetName.set (name);
}

juce::File VarelleProcessor::getPresetFile (const juce::String& name) const
{
    return presetFileFor (getPresetsDirectory(), name);
}

void VarelleProcessor::loadPreset (const juce::String& name)
{
    loadPresetFile (getPresetFile (name), name);
}

void VarelleProcessor::loadPresetFile (const juce::File& file, const juce::String& name)
{
    // A missing file (or a folder of that name) loads nothing, but the name is still taken.
    if (file == juce::File() || ! file.existsAsFile())
    {
        currentPresetName.set (name);
        return;
    }

    // A file too large or unreadable loads nothing either; the loading steps still run.
    juce::MemoryBlock block;
    varelle::readFileBounded (file, kMaxStateFileBytes, block);
    loadPresetState (block, name);
}

void VarelleProcessor::loadPresetState (const juce::MemoryBlock& block, const juce::String& name)
{
    // Loading never changes the automatic-key setting or a fixed key.
    const bool keepAutoKey = autoKeyEnabled.load();
    const int keepRoot = chordDetector.keyRoot.load();
    const int keepQuality = chordDetector.keyQuality.load();

    if (block.getSize() <= kMaxStateFileBytes && isReadableStateBlock (block.getData(), (int) block.getSize()))
        setStateInformation (block.getData(), (int) block.getSize());

    currentPresetName.set (name);

    autoKeyEnabled = keepAutoKey;
    setParameterPlain (p::autoKey, keepAutoKey ? 1.0f : 0.0f);

    if (! keepAutoKey && keepRoot >= 0)
    {
        autoKeyEnabled = false;
        setParameterPlain (p::autoKey, 0.0f);
        setKey (keepRoot, keepQuality);
    }
}

void VarelleProcessor::installFactoryPresets()
{
    // Any preset file, the user's own included, means the folder is in use: nothing is written
    // and the instance keeps its settings.
    if (presetsFolderHoldsPresets())
        return;

    for (int i = 0; i < (int) std::size (factoryPresets); ++i)
    {
        applyFactoryPreset (i);
        savePreset (factoryPresets[i].name);
    }

    resetToDefaults();
}

void VarelleProcessor::applyFactoryPreset (int index)
{
    resetToDefaults();
    for (const auto& [id, value] : factoryPresets[index].values)
        setParameterPlain (id, value);
}

juce::StringArray VarelleProcessor::getFactoryPresetNames()
{
    juce::StringArray names;
    for (const auto& preset : factoryPresets)
        names.add (preset.name);
    return names;
}

juce::MemoryBlock VarelleProcessor::getFactoryPresetState (const juce::String& name)
{
    const int index = getFactoryPresetNames().indexOf (name);
    if (index < 0)
        return {};

    // A second instance with this one's state stands in for it: the installer resets the live
    // instance, and what a reset leaves alone (latency mode, scale, key) comes from here. The
    // key is copied as well: a restore takes it only while the automatic key is off.
    juce::MemoryBlock current, block;
    getStateInformation (current);
    auto scratch = std::make_unique<VarelleProcessor>();
    scratch->setStateInformation (current.getData(), (int) current.getSize());
    scratch->setKey (chordDetector.keyRoot.load(), chordDetector.keyQuality.load());
    scratch->applyFactoryPreset (index);
    scratch->getStateInformation (block);
    return block;
}

bool VarelleProcessor::presetsFolderHoldsPresets() const
{
    return ! getPresetsDirectory().findChildFiles (juce::File::findFiles, false, "*.xml").isEmpty();
}

void VarelleProcessor::installFactoryPresetFiles()
{
    if (presetsFolderHoldsPresets())
        return;

    // Each file is made in a scratch copy of this instance (getFactoryPresetState), so the
    // files carry this instance's latency mode, scale, automatic key and key, as if it had
    // written them itself, while it keeps every setting.
    const auto folder = getPresetsDirectory();
    for (const auto& name : getFactoryPresetNames())
    {
        const auto block = getFactoryPresetState (name);
        const auto file = presetFileFor (folder, name);
        if (! block.isEmpty() && file != juce::File())
            PendingFile::writeAtomically (file, block);
    }
}

juce::String VarelleProcessor::presetNameFromUserInput (const juce::String& typed)
{
    // "Default" is the editor's reset entry, never a file.
    const auto name = typed.trim();
    if (name.isEmpty() || name.equalsIgnoreCase ("Default"))
        return {};
    return name;
}

juce::String VarelleProcessor::getCurrentPresetName() const
{
    return currentPresetName.get();
}
