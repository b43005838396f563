/*
 * Builds one zone's panel controls as hidden children of the given parent and ties them to the
 * processor. Each knob is bound to its zone parameter through a slider attachment, and it also
 * writes the matching field of the zone record whenever its value changes. SYNC, the division box
 * and the solo button only write the processor's zone record or its solo array.
 * refreshFromProcessor copies those three back without firing their callbacks. place() positions
 * the controls and uses the SYNC state to decide whether the delay time knob or the division box
 * is shown.
 */
#include "ZoneControls.h"

#include "ControlStyle.h"
#include "VarelleLookAndFeel.h"
#include "VarelleProcessor.h"

namespace p = varelle::params;

const juce::StringArray& ZoneControls::divisionNames()
{
    // The index in this list is the value stored in delaySyncDiv.
    static const juce::StringArray names { "1/16", "1/8d", "1/8", "1/4", "1/4d", "3/8", "1/2", "1/2d", "1/1" };
    return names;
}

ZoneControls::ZoneControls (VarelleProcessor& proc, int zoneIndex, juce::Component& parent, juce::Colour zoneColour)
    : processor (proc), zone (zoneIndex)
{
    // The knob callbacks below capture this record and their knob by reference, so both must stay
    // at the same address for as long as the callbacks can run.
    auto& record = processor.zones[(size_t) zone];

    for (int s = 0; s < p::kNumZoneParams; ++s)
    {
        auto& knob = knobs[(size_t) s];
        ControlStyle::knob (knob, p::zoneSpec (s).defaultValue, parent);
        knob.setColour (juce::Slider::thumbColourId, zoneColour);
        knob.setColour (juce::Slider::rotarySliderFillColourId, zoneColour);
        knob.setComponentID (p::zoneParamID (zone, s));
        // s is captured by value, so each knob writes only its own field.
        knob.onValueChange = [&record, &knob, s] { record.parameterField (s) = (float) knob.getValue(); };
        parent.addChildComponent (knob);
    }

    using Style = ControlStyle;
    Style::button (sync, { VarelleLookAndFeel::kButtonOff, VarelleLookAndFeel::whiteAt (0x1A), {}, VarelleLookAndFeel::whiteAt (0x80) }, 0.0, false, true);
    sync.setComponentID ("zone_" + juce::String (zone) + "_sync");
    sync.onClick = [this]
    {
        // The flag is stored before the layout callback runs because place() reads the toggle to
        // decide which delay control is shown.
        processor.zones[(size_t) zone].delaySync = sync.getToggleState();
        if (onLayoutChange)
            onLayoutChange();
    };
    parent.addChildComponent (sync);

    // With an id offset of 1, "1/16" gets id 1 and "1/1" gets id 9, which leaves id 0 for no
    // selection.
    division.addItemList (divisionNames(), 1);
    Style::comboBox (division, VarelleLookAndFeel::kButtonOff, juce::Colours::white, juce::Colour (0xFF444466));
    division.setComponentID ("zone_" + juce::String (zone) + "_division");
    division.onChange = [this]
    {
        // Id 0 means nothing is selected, for example after refreshFromProcessor met an
        // out-of-range division. That case is skipped so the record is never set to -1.
        if (division.getSelectedId() > 0)
            processor.zones[(size_t) zone].delaySyncDiv = division.getSelectedId() - 1;
    };
    parent.addChildComponent (division);

    Style::button (solo, { VarelleLookAndFeel::kButtonOff, juce::Colour (0xFFFFB800), {}, VarelleLookAndFeel::whiteAt (0x80) }, 0.0, false, true);
    solo.setComponentID ("zone_" + juce::String (zone) + "_solo");
    solo.onClick = [this] { processor.zoneSoloed[(size_t) zone] = solo.getToggleState(); };
    parent.addChildComponent (solo);

    for (int s = 0; s < p::kNumZoneParams; ++s)
    {
        // The attachment sets the knob from its parameter. knobText is applied afterwards, so its
        // settings come last.
        attachments[(size_t) s] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.valueTreeState, p::zoneParamID (zone, s), knobs[(size_t) s]);
        ControlStyle::knobText (knobs[(size_t) s]);
    }

    // Syncs SYNC, division and solo with the processor at construction without triggering onClick
    // or onChange.
    refreshFromProcessor();
}

ZoneControls::~ZoneControls() = default;

bool ZoneControls::refreshFromProcessor()
{
    const auto& record = processor.zones[(size_t) zone];
    bool changed = false;

    const bool synced = record.delaySync.load();
    if (sync.getToggleState() != synced)
    {
        sync.setToggleState (synced, juce::dontSendNotification);
        changed = true;
    }

    // A division outside the table shows no item; the zone effect limits it where it uses it.
    const int div = record.delaySyncDiv.load();
    // For example, div 3 gives id 4 ("1/4"), while div 9 or -1 gives id 0.
    const int id = div >= 0 && div < divisionNames().size() ? div + 1 : 0;
    if (division.getSelectedId() != id)
    {
        division.setSelectedId (id, juce::dontSendNotification);
        changed = true;
    }

    const bool soloed = processor.zoneSoloed[(size_t) zone].load();
    if (solo.getToggleState() != soloed)
    {
        solo.setToggleState (soloed, juce::dontSendNotification);
        changed = true;
    }
    return changed;
}

void ZoneControls::place (const EditorLayout::ZonePanel* panel)
{
    // The toggle, not the record, decides the layout, so it must be refreshed before placing.
    const bool synced = sync.getToggleState();
    const EditorLayout::ZonePanel none;
    // A null panel places every control at the rectangles of a default-constructed ZonePanel.
    const auto& at = panel != nullptr ? *panel : none;
    const juce::Rectangle<int> hidden;

    ControlStyle::place (knobs[p::zoneVolume], at.volume);
    ControlStyle::place (knobs[p::zoneEqLow], at.eqLow);
    ControlStyle::place (knobs[p::zoneEqMid], at.eqMid);
    ControlStyle::place (knobs[p::zoneEqHigh], at.eqHigh);
    ControlStyle::place (knobs[p::zoneReverbSend], at.send);
    // With SYNC on, the time knob gets an empty rectangle and the division box takes at.division.
    // With SYNC off it is the other way round.
    ControlStyle::place (knobs[p::zoneDelayTime], synced ? hidden : at.delayTime);
    ControlStyle::place (knobs[p::zoneDelayFeedback], at.feedback);
    ControlStyle::place (knobs[p::zoneDelayMix], at.delayMix);
    ControlStyle::place (sync, at.sync);
    ControlStyle::place (division, synced ? at.division : hidden);
    ControlStyle::place (solo, at.solo);
}
