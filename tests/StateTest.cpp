/*
 * Builds state blocks by hand, restores them into fresh or reused processors and compares what
 * comes back, covering the saved byte layout, a full round trip, host notification on restore,
 * rejected and damaged blocks, the rules for each setting attribute, the legacy root form and the
 * form classifier. A block is a four-byte magic, a four-byte text length, the XML text and a
 * closing zero byte; wrap builds that layout from text and xmlText reads the text back out.
 * stateOf and restoreState save and load, and most tests compare whole blocks byte for byte, so a
 * change to attribute order or number formatting shows up as a failure here.
 */
#include "ProcessorHarness.h"
#include "VarelleProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace orvex::test;

namespace
{
// Lets a test feed any text, even malformed XML, through the same path a saved block takes, so the
// parser's handling of each case can be checked.
juce::MemoryBlock wrap (const juce::String& xmlText)
{
    // The framework's XML-in-binary form: magic, length, text, zero byte.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length is not known until the text is written, so a zero goes in as a placeholder and is
    // patched in after.
    out.writeInt (0);
    out << xmlText;
    out.writeByte (0);
    juce::MemoryBlock block (out.getData(), out.getDataSize());
    // Nine bytes are not text: four of magic, four of length and the trailing zero. For the text
    // "<a/>" the block is 13 bytes and the length written is 4.
    const auto length = (uint32_t) (block.getSize() - 9);
    // memcpy writes the length in host byte order, the same way the layout test reads it back.
    std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
    return block;
}

juce::String xmlText (const juce::MemoryBlock& block)
{
    // Skips the eight header bytes and leaves out the trailing zero, so the string is exactly the
    // counted text.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}
} // namespace

TEST (State, BlockLayoutAndAttributeOrder)
{
    VarelleProcessor proc;
    const auto block = stateOf (proc);
    // Asserted rather than expected: with nine bytes or fewer there is no text, and the later
    // reads would run past it.
    ASSERT_GT (block.getSize(), 9u);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (juce::String ((const char*) bytes, 4), "VC2!");
    uint32_t length = 0;
    std::memcpy (&length, bytes + 4, 4);
    // The stored length counts only the text, not the header or the terminator.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlText (block);
    EXPECT_FALSE (text.containsChar ('\n'));
    // Setting attributes sit on the root element in a fixed order ahead of the parameter children,
    // so the saved bytes do not depend on map or hash order.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters _latencyMode=\"0\" _uiScale=\"1.0\" "
                                  "_panSide=\"1\" _autoKeyEnabled=\"1\" _keyRoot=\"-1\" _keyQuality=\"0\" "
                                  "_zone0_lowNote=\"40\" _zone0_highNote=\"52\" _zone0_delaySync=\"0\" _zone0_delaySyncDiv=\"3\" "
                                  "_zone1_lowNote=\"53\""))
        << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // The count of root children is pinned, so adding or dropping a saved parameter shows up here.
    EXPECT_EQ (xml->getNumChildElements(), 46);
    EXPECT_EQ (xml->getChildByAttribute ("id", "stereo_mode")->getStringAttribute ("value"), "1.0");
}

TEST (State, RoundTripReproducesEverySetting)
{
    VarelleProcessor source;
    // A fixed seed makes the random parameter values, and so any failure, reproducible.
    std::mt19937 rng (5);
    for (auto* param : source.getParameters())
        param->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
    // Turning automatic key detection off, both the parameter and the member, makes the fixed key
    // a saved setting; with detection on the key is left out and would not survive the trip.
    source.setParameterPlain ("auto_key", 0.0f);
    source.latencyMode = 2;
    source.uiScale = 1.25f;
    source.panSide = false;
    source.autoKeyEnabled = false;
    source.setKey (9, 1);
    for (int z = 0; z < 3; ++z)
    {
        // Each zone gets its own values, so a mix-up between zones is caught; delaySync comes out
        // on, off, on.
        source.zones[(size_t) z].lowNote = 30 + z;
        source.zones[(size_t) z].highNote = 70 + z;
        source.zones[(size_t) z].delaySync = z != 1;
        source.zones[(size_t) z].delaySyncDiv = 5 + z;
    }

    const auto block = stateOf (source);
    VarelleProcessor target;
    restoreState (target, block);

    for (auto* param : source.getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        EXPECT_EQ (source.valueTreeState.getRawParameterValue (id)->load(),
                   target.valueTreeState.getRawParameterValue (id)->load()) << id;
    }
    EXPECT_EQ (target.latencyMode.load(), 2);
    // A fresh target starts in latency mode 0, so restoring mode 2 is a change and must request
    // re-preparation.
    EXPECT_TRUE (target.latencyChangePending.load());
    EXPECT_EQ (target.uiScale.load(), 1.25f);
    EXPECT_FALSE (target.panSide.load());
    EXPECT_FALSE (target.autoKeyEnabled.load());
    EXPECT_EQ (target.getKeyRoot(), 9);
    EXPECT_EQ (target.getKeyQuality(), 1);
    for (int z = 0; z < 3; ++z)
    {
        EXPECT_EQ (target.zones[(size_t) z].lowNote.load(), 30 + z);
        EXPECT_EQ (target.zones[(size_t) z].highNote.load(), 70 + z);
        EXPECT_EQ (target.zones[(size_t) z].delaySync.load(), z != 1);
        EXPECT_EQ (target.zones[(size_t) z].delaySyncDiv.load(), 5 + z);
    }

    // Saving the restored instance gives the same bytes.
    EXPECT_EQ (stateOf (target), block);
}

