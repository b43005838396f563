#include "VarelleState.h"

#include "VarelleProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace p = varelle::params;

namespace
{
juce::String zoneAttribute (int zone, const char* name)
{
    return "_zone" + juce::String (zone) + "_" + name;
}

/** An integer attribute read as the framework reads one (leading spaces, a sign, then digits up
    to the first other character; 0 when there are none), but saturating at the int range:
    the framework's own reader overflows on long digit strings. fallback when absent. */
int readInt (const juce::XmlElement& xml, const juce::StringRef name, int fallback)
{
    if (! xml.hasAttribute (name))
        return fallback;
    auto text = xml.getStringAttribute (name).getCharPointer();
    while (text.isWhitespace())
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = text.getAndAdvance() == '-';
    int64_t value = 0;
    for (; text.isDigit(); ++text)
        value = std::min<int64_t> (value * 10 + (int64_t) (*text - '0'), (int64_t) 1 << 32);
    value = negative ? -value : value;
    return (int) juce::jlimit<int64_t> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

/** The text with every exponent ("e" or "E", a sign, digits) cut to at most four significant
    digits: the framework's number reader overflows on longer ones. The value read stays the
    same (beyond 1e9999 every real is infinite or zero). */
juce::String boundedExponents (const juce::String& text)
{
    if (! text.containsAnyOf ("eE"))
        return text;
    juce::String out;
    for (auto c = text.getCharPointer(); ! c.isEmpty();)
    {
        const auto ch = c.getAndAdvance();
        out += juce::String::charToString (ch);
        if (ch != 'e' && ch != 'E')
            continue;
        if (*c == '+' || *c == '-')
            out += juce::String::charToString (c.getAndAdvance());
        juce::String digits;
        while (c.isDigit())
        {
            const auto d = c.getAndAdvance();
            if (d != '0' || digits.isNotEmpty())
                digits += juce::String::charToString (d);
        }
        out += digits.length() > 4 ? juce::String ("9999") : (digits.isEmpty() ? juce::String() : digits);
    }
    return out;
}

void boundExponentsEverywhere (juce::XmlElement& xml)
{
    // Only the first of a repeated attribute is ever read (and setAttribute changes that one).
    juce::StringArray seen;
    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        if (seen.contains (xml.getAttributeName (i)))
            continue;
        seen.add (xml.getAttributeName (i));
        const auto value = xml.getAttributeValue (i);
        const auto bounded = boundedExponents (value);
        if (bounded != value)
            xml.setAttribute (xml.getAttributeName (i), bounded);
    }
    for (auto* child : xml.getChildIterator())
        boundExponentsEverywhere (*child);
}

/** Tells the host every parameter's value after a restore, also the values that did not change:
    a host's control may differ from the plug-in's value (LV2 hosts learn values only when the
    plug-in reports them). Hosts that restored the state themselves already expect the values;
    the framework's wrappers pass on what the host does not know. */
void announceParameterValues (juce::AudioProcessor& proc)
{
    for (auto* param : proc.getParameters())
        param->sendValueChangedMessageToListeners (param->getValue());
}

/** The interface scale as stored: any real that a float holds; anything else (NaN, infinity,
    beyond the float range) gives the default. */
float readScale (double value)
{
    return std::isfinite (value) && std::abs (value) <= (double) std::numeric_limits<float>::max() ? (float) value
                                                                                                   : VarelleSettings::kDefaultScale;
}

/** The legacy form's parameter attributes, in the order they are imported. The form has no
    attribute for "pan_spread", "stereo_width", "output_width", "midi_offset", "auto_key" or
    the detection choices; those keep their values. */
struct LegacyParameter
{
    const char* attribute;
    p::Param target;
};

const LegacyParameter legacyParameters[] = {
    { "panEnabled", p::Param::panEnabled },     { "panMode", p::Param::panMode },
    { "panHardness", p::Param::panHardness },   { "panGlide", p::Param::panGlide },
    { "panLowNote", p::Param::panLowNote },     { "panCenterNote", p::Param::panCenterNote },
    { "panHighNote", p::Param::panHighNote },   { "stereoMode", p::Param::stereoMode },
    { "masterPan", p::Param::masterPan },       { "flipLR", p::Param::flipLR },
    { "outputGainDb", p::Param::outputGainDb }, { "wetDryMix", p::Param::wetDryMix },
    { "reverbMix", p::Param::reverbMix },       { "reverbSize", p::Param::reverbSize },
    { "zoneFXEnabled", p::Param::zoneFxEnabled },
};

/** The legacy names of the zone parameters, in the zone block's order; each is prefixed with
    "zone" + zone index + "_". */
const char* const legacyZoneNames[p::kNumZoneParams] = {
    "eqLowGain", "eqMidGain", "eqHighGain", "volume", "reverbSend", "delayTimeMs", "delayFeedback", "delayMix"
};

/** The versions that wrote the legacy form started in the Dynamic pan mode, so a document
    without "panMode" means that, not the parameter's default. */
constexpr float kLegacyPanMode = 0.0f;

/** A legacy attribute read as its parameter's kind, fallback when it is absent (or, for a
    real, not finite). */
float legacyValue (const juce::XmlElement& xml, const juce::String& attribute, p::Kind kind, float fallback)
{
    switch (kind)
    {
        case p::Kind::toggle: return xml.getBoolAttribute (attribute, fallback >= 0.5f) ? 1.0f : 0.0f;
        case p::Kind::choice:
        case p::Kind::integer: return (float) readInt (xml, attribute, (int) fallback);
        case p::Kind::real: break;
    }
    const double v = xml.getDoubleAttribute (attribute, fallback);
    return std::isfinite (v) ? (float) v : fallback;
}
} // namespace

