/*
 * Applies the settings the window's controls share. It covers knob style, range, reset and popup
 * bubble, and the knob text from the look and feel's rule. It also sets button colours and the
 * "fontSize" and "roundedPill" properties that the look and feel reads, combo box colours, and
 * placement that hides a control given empty bounds.
 */
#include "ControlStyle.h"

#include "VarelleLookAndFeel.h"

void ControlStyle::knob (juce::Slider& slider, double defaultValue, juce::Component& popupParent)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange (0.0, 1.0, 0.01);
    slider.setValue (defaultValue, juce::dontSendNotification);
    // Double-click goes back to defaultValue, and so does a click with the alt modifier.
    slider.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::altModifier);
    // The bubble shows while dragging but not on hover, and it disappears 2000 ms after the drag
    // ends.
    slider.setPopupDisplayEnabled (true, false, &popupParent, 2000);
}

void ControlStyle::knobText (juce::Slider& slider)
{
    // The lambda captures the slider by reference, so each call reads its current range and its
    // "centerArc" property, which counts as false when absent.
    slider.textFromValueFunction = [&slider] (double value)
    {
        return VarelleLookAndFeel::knobValueText (value, slider.getMinimum(), slider.getMaximum(),
                                                  (bool) slider.getProperties().getWithDefault ("centerArc", false));
    };
    // Refreshes the shown text at once with the new function.
    slider.updateText();
}

void ControlStyle::button (juce::Button& button, const ButtonColours& colours, double fontSize, bool roundedPill, bool toggle)
{
    if (colours.off)
        button.setColour (juce::TextButton::buttonColourId, *colours.off);
    if (colours.on)
        button.setColour (juce::TextButton::buttonOnColourId, *colours.on);
    if (colours.textOff)
        button.setColour (juce::TextButton::textColourOffId, *colours.textOff);
    if (colours.textOn)
        button.setColour (juce::TextButton::textColourOnId, *colours.textOn);
    // A fontSize of 0 or less sets no property, so the look and feel's own rule stays in force.
    if (fontSize > 0.0)
        button.getProperties().set ("fontSize", fontSize);
    if (roundedPill)
        button.getProperties().set ("roundedPill", true);
    button.setClickingTogglesState (toggle);
}

void ControlStyle::place (juce::Component& control, juce::Rectangle<int> bounds)
{
    // Empty bounds leave the old bounds in place and only hide the control.
    if (! bounds.isEmpty())
        control.setBounds (bounds);
    control.setVisible (! bounds.isEmpty());
}

void ControlStyle::comboBox (juce::ComboBox& box, juce::Colour background, juce::Colour text, juce::Colour outline)
{
    box.setColour (juce::ComboBox::backgroundColourId, background);
    box.setColour (juce::ComboBox::textColourId, text);
    box.setColour (juce::ComboBox::outlineColourId, outline);
}
