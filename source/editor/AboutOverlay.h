#pragma once

#include "VarelleEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The about box: dims the whole canvas and shows a centred card with the emblem, the product
    name, version and maker. Any click on it, the card included, hides it; it stays a child of
    the editor for the next time. */
class VarelleEditor::AboutOverlay : public juce::Component
{
public:
    AboutOverlay() = default;

    /** The card, centred in an overlay of this size (340 x 320). */
    static juce::Rectangle<float> cardBounds (int width, int height);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutOverlay)
};