// A restore tells the host every parameter's value, the changed ones and the others, with the
// value the processor now holds: a host's controls then match the restored state even where
// they held something else before (current and legacy form).
TEST (State, RestoreReportsEveryParameterToTheHost)
{
    // Records the last value reported for each parameter index; the map size is then the number of
    // distinct parameters the host was told about.
    struct Host : juce::AudioProcessorListener
    {
        std::map<int, float> reported;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { reported[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    VarelleProcessor source;
    source.setParameterPlain ("pan_hardness", 0.8f);
    const auto current = stateOf (source);
    const auto legacy = wrap ("<VarelleState panHardness=\"0.8\" masterPan=\"0.3\"/>");

    for (const auto* block : { &current, &legacy })
    {
        VarelleProcessor target;
        Host host;
        // The listener is attached only around the restore, so nothing reported during
        // construction or setup is counted.
        target.addListener (&host);
        restoreState (target, *block);
        target.removeListener (&host);

        // Every parameter must be reported, unchanged ones included, and each with the normalized
        // value the processor now holds.
        EXPECT_EQ (host.reported.size(), target.getParameters().size());
        for (auto* param : target.getParameters())
            EXPECT_EQ (host.reported[param->getParameterIndex()], param->getValue()) << param->getName (64);
        EXPECT_NEAR (plainValue (target, "pan_hardness"), 0.8f, 1e-6f);
    }
}

TEST (State, BadBlocksChangeNothing)
{
    VarelleProcessor proc;
    proc.setParameterPlain ("master_pan", 0.3f);
    proc.uiScale = 1.5f;
    const auto before = stateOf (proc);

    auto good = stateOf (proc);
    std::vector<juce::MemoryBlock> bad;
    // Truncated to the header only, then to the magic only.
    bad.emplace_back (good.getData(), 8);                                // header only
    bad.emplace_back (good.getData(), 4);
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    bad.push_back (wrongMagic);
    auto zeroLength = good;
    // A zero length and an all-ones length, neither of which matches the text that follows.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    bad.push_back (zeroLength);
    auto negativeLength = good;
    std::memset (static_cast<char*> (negativeLength.getData()) + 4, 0xFF, 4);
    bad.push_back (negativeLength);
    bad.push_back (wrap ("this is not xml"));
    bad.push_back (wrap (""));
    // Markup the framework's XML reader mishandles: it loops for ever on a processing
    // instruction followed by text inside an element, recurses without end through an entity
    // that names itself, and once per nested element.
    bad.push_back (wrap ("<a><?x?>b</a>"));
    // Each of these must be rejected without hanging or overflowing the stack.
    bad.push_back (wrap ("<!DOCTYPE a [<!ENTITY e \"&e;\">]><Parameters master_pan=\"&e;\"/>"));
    bad.push_back (wrap (juce::String::repeatedString ("<a>", 100000)));

    for (const auto& block : bad)
    {
        // All blocks go into the same processor, so any partial write by one would be visible to
        // the checks after it.
        restoreState (proc, block);
        EXPECT_EQ (stateOf (proc), before);
    }
    // A null pointer and a negative size must both be ignored, with no latency change requested.
    proc.setStateInformation (nullptr, 100);
    proc.setStateInformation (good.getData(), -3);
    EXPECT_EQ (stateOf (proc), before);
    EXPECT_FALSE (proc.latencyChangePending.load());
}

TEST (State, CurrentFormAttributeRules)
{
    {
        // No "_uiScale": 1.0. No "_latencyMode": unchanged, no re-preparation. No "_panSide": off.
        VarelleProcessor proc;
        proc.uiScale = 2.0f;
        proc.latencyMode = 1;
        // An empty root sets uiScale to 1.0 and panSide off, but leaves latencyMode as it was.
        restoreState (proc, wrap ("<Parameters/>"));
        EXPECT_EQ (proc.uiScale.load(), 1.0f);
        EXPECT_EQ (proc.latencyMode.load(), 1);
        EXPECT_FALSE (proc.latencyChangePending.load());
        EXPECT_FALSE (proc.panSide.load());
        EXPECT_TRUE (proc.autoKeyEnabled.load());
    }
    {
        VarelleProcessor proc;
        proc.latencyMode = 1;
        // Restoring the latency mode already in use is no change and requests no re-preparation.
        restoreState (proc, wrap ("<Parameters _latencyMode=\"1\"/>"));
        EXPECT_FALSE (proc.latencyChangePending.load());
    }
    {
        // Numbers beyond what the members hold: the scale falls back to 1.0, integers saturate.
        struct Case { const char* xml; float scale; int lowNote; };
        // Overflowing floats fall back to a scale of 1.0, overflowing integers saturate at the int
        // maximum, leading spaces and trailing junk are skipped, an exponent written with many
        // zeros still parses (1.5e1 gives 15), and an underflowing one gives 0, stored as is.
        const Case cases[] = {
            { "<Parameters _uiScale=\"1e40\"/>", 1.0f, 0 },
            { "<Parameters _uiScale=\"-1e300\"/>", 1.0f, 0 },
            { "<Parameters _uiScale=\"1.5\" _zone0_lowNote=\"99999999999999999999\"/>", 1.5f, 2147483647 },
            { "<Parameters _zone0_lowNote=\" -40x\"/>", 1.0f, -40 },
            { "<Parameters _uiScale=\"1.5e00000000000000000001\"/>", 15.0f, 0 },
            { "<Parameters _uiScale=\"1.5e-99999999999\"/>", 0.0f, 0 },
        };
        for (const auto& c : cases)
        {
            VarelleProcessor proc;
            restoreState (proc, wrap (c.xml));
            EXPECT_FLOAT_EQ (proc.uiScale.load(), c.scale) << c.xml;
            // A lowNote of zero in the table means that case does not check the zone.
            if (c.lowNote != 0)
            {
                EXPECT_EQ (proc.zones[0].lowNote.load(), c.lowNote) << c.xml;
            }
        }
    }
    {
        VarelleProcessor proc;
        restoreState (proc, wrap ("<Parameters _autoKeyEnabled=\"0\" _keyRoot=\"4\" _keyQuality=\"1\"/>"));
        EXPECT_FALSE (proc.autoKeyEnabled.load());
        // Turning automatic detection off in the settings also sets the auto_key parameter, so the
        // two agree.
        EXPECT_EQ (plainValue (proc, "auto_key"), 0.0f);
        EXPECT_EQ (proc.getKeyRoot(), 4);
        EXPECT_EQ (proc.getKeyQuality(), 1);
    }
    {
        VarelleProcessor proc;
        proc.setKey (2, 0);
        // With detection off, a root of -1 is no key, so the key set before the restore stays.
        restoreState (proc, wrap ("<Parameters _autoKeyEnabled=\"0\" _keyRoot=\"-1\" _keyQuality=\"1\"/>"));
        EXPECT_FALSE (proc.autoKeyEnabled.load());
        EXPECT_EQ (proc.getKeyRoot(), 2);
    }
    {
        VarelleProcessor proc;
        // Only a recognised value turns detection off; with "yes" it stays on and the saved root
        // is not applied.
        restoreState (proc, wrap ("<Parameters _autoKeyEnabled=\"yes\" _keyRoot=\"4\" _keyQuality=\"1\"/>"));
        EXPECT_TRUE (proc.autoKeyEnabled.load());
        EXPECT_EQ (proc.getKeyRoot(), -1);
    }
    {
        // Zone 0 without "lowNote" keeps everything; zone 1 with it but without a division gets 3.
        VarelleProcessor proc;
        proc.zones[1].delaySyncDiv = 7;
        // Zone 0 has no lowNote, so its other attributes are ignored; zone 1 has one, so its
        // missing highNote becomes 0 and its missing division becomes 3, replacing the 7 set
        // above.
        restoreState (proc, wrap ("<Parameters _zone0_highNote=\"99\" _zone0_delaySyncDiv=\"1\" _zone1_lowNote=\"45\"/>"));
        EXPECT_EQ (proc.zones[0].highNote.load(), 52);
        EXPECT_EQ (proc.zones[0].delaySyncDiv.load(), 3);
        EXPECT_EQ (proc.zones[1].lowNote.load(), 45);
        EXPECT_EQ (proc.zones[1].highNote.load(), 0);
        EXPECT_EQ (proc.zones[1].delaySyncDiv.load(), 3);
    }
    {
        // Any root tag but the legacy one is the current form; values are limited by their
        // ranges and NaN falls back to the default.
        VarelleProcessor proc;
        // The root name is not the legacy one, so the children are read as the current form: 900
        // is limited to the 500 top of its range, NaN gives the 0.7 default and an unknown id is
        // dropped.
        restoreState (proc, wrap ("<Something><PARAM id=\"zone_1_delay_time\" value=\"900\"/><PARAM id=\"pan_glide\" value=\"nan\"/>"
                             "<PARAM id=\"nonsense\" value=\"3\"/></Something>"));
        EXPECT_EQ (plainValue (proc, "zone_1_delay_time"), 500.0f);
        EXPECT_NEAR (plainValue (proc, "pan_glide"), 0.7f, 1e-6);
        // The next save writes the current root name whatever root was read.
        const auto text = xmlText (stateOf (proc));
        EXPECT_TRUE (text.contains ("<Parameters "));
        EXPECT_FALSE (text.contains ("nonsense"));
    }
    {
        // A parameter listed twice: the first entry counts, and what is saved is what runs.
        VarelleProcessor proc, copy;
        // With a parameter listed twice, the first entry counts, and saving then restoring that
        // state keeps it.
        restoreState (proc, wrap ("<Parameters><PARAM id=\"master_pan\" value=\"0\"/>"
                             "<PARAM id=\"master_pan\" value=\"1\"/></Parameters>"));
        EXPECT_EQ (plainValue (proc, "master_pan"), 0.0f);
        restoreState (copy, stateOf (proc));
        EXPECT_EQ (plainValue (copy, "master_pan"), 0.0f);

        // The same for an attribute given twice.
        restoreState (proc, wrap ("<Parameters><PARAM id=\"reverb_mix\" value=\"0.25\" value=\"0.0\"/></Parameters>"));
        EXPECT_NEAR (plainValue (proc, "reverb_mix"), 0.25f, 1e-6);
        restoreState (copy, stateOf (proc));
        EXPECT_NEAR (plainValue (copy, "reverb_mix"), 0.25f, 1e-6);
    }
}

TEST (State, LegacyImport)
{
    VarelleProcessor proc;
    // Values set beforehand show which ones the legacy form resets and which it leaves alone.
    proc.panSide = false;
    proc.setParameterPlain ("pan_spread", 0.4f);
    proc.setParameterPlain ("detection_engine", 2.0f);
    // The root is matched without regard to case, so the all-lowercase name is still the legacy
    // form.
    restoreState (proc, wrap ("<varellestate panHardness=\"0.6\" zone2_delayMix=\"0.5\" zone1_lowNote=\"44\" "
                         "zone1_delaySync=\"1\" autoKeyEnabled=\"0\" keyRoot=\"7\" latencyMode=\"2\"/>"));

    // An absent pan_mode becomes 0, and an absent pan_glide is set to 0.7.
    EXPECT_EQ (plainValue (proc, "pan_mode"), 0.0f);          // "Dynamic" when absent
    EXPECT_NEAR (plainValue (proc, "pan_hardness"), 0.6f, 1e-6);
    EXPECT_NEAR (plainValue (proc, "pan_glide"), 0.7f, 1e-6);
    EXPECT_NEAR (plainValue (proc, "zone_2_delay_mix"), 0.5f, 1e-6);
    EXPECT_NEAR (plainValue (proc, "pan_spread"), 0.4f, 1e-6); // not part of the legacy form
    EXPECT_EQ (plainValue (proc, "detection_engine"), 2.0f);
    EXPECT_TRUE (proc.panSide.load());                    // on when absent
    EXPECT_EQ (proc.zones[1].lowNote.load(), 44);
    // Zone 1 gives only lowNote and delaySync here: highNote keeps its 59, and the division is set
    // to 3.
    EXPECT_EQ (proc.zones[1].highNote.load(), 59);        // keeps its value when absent
    EXPECT_TRUE (proc.zones[1].delaySync.load());
    EXPECT_EQ (proc.zones[1].delaySyncDiv.load(), 3);
    EXPECT_FALSE (proc.autoKeyEnabled.load());
    EXPECT_EQ (plainValue (proc, "auto_key"), 0.0f);
    EXPECT_EQ (proc.getKeyRoot(), 7);
    // No quality is given, so it restores as 0 beside the fixed root 7.
    EXPECT_EQ (proc.getKeyQuality(), 0);
    EXPECT_EQ (proc.latencyMode.load(), 2);
    EXPECT_TRUE (proc.latencyChangePending.load());
}

// What tools tell apart before restoring; restoring itself takes any root but the legacy one.
TEST (State, BlockForms)
{
    using Form = VarelleState::Form;
    VarelleProcessor donor;
    // The cases, as classified: current needs a setting attribute or a PARAM that has a value, a
    // bare Parameters root is noSettings, the legacy name matches in any case but "parameters"
    // does not, and text that does not parse or a block with no length is unreadable.
    const struct { juce::MemoryBlock block; Form form; } cases[] = {
        { stateOf (donor), Form::current },
        { wrap ("<Parameters _latencyMode=\"1\"/>"), Form::current },
        { wrap ("<Parameters><PARAM id=\"pan_glide\" value=\"0.2\"/></Parameters>"), Form::current },
        { wrap ("<VarelleState/>"), Form::legacy },
        { wrap ("<varellestate panHardness=\"0.6\"/>"), Form::legacy },
        { wrap ("<Something><PARAM id=\"pan_glide\" value=\"0.2\"/></Something>"), Form::otherRoot },
        { wrap ("<parameters _latencyMode=\"1\"/>"), Form::otherRoot },
        { wrap ("<Parameters/>"), Form::noSettings },
        { wrap ("<Parameters><PARAM id=\"pan_glide\"/><Other/></Parameters>"), Form::noSettings },
        { wrap ("this is not xml"), Form::unreadable },
        { wrap ("<a>&#0;</a>"), Form::unreadable },
        { juce::MemoryBlock ("VC2!", 4), Form::unreadable },
    };
    // The failure message shows the block's text after the eight header bytes.
    for (const auto& c : cases)
        EXPECT_EQ (VarelleState::formOf (c.block.getData(), (int) c.block.getSize()), c.form)
            << juce::String::fromUTF8 (static_cast<const char*> (c.block.getData()) + 8, (int) c.block.getSize() - 8);
}

// Damaged blocks of every kind: never a crash, never a non-finite parameter.
TEST (State, RandomlyDamagedBlocksAreHarmless)
{
    VarelleProcessor donor;
    donor.setParameterPlain ("master_pan", 0.1f);
    const auto good = stateOf (donor);

    // A fixed seed makes all 1500 damaged blocks, and any failure, repeatable.
    std::mt19937 rng (1234);
    VarelleProcessor proc;
    for (int iteration = 0; iteration < 1500; ++iteration)
    {
        juce::MemoryBlock block = good;
        auto* bytes = static_cast<unsigned char*> (block.getData());
        const int edits = 1 + (int) (rng() % 8);
        for (int e = 0; e < edits; ++e)
        {
            // Edits land only after the eight header bytes, so the damage is in the text and the
            // terminator, not the magic or the length.
            const size_t at = 8 + rng() % (block.getSize() - 8);
            switch (rng() % 3)
            {
                case 0: bytes[at] = (unsigned char) rng(); break;
                // Picks one of the 19 characters of XML and number syntax, which makes near-valid
                // attributes and numbers more likely than random bytes would.
                case 1: bytes[at] = (unsigned char) "<>\"=/ 0123456789-.e"[rng() % 19]; break;
                // Truncating may move the data, so the byte pointer is fetched again.
                default: block.setSize (at, false); bytes = static_cast<unsigned char*> (block.getData()); break;
            }
            // Stopping at nine bytes or fewer keeps the next offset draw away from a modulo by
            // zero once only the header remains.
            if (block.getSize() <= 9)
                break;
        }
        // The same processor takes every block, so damage from one restore would carry into the
        // next checks.
        restoreState (proc, block);
        for (auto* param : proc.getParameters())
            ASSERT_TRUE (std::isfinite (param->getValue()));
        ASSERT_TRUE (std::isfinite (proc.uiScale.load()));
    }
}
