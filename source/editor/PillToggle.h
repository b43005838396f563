#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A two-label switch drawn as a pill with a sliding thumb: false selects the left label, true
    the right one. A click flips it and calls onToggle; setState changes it silently, for
    re-syncing the pill with the processor. */
class PillToggle : public juce::Component
{
public:
    PillToggle() = default;
    PillToggle (const juce::String& leftText, const juce::String& rightText);

    /** Called after every click, once the state has flipped; may be empty. */
    std::function<void()> onToggle;

    void setTexts (const juce::String& leftText, const juce::String& rightText);
    const juce::String& getLeftText() const noexcept { return leftText; }
    const juce::String& getRightText() const noexcept { return rightText; }

    bool getState() const noexcept { return state; }
    /** Sets the state and repaints, without calling onToggle. */
    void setState (bool newState);

    juce::Colour getAccent() const noexcept { return accent; }
    void setAccent (juce::Colour newAccent);

    /** The thumb over the selected half of a pill of this size: the half inset by 3.5, never
        narrower or lower than 0, its top always at y 4. */
    static juce::Rectangle<float> thumbBounds (int width, int height, bool state);

    /** Height of the bold label font in a pill this high: 0.44 of the body's height within 9 to 11. */
    static float labelFontHeight (int height);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    static juce::Rectangle<float> body (int width, int height);

    juce::String leftText, rightText;
    bool state = false;
    juce::Colour accent { 0xFF00FF94 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PillToggle)
};
