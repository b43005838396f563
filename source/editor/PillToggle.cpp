/*
 * A two-label pill switch. body() gives the rectangle that paint, thumbBounds and labelFontHeight
 * all measure from. paint fills and strokes that body, places the thumb over the half that state
 * selects, and draws both labels with the selected one in the accent colour. setTexts and
 * setAccent store and repaint; setState repaints only on a real change. mouseDown flips the state,
 * repaints and then calls onToggle if one is set.
 */
#include "PillToggle.h"

#include "VarelleLookAndFeel.h"

PillToggle::PillToggle (const juce::String& left, const juce::String& right)
    : leftText (left), rightText (right)
{
}

void PillToggle::setTexts (const juce::String& left, const juce::String& right)
{
    leftText = left;
    rightText = right;
    repaint();
}

void PillToggle::setState (bool newState)
{
    if (state != newState)
    {
        state = newState;
        repaint();
    }
}

void PillToggle::setAccent (juce::Colour newAccent)
{
    accent = newAccent;
    repaint();
}

juce::Rectangle<float> PillToggle::body (int width, int height)
{
    // The 0.5 offset puts the edges on pixel centres; sizes below 1 clamp to an empty body.
    return { 0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0) };
}

juce::Rectangle<float> PillToggle::thumbBounds (int width, int height, bool selectRight)
{
    const auto r = body (width, height);
    const float half = r.getWidth() / 2.0f;
    // For example, width 81 and height 25 give a body 80 by 24 at 0.5 and a half of 40. The
    // right-hand thumb then sits at x 44 and y 4, and is 33 wide and 17 high.
    const float x = (selectRight ? r.getX() + half : r.getX()) + 3.5f;
    return { x, 4.0f, juce::jmax (half - 7.0f, 0.0f), juce::jmax (r.getHeight() - 7.0f, 0.0f) };
}

float PillToggle::labelFontHeight (int height)
{
    // Only the height matters, so width 0 is passed. Height 25 gives 0.44 × 24 = 10.56; height 15
    // gives 6.16, raised to 9.
    return juce::jmax (9.0f, juce::jmin (0.44f * body (0, height).getHeight(), 11.0f));
}

void PillToggle::paint (juce::Graphics& g)
{
    const auto r = body (getWidth(), getHeight());
    const float c = r.getCentreX();

    g.setColour (juce::Colour (0xFF0E0E0E));
    g.fillRoundedRectangle (r, r.getHeight() / 2.0f);
    // A body with zero height would put both gradient points at y 0.5, so its border is skipped.
    if (r.getHeight() > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF0C0E14), 0.0f, 0.5f,
                                                 juce::Colour (0xFF3E675C), 0.0f, r.getHeight() + 0.5f, false));
        g.drawRoundedRectangle (r, r.getHeight() / 2.0f, 1.5f);
    }

    const auto thumb = thumbBounds (getWidth(), getHeight(), state);
    const float th = thumb.getHeight();
    // A pill 8 px high or less has a flat thumb: nothing to fill, and a gradient needs two
    // distinct points.
    if (th > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2E2E2E), 0.0f, thumb.getY(),
                                                 juce::Colour (0xFF1C1C1C), 0.0f, thumb.getBottom(), false));
        g.fillRoundedRectangle (thumb, th / 2.0f);
    }

    // The highlight line is inset a quarter of the thumb's height at each end; a thumb narrower
    // than half its height gets none.
    const float highlightLeft = thumb.getX() + th / 4.0f, highlightRight = thumb.getRight() - th / 4.0f;
    if (highlightRight > highlightLeft)
    {
        g.setColour (VarelleLookAndFeel::whiteAt (0x14));
        g.fillRect (highlightLeft, 4.0f, highlightRight - highlightLeft, 1.0f);
    }

    g.setColour (accent.withAlpha ((juce::uint8) 0x33));
    g.drawRoundedRectangle (thumb, th / 2.0f, 1.0f);

    g.setFont (VarelleLookAndFeel::windowFont (labelFontHeight (getHeight()), true));
    const auto selected = accent.withAlpha ((juce::uint8) 0xD9);
    const auto other = VarelleLookAndFeel::whiteAt (0xA6);

    const juce::Rectangle<float> leftHalf (r.getX(), r.getY(), c - r.getX(), r.getHeight());
    const juce::Rectangle<float> rightHalf (c, r.getY(), r.getRight() - c, r.getHeight());
    // With state false the left label takes the accent colour and the right the dim white; true
    // swaps them.
    g.setColour (state ? other : selected);
    g.drawText (leftText, leftHalf.toNearestInt(), juce::Justification::centred, false);
    g.setColour (state ? selected : other);
    g.drawText (rightText, rightHalf.toNearestInt(), juce::Justification::centred, false);
}

void PillToggle::mouseDown (const juce::MouseEvent&)
{
    // The state flips before onToggle runs, so the callback reads the new value through getState.
    state = ! state;
    repaint();
    if (onToggle)
        onToggle();
}
