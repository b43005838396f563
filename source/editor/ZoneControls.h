#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "EditorLayout.h"
#include "VarelleParameters.h"

#include <array>
#include <functional>
#include <memory>

class VarelleProcessor;

/** The controls of one zone's effect panel: the eight knobs bound to the zone's parameters
    (volume, EQ low, mid and high, reverb send, delay time, feedback and mix), the delay "SYNC"
    switch with its division box, and the zone's "S" solo button.

    The knobs drive their parameters through attachments and also write the zone's record at
    once, so the audio thread sees a turn before its next parameter snapshot. SYNC, the division
    and the solo are settings of the zone record alone. The controls become children of the
    given parent; place() positions them in that parent's canvas units. */
class ZoneControls
{
public:
    ZoneControls (VarelleProcessor&, int zone, juce::Component& parent, juce::Colour zoneColour);
    ~ZoneControls();

    /** Knobs by zone parameter suffix (varelle::params::ZoneParamIndex). */
    std::array<juce::Slider, varelle::params::kNumZoneParams> knobs;
    juce::TextButton sync { "SYNC" };
    juce::ComboBox division;
    juce::TextButton solo { "S" };

    /** Called when SYNC flips: the delay time knob and the division box trade places. */
    std::function<void()> onLayoutChange;

    /** SYNC, the division and the solo button from the processor, without notification;
        true when any of them changed. The knobs follow their parameters by themselves. */
    bool refreshFromProcessor();

    /** Shows the panel's controls at these places, or hides them all (nullptr). */
    void place (const EditorLayout::ZonePanel* panel);

    /** The division box's items, "1/16" to "1/1" (ids 1 to 9 for divisions 0 to 8). */
    static const juce::StringArray& divisionNames();

private:
    VarelleProcessor& processor;
    const int zone;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, varelle::params::kNumZoneParams> attachments;

    JUCE_DECLARE_NON_COPYABLE (ZoneControls)
};