void VarelleState::writeSettingsAttributes (juce::XmlElement& xml, bool withKey) const
{
    xml.setAttribute ("_latencyMode", proc.latencyMode.load());
    xml.setAttribute ("_uiScale", (double) proc.uiScale.load());
    xml.setAttribute ("_panSide", proc.panSide.load() ? 1 : 0);
    xml.setAttribute ("_autoKeyEnabled", proc.autoKeyEnabled.load() ? 1 : 0);
    if (withKey)
    {
        xml.setAttribute ("_keyRoot", proc.getKeyRoot());
        xml.setAttribute ("_keyQuality", proc.getKeyQuality());
    }
    for (int z = 0; z < p::kNumZones; ++z)
    {
        const auto& zone = proc.zones[(size_t) z];
        xml.setAttribute (zoneAttribute (z, "lowNote"), zone.lowNote.load());
        xml.setAttribute (zoneAttribute (z, "highNote"), zone.highNote.load());
        xml.setAttribute (zoneAttribute (z, "delaySync"), zone.delaySync.load() ? 1 : 0);
        xml.setAttribute (zoneAttribute (z, "delaySyncDiv"), zone.delaySyncDiv.load());
    }
}

juce::String VarelleState::settingsText() const
{
    // While automatic detection is on, the detected key is not a setting: a restore ignores it,
    // and it moves whenever the music does.
    juce::XmlElement xml ("Parameters");
    writeSettingsAttributes (xml, ! proc.autoKeyEnabled.load());
    return xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

void VarelleState::save (juce::MemoryBlock& destData) const
{
    // copyState flushes every parameter's current value into its tree first.
    const auto state = proc.valueTreeState.copyState();
    const std::unique_ptr<juce::XmlElement> stateXml (state.createXml());

    // The document is rebuilt rather than saved as the tree stands: a restored tree may carry
    // foreign attributes, a foreign root tag or stray children, none of which belong in a
    // saved state.
    juce::XmlElement xml ("Parameters");
    writeSettingsAttributes (xml, true);

    for (auto* param : proc.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged == nullptr)
            continue;

        const auto& id = ranged->getParameterID();
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);

        const auto* saved = stateXml != nullptr ? stateXml->getChildByAttribute ("id", id) : nullptr;
        if (saved != nullptr && saved->hasAttribute ("value"))
            child->setAttribute ("value", saved->getStringAttribute ("value"));
        else
            child->setAttribute ("value", (double) ranged->convertFrom0to1 (ranged->getValue()));
    }

    juce::AudioProcessor::copyXmlToBinary (xml, destData);
}

