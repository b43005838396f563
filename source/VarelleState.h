#pragma once

#include <juce_core/juce_core.h>

class VarelleProcessor;

/** The saved state of a processor: one byte block, the framework's "VC2!" wrapper around a
    single-line XML document with root "Parameters". Its attributes hold the settings that are
    not parameters, its "PARAM" children the parameter values. Hosts, preset files and the
    window's A/B slots all use it; restoring also imports the flat "VarelleState" document of
    earlier versions.

    Blocks come from hosts' project files and from preset files, so from anywhere: the
    validator here decides which ones the framework's XML reader may see at all.

    Message thread only. */
class VarelleState
{
public:
    explicit VarelleState (VarelleProcessor& processor) noexcept : proc (processor) {}

    /** Replaces destData with the current state. */
    void save (juce::MemoryBlock& destData) const;

    /** Restores a block; one that is not readable (see isReadable) or not XML changes nothing. */
    void restore (const void* data, int sizeInBytes);

    /** Imports the flat "VarelleState" document of earlier versions. */
    void importLegacy (const juce::XmlElement& xml);

    /** The settings that are not parameters, as a block saves them (the key only while it is
        fixed): the window's timer compares this text to tell the host of changes that no
        parameter notification carries. */
    juce::String settingsText() const;

    /** The window's A/B comparison. Store: the live state into the active slot. Swap: store,
        then restore the other slot (if it holds a state) and make it the active one. Copy:
        store, then the same state into the other slot, so both hold what the user hears now. */
    void storeActiveAbSlot();
    void swapAbSlots();
    void copyAbSlotToOther();

    //==============================================================================
    /** False for bytes that must not reach the framework's XML reader, which is safe only on
        well-formed text: no "VC2!" wrapper with a positive length, UTF-8 that is invalid or not
        in its shortest form, a malformed character reference, a document type, a processing
        instruction after the XML declaration, or more markup than a state block holds. Each
        of these makes the reader crash, overflow its stack or loop for ever. */
    static bool isReadable (const void* data, int sizeInBytes);

    /** A state block is a few kilobytes; a file larger than this is not one, and is not read
        past this size. */
    static constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

    /** What a block holds, for tools that must tell a usable state from anything else (restoring
        takes any root but the legacy one as the current form, as hosts expect). */
    enum class Form
    {
        unreadable,   // not a block the XML reader may parse, or not XML
        current,      // root "Parameters"
        legacy,       // root "VarelleState", any letter case
        otherRoot,    // XML with any other root element
        noSettings    // root "Parameters" without attributes or any PARAM with an id and a value
    };
    static Form formOf (const void* data, int sizeInBytes);

    /** The root element of a legacy document, in any letter case. */
    static bool isLegacyTag (const juce::String& tagName);

private:
    void writeSettingsAttributes (juce::XmlElement& xml, bool withKey) const;

    VarelleProcessor& proc;
};
