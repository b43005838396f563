#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The set-up the window's controls share: knob behaviour, button colours and properties, combo
    box colours, placing. The look and feel draws from what is set here. */
struct ControlStyle
{
    /** A rotary knob without text box, 0 to 1 in steps of 0.01 until an attachment gives it its
        parameter's range, back to defaultValue on double-click or alt-click, with the value
        shown in a bubble (a child of popupParent) while dragging. */
    static void knob (juce::Slider&, double defaultValue, juce::Component& popupParent);

    /** The knob's text (in its centre and in its bubble) by the look and feel's rule: whole
        numbers over wide ranges, a percentage over 0 to 1, a pan position on a centred knob.
        Called after the attachment, which installs the parameter's own text. */
    static void knobText (juce::Slider&);

    /** Button colours; an absent one keeps the look and feel's. */
    struct ButtonColours
    {
        std::optional<juce::Colour> off, on, textOff, textOn;
    };

    /** A text button: colours, caption height ("fontSize", 0 to leave the look and feel's rule),
        pill corners ("roundedPill") and whether a click toggles it. */
    static void button (juce::Button&, const ButtonColours&, double fontSize, bool roundedPill, bool toggle);

    /** Shows a control at these bounds, or hides it (keeping its last bounds) when they are
        empty: the layout gives hidden controls empty places. */
    static void place (juce::Component&, juce::Rectangle<int> bounds);

    /** Combo box colours. */
    static void comboBox (juce::ComboBox&, juce::Colour background, juce::Colour text, juce::Colour outline);
};