void VarelleState::restore (const void* data, int sizeInBytes)
{
    // Blocks come from hosts' project files and from preset files, so from anywhere: only a
    // block the XML reader can parse safely is handed to it.
    if (! isReadable (data, sizeInBytes))
        return;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;
    boundExponentsEverywhere (*xml);

    if (isLegacyTag (xml->getTagName()))
    {
        importLegacy (*xml);
        proc.refreshSplitNoteCopies();
        announceParameterValues (proc);
        return;
    }

    // The tree is rebuilt from what this reader sees: the first value of every attribute and
    // the first entry of every parameter ID. A parameter listed twice, or an attribute given
    // twice, would otherwise take one value in the running instance while a later save reads
    // the other.
    juce::XmlElement clean (xml->getTagName());
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        if (! clean.hasAttribute (xml->getAttributeName (i)))
            clean.setAttribute (xml->getAttributeName (i), xml->getAttributeValue (i));
    {
        juce::StringArray seen;
        for (auto* child : xml->getChildIterator())
        {
            if (! child->hasAttribute ("id"))
                continue;
            const auto id = child->getStringAttribute ("id");
            if (seen.contains (id))
                continue;
            seen.add (id);
            auto* copy = clean.createNewChildElement (child->getTagName());
            copy->setAttribute ("id", id);
            if (child->hasAttribute ("value"))
                copy->setAttribute ("value", child->getStringAttribute ("value"));
        }
    }

    proc.valueTreeState.replaceState (juce::ValueTree::fromXml (clean));

    // A value that parses to NaN would reach the audio thread as NaN; such parameters fall
    // back to their defaults.
    for (auto* param : proc.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && ! std::isfinite (ranged->getValue()))
            proc.setParameterPlain (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getDefaultValue()));

    if (xml->hasAttribute ("_latencyMode"))
        proc.requestLatencyMode (readInt (*xml, "_latencyMode", VarelleSettings::kDefaultLatencyMode));

    proc.uiScale = readScale (xml->getDoubleAttribute ("_uiScale", VarelleSettings::kDefaultScale));
    proc.panSide = xml->getBoolAttribute ("_panSide", VarelleSettings::kUnsavedPanSide);
    proc.autoKeyEnabled = xml->getBoolAttribute ("_autoKeyEnabled", VarelleSettings::kDefaultAutoKey);

    if (! proc.autoKeyEnabled.load() && xml->hasAttribute ("_keyRoot"))
    {
        const int root = readInt (*xml, "_keyRoot", 0);
        const int quality = readInt (*xml, "_keyQuality", 0);
        if (root >= 0)
        {
            proc.autoKeyEnabled = false;
            proc.setParameterPlain (p::autoKey, 0.0f);
            proc.setKey (root, quality);
        }
    }

    for (int z = 0; z < p::kNumZones; ++z)
    {
        if (! xml->hasAttribute (zoneAttribute (z, "lowNote")))
            continue;

        auto& zone = proc.zones[(size_t) z];
        zone.lowNote = readInt (*xml, zoneAttribute (z, "lowNote"), 0);
        zone.highNote = readInt (*xml, zoneAttribute (z, "highNote"), 0);
        zone.delaySync = xml->getBoolAttribute (zoneAttribute (z, "delaySync"), VarelleSettings::kDefaultDelaySync);
        zone.delaySyncDiv = readInt (*xml, zoneAttribute (z, "delaySyncDiv"), VarelleSettings::kDefaultSyncDivision);
    }

    proc.refreshSplitNoteCopies();
    announceParameterValues (proc);
}

