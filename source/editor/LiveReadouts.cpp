#include "LiveReadouts.h"

#include "EditorLayout.h"
#include "VarelleLookAndFeel.h"

#include <cmath>

namespace
{
using LnF = VarelleLookAndFeel;
}

// Paints the balance meter's fixed marks and its bar, which grows from centre x 470 toward the
// louder side.
void LiveReadouts::paintBalanceMeter (juce::Graphics& g, const Scene& scene)
{
    g.setFont (LnF::windowFont (7.0f, false));
    g.setColour (LnF::whiteAt (0x26));
    g.drawText ("L", juce::Rectangle<int> (345, 428, 10, 8), juce::Justification::centred, false);
    g.drawText ("R", juce::Rectangle<int> (585, 428, 10, 8), juce::Justification::centred, false);
    g.setColour (LnF::whiteAt (0x0F));
    g.fillRect (470, 430, 1, 4);

    const float v = scene.balance;
    // The negated test also skips NaN, along with balances within 0.01 of centre.
    if (! (std::abs (v) > 0.01f))
        return;

    // Towards the louder side: accent to the right, orange-red to the left.
    const float w = juce::jmax (3.0f, 113.0f * std::abs (v));
    const auto colour = v >= 0.0f ? LnF::kAccent : juce::Colour (0xFFFF601B);
    const float left = v >= 0.0f ? 470.0f : 470.0f - w;
    const float outer = v >= 0.0f ? 470.0f + w : 470.0f - w;
    g.setGradientFill (juce::ColourGradient (colour.withAlpha ((juce::uint8) 0x26), 470.0f, 431.0f,
                                             colour.withAlpha ((juce::uint8) 0xB2), outer, 431.0f, false));
    g.fillRoundedRectangle (left, 431.0f, w, 2.0f, 2.0f);
}

// Paints the badge pill, its dot and label, and then the key text, if any.
void LiveReadouts::paintBadgeAndKey (juce::Graphics& g, const Scene& scene)
{
    // The dot pulses at 1.25 times the animation phase. Its alpha a swings between 0.4 and 1.0,
    // and the 9-unit outer ring shares the dot's centre at 42, 52.
    const float q = std::sin (1.25f * scene.animPhase);
    const juce::Rectangle<float> pill (28.0f, 43.0f, 76.0f, 18.0f);
    g.setColour (LnF::kAccent.withAlpha ((juce::uint8) 0x14));
    g.fillRoundedRectangle (pill, 9.0f);
    g.setColour (LnF::kAccent.withAlpha ((juce::uint8) 0x2E));
    g.drawRoundedRectangle (pill, 9.0f, 1.0f);

    const float a = 0.4f + 0.6f * (0.5f + 0.5f * q);
    g.setColour (LnF::withAlphaFraction (LnF::kAccent, a));
    g.fillEllipse (39.0f, 49.0f, 6.0f, 6.0f);
    g.setColour (LnF::withAlphaFraction (LnF::kAccent, 0.3f * a));
    g.fillEllipse (37.5f, 47.5f, 9.0f, 9.0f);
    g.setFont (LnF::windowFont (10.0f, true));
    g.setColour (LnF::kAccent.withAlpha ((juce::uint8) 0xB2));
    g.drawText ("NOTE AI", juce::Rectangle<int> (52, 43, 50, 18), juce::Justification::centredLeft, false);

    const auto key = keyText (scene.keyRoot, scene.keyQuality);
    if (key.isNotEmpty())
    {
        g.setFont (LnF::windowFontLight (23.0f));
        g.setColour (juce::Colours::white);
        // The key text is centred in a 200-wide box that starts 9 units left of the quality
        // button's right edge.
        g.drawText (key, juce::Rectangle<int> (scene.keyTextRight - 9, 11, 200, 26), juce::Justification::centred, false);
    }
}

juce::String LiveReadouts::keyText (int root, int quality)
{
    // Quality 1 reads Minor; any other value reads Major.
    if (root < 0 || root > 11)
        return {};
    return EditorLayout::pitchName (root) + (quality == 1 ? " Minor" : " Major");
}
