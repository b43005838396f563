/*
 * Paints the about box: a dark layer over the whole overlay with a fixed 340 x 320 card centred in
 * it, and hides the overlay on any click. paint() takes the card from cardBounds(), fills it and
 * strokes its outline with a top-to-bottom gradient, draws the emblem, the two-coloured name
 * measured as one word, and then a table of centred text lines whose y offsets count from the
 * card's top.
 */
#include "AboutOverlay.h"

#include "Emblem.h"
#include "VarelleLookAndFeel.h"

namespace
{
using LnF = VarelleLookAndFeel;

// The version the about box shows.
constexpr const char* kVersion = "0.3.0";

// One centred caption on the card: y is its offset below the card's top, height the height of its
// box, fontHeight its font size.
struct TextLine
{
    juce::String text;
    float y, height, fontHeight;
    bool bold;
    juce::Colour colour;
};
} // namespace

juce::Rectangle<float> VarelleEditor::AboutOverlay::cardBounds (int width, int height)
{
    // The card reaches 170 px to each side of the centre and 160 px above and below it, so a 400 x
    // 400 overlay puts it at (30, 40).
    const float cx = (float) width / 2.0f, cy = (float) height / 2.0f;
    return { cx - 170.0f, cy - 160.0f, 340.0f, 320.0f };
}

void VarelleEditor::AboutOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xCC));

    const auto card = cardBounds (getWidth(), getHeight());
    const float cx = card.getCentreX(), top = card.getY();

    g.setColour (juce::Colour (0xFF222222));
    g.fillRoundedRectangle (card, 14.0f);
    // The outline gradient spans the card's 320 px height, so the stroke shades from its top edge
    // to its bottom edge.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF1E3028), 0.0f, top,
                                             juce::Colour (0xFF3E675C), 0.0f, top + 320.0f, false));
    g.drawRoundedRectangle (card, 14.0f, 1.5f);

    // The emblem is centred on x 60 of its own units, so at 0.4 it starts 24 px left of cx.
    Emblem::draw (g, 0.4f, cx - 24.0f, top + 28.0f);

    // The product name in two colours, measured so the pair is centred as one word.
    const juce::String name ("ORVEX");
    const auto first = name.substring (0, 3), second = name.substring (3);
    const auto nameFont = LnF::windowFont (32.0f, true);
    const float w1 = nameFont.getStringWidthFloat (first), w2 = nameFont.getStringWidthFloat (second);
    // Both halves use one font, so w1 + w2 is the width of the whole name, and x0 starts the pair
    // half that width left of the centre.
    const float x0 = cx - (w1 + w2) / 2.0f;
    const int nameY = (int) (top + 70.0f);
    g.setFont (nameFont);
    g.setColour (juce::Colours::white);
    // Each box is 2 px wider than the measured text, so truncating the width to int does not clip
    // the last letter.
    g.drawText (first, (int) x0, nameY, (int) w1 + 2, 34, juce::Justification::centredLeft, false);
    g.setColour (LnF::kAccent);
    g.drawText (second, (int) (x0 + w1), nameY, (int) w2 + 2, 34, juce::Justification::centredLeft, false);

    const TextLine lines[] = {
        { "Note-aware stereo imaging and effects", 110, 18, 14, false, LnF::whiteAt (0xA6) },
        { juce::String ("Version ") + kVersion, 134, 16, 13, false, LnF::whiteAt (0x80) },
        { "by VANTORIX", 156, 18, 14, true, LnF::kAccent.withAlpha ((juce::uint8) 0xBF) },
        { "vantorix.com", 180, 16, 13, false, LnF::whiteAt (0x80) },
        { "VST3  |  LV2  |  Standalone", 216, 14, 12, false, LnF::whiteAt (0x66) },
        { "Click anywhere to close", 236, 14, 11, false, LnF::whiteAt (0x40) },
    };

    for (const auto& line : lines)
    {
        g.setFont (LnF::windowFont (line.fontHeight, line.bold));
        g.setColour (line.colour);
        // Every line is centred in a box as wide as the card; the final true lets text that is too
        // long end in an ellipsis instead of spilling over.
        g.drawText (line.text, juce::Rectangle<float> (cx - 170.0f, top + line.y, 340.0f, line.height),
                    juce::Justification::centred, true);
    }
}

void VarelleEditor::AboutOverlay::mouseDown (const juce::MouseEvent&)
{
    // The overlay is only hidden, so the parent can show it again by making it visible.
    setVisible (false);
}