bool VarelleState::isLegacyTag (const juce::String& tagName)
{
    return tagName.equalsIgnoreCase ("VarelleState");
}

VarelleState::Form VarelleState::formOf (const void* data, int sizeInBytes)
{
    if (! isReadable (data, sizeInBytes))
        return Form::unreadable;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return Form::unreadable;
    if (isLegacyTag (xml->getTagName()))
        return Form::legacy;
    if (xml->getTagName() != "Parameters")
        return Form::otherRoot;
    if (xml->getNumAttributes() > 0)
        return Form::current;

    // Without attributes only parameter values can make the block worth restoring.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("id") && child->hasAttribute ("value"))
            return Form::current;
    return Form::noSettings;
}

bool VarelleState::isReadable (const void* data, int sizeInBytes)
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

void VarelleState::importLegacy (const juce::XmlElement& xml)
{
    if (xml.hasAttribute ("latencyMode"))
        proc.requestLatencyMode (readInt (xml, "latencyMode", VarelleSettings::kDefaultLatencyMode));

    for (const auto& [attribute, target] : legacyParameters)
    {
        const auto& spec = p::spec (target);
        const float fallback = target == p::Param::panMode ? kLegacyPanMode : spec.defaultValue;
        proc.setParameterPlain (spec.id, legacyValue (xml, attribute, spec.kind, fallback));
    }

    for (int z = 0; z < p::kNumZones; ++z)
    {
        const juce::String prefix = "zone" + juce::String (z) + "_";
        for (int s = 0; s < p::kNumZoneParams; ++s)
            proc.setParameterPlain (p::zoneParamID (z, s), legacyValue (xml, prefix + legacyZoneNames[s], p::zoneSpec (s).kind,
                                                                   p::zoneSpec (s).defaultValue));

        auto& zone = proc.zones[(size_t) z];
        zone.lowNote = readInt (xml, prefix + "lowNote", zone.lowNote.load());
        zone.highNote = readInt (xml, prefix + "highNote", zone.highNote.load());
        zone.delaySync = xml.getBoolAttribute (prefix + "delaySync", VarelleSettings::kDefaultDelaySync);
        zone.delaySyncDiv = readInt (xml, prefix + "delaySyncDiv", VarelleSettings::kDefaultSyncDivision);
    }

    proc.panSide = xml.getBoolAttribute ("panSide", VarelleSettings::kDefaultPanSide);
    proc.autoKeyEnabled = xml.getBoolAttribute ("autoKeyEnabled", VarelleSettings::kDefaultAutoKey);
    proc.uiScale = readScale (xml.getDoubleAttribute ("uiScale", VarelleSettings::kDefaultScale));

    if (! proc.autoKeyEnabled.load() && xml.hasAttribute ("keyRoot"))
    {
        const int root = readInt (xml, "keyRoot", -1);
        const int quality = readInt (xml, "keyQuality", 0);
        if (root >= 0)
        {
            proc.autoKeyEnabled = false;
            proc.setParameterPlain (p::autoKey, 0.0f);
            proc.setKey (root, quality);
        }
    }
}

void VarelleState::storeActiveAbSlot()
{
    save (proc.abSlots[proc.abActiveSlot]);
}

void VarelleState::swapAbSlots()
{
    storeActiveAbSlot();
    const int other = 1 - proc.abActiveSlot;
    if (! proc.abSlots[other].isEmpty())
        restore (proc.abSlots[other].getData(), (int) proc.abSlots[other].getSize());
    proc.abActiveSlot = other;
}

void VarelleState::copyAbSlotToOther()
{
    storeActiveAbSlot();
    proc.abSlots[1 - proc.abActiveSlot] = proc.abSlots[proc.abActiveSlot];
}
