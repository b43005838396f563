/*
 * Paints the editor's buttons, combo boxes and linear and rotary sliders in the window's palette,
 * and gives the standard widgets their default colours in the constructor. Each draw override
 * reads the control's colours and component properties at the moment of painting and picks a style
 * from them. Small helpers in the anonymous namespace draw circles and arcs, round knob text and
 * choose the typeface. Every text goes through windowFont, whose typeface is looked up once per
 * process. Knob geometry and knob text come from static functions that drawRotarySlider calls and
 * that need no Graphics.
 */
#include "VarelleLookAndFeel.h"

#include <cmath>

namespace
{
// Only a packed ARGB of exactly zero counts; a fully transparent colour with any nonzero colour
// byte is not "transparent black" here.
bool isTransparentBlack (juce::Colour c) { return c.getARGB() == 0; }

float largestChannel (juce::Colour c)
{
    // Brightness as the largest channel scaled to 0..1: kAccent gives 255/255 = 1.0, and
    // 0xFF1E1E1E gives 30/255, about 0.12.
    return (float) juce::jmax (c.getRed(), c.getGreen(), c.getBlue()) / 255.0f;
}

bool propertyIsTrue (const juce::Component& c, const char* name)
{
    // A missing property reads as false; a present one goes through the var's bool conversion.
    return (bool) c.getProperties().getWithDefault (name, false);
}

juce::Colour colourOr (juce::Colour c, juce::Colour fallback)
{
    return isTransparentBlack (c) ? fallback : c;
}

// The point at the framework's angle t (0 up, clockwise) and radius q around (cx, cy).
juce::Point<float> onCircle (float cx, float cy, float q, float t)
{
    // At t = 0 the point is straight above the centre at (cx, cy - q); at t = pi/2 it is (cx + q,
    // cy), the same angle convention addCentredArc uses.
    return { cx + q * std::sin (t), cy - q * std::cos (t) };
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to,
                float thickness)
{
    juce::Path arc;
    // No rotation, and the arc starts a new sub-path so it is never joined to earlier segments.
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}

void fillCircle (juce::Graphics& g, float cx, float cy, float radius)
{
    // fillEllipse takes a bounding box, so the corner is the centre less the radius and the size
    // is the diameter.
    g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
}

// The whole part of x, towards zero. Scaled values such as 100 x 0.29, or a float parameter's
// 0.7, land a hair below the whole number they stand for; a nudge of 1e-4 keeps them on it.
juce::String wholePart (double x)
{
    // Example: 100 x 0.29 may come out as 28.999999999999996; adding 1e-4 before truncating gives
    // 29. Negative values are nudged down instead, so -28.9999... gives -29.
    const double whole = std::trunc (x + (x < 0.0 ? -1.0e-4 : 1.0e-4));
    // The clamp keeps the cast to int64 in range for very large inputs.
    return juce::String ((juce::int64) juce::jlimit (-1.0e15, 1.0e15, whole));
}

// The installed-font check scans the font folders once; the answer cannot change while the
// process runs.
const juce::String& windowTypeface()
{
    // A function-local static is initialised once, on first call, and C++11 makes that
    // initialisation thread-safe.
    static const juce::String name = juce::Font::findAllTypefaceNames()
                                         .contains (VarelleLookAndFeel::kTypefaceName)
                                   ? juce::String (VarelleLookAndFeel::kTypefaceName)
                                   : juce::Font::getDefaultSansSerifFontName();
    return name;
}
} // namespace

VarelleLookAndFeel::VarelleLookAndFeel()
{
    // Controls that set their own colours override these; the draw functions below read them
    // through findColour.
    setColour (juce::ResizableWindow::backgroundColourId, kBg);
    setColour (juce::TextEditor::backgroundColourId, kBgLight);
    setColour (juce::TextEditor::textColourId, kTextWhite);
    setColour (juce::TextEditor::outlineColourId, kPanelBorder);
    setColour (juce::Label::textColourId, kTextDim);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF1E1E1E));
    setColour (juce::ComboBox::textColourId, kTextWhite);
    setColour (juce::ComboBox::outlineColourId, kPanelBorder);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF0E0E14));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xFFCCCCDD));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kAccent.withAlpha ((juce::uint8) 0x26));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFFCCCCDD));
    setColour (juce::PopupMenu::headerTextColourId, kAccent);
    setColour (juce::Slider::textBoxTextColourId, kTextWhite);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    // A transparent-black button colour selects the ghost style in drawButtonBackground, so a
    // button left at this default draws only its "strokeColour" outline, or nothing.
    setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    // drawButtonBackground treats this exact on-colour as "not a real accent".
    setColour (juce::TextButton::buttonOnColourId, whiteAt (0x1A));
    setColour (juce::TextButton::textColourOffId, whiteAt (0x61));
    setColour (juce::TextButton::textColourOnId, whiteAt (0x8C));
    setColour (juce::Slider::thumbColourId, kAccent);
    setColour (juce::Slider::rotarySliderFillColourId, kAccent);
    setColour (juce::Slider::rotarySliderOutlineColourId, kKnobShadow);
    setColour (juce::Slider::trackColourId, kAccent);
}

juce::Colour VarelleLookAndFeel::whiteAt (int alpha)
{
    // Out-of-range alphas are clamped: whiteAt (300) is opaque white, and whiteAt (-5) is fully
    // transparent.
    return juce::Colour (0xFFFFFFFF).withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
}

juce::Font VarelleLookAndFeel::windowFont (float height, bool bold)
{
    return juce::Font (windowTypeface(), height, bold ? juce::Font::bold : juce::Font::plain);
}

//==============================================================================
VarelleLookAndFeel::CaptionStyle VarelleLookAndFeel::buttonCaptionStyle (const juce::Button& button)
{
    const auto h = (float) button.getHeight();
    const auto* fontSize = button.getProperties().getVarPointer ("fontSize");
    // Example without "fontSize": a 24-pixel button gives 0.42 x 24 = 10.08; a 30-pixel one gives
    // 12.6, capped at 11; an 18-pixel one gives 7.56, raised to 9.
    const auto height = fontSize != nullptr ? (float) (double) *fontSize
                                            : juce::jlimit (9.0f, 11.0f, 0.42f * h);
    return { height, button.getHeight() <= 22 };
}

void VarelleLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                               const juce::Colour& backgroundColour,
                                               bool highlighted, bool down)
{
    // The box is inset half a pixel so one-pixel strokes land on pixel centres; buttons 0 or 1
    // pixel wide give an empty box rather than a negative one.
    const auto w = (float) juce::jmax (button.getWidth() - 1, 0);
    const auto h = (float) juce::jmax (button.getHeight() - 1, 0);
    const juce::Rectangle<float> box (0.5f, 0.5f, w, h);
    const bool on = button.getToggleState();
    const auto base = button.findColour (juce::TextButton::buttonColourId);

    // Small square buttons with a visible colour are drawn as round lamps.
    if (w <= 50.0f && std::abs (w - h) < 2.0f && backgroundColour.getAlpha() >= 11)
    {
        const float cx = 0.5f * w + 0.5f, cy = 0.5f * h + 0.5f;
        const float r = 0.48f * juce::jmin (w, h);
        auto k = button.findColour (on ? juce::TextButton::buttonOnColourId
                                       : juce::TextButton::buttonColourId);
        if (down)
            k = k.brighter (0.2f);

        auto withA = [k] (int a) { return k.withAlpha ((juce::uint8) a); };
        const float inner = r - 0.75f;

        // Drawn in order: a rim, a dark disc, a radial glow fading to transparent at the inner
        // edge, a 5-pixel core and a translucent 9-pixel halo over it. The core and halo radii are
        // fixed and do not scale with the button.
        g.setColour (withA (on ? 0x80 : 0x59));
        g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.5f);

        g.setColour (juce::Colour (0xFF0C0C0C));
        fillCircle (g, cx, cy, inner);

        g.setGradientFill (juce::ColourGradient (withA (on ? 0x73 : 0x40), cx, cy,
                                                 withA (0), cx, cy - inner, true));
        fillCircle (g, cx, cy, inner);

        g.setColour (withA (on ? 0xF2 : 0xA6));
        fillCircle (g, cx, cy, 5.0f);

        g.setColour (withA (on ? 0x40 : 0x26));
        fillCircle (g, cx, cy, 9.0f);
        return;
    }

    // Ghost button: only an outline in its "strokeColour", and nothing without one.
    if (isTransparentBlack (base))
    {
        const auto* stroke = button.getProperties().getVarPointer ("strokeColour");
        if (stroke == nullptr)
            return;

        // The property holds an ARGB integer; reading it through int64 keeps all 32 bits,
        // including alphas of 0x80 and above.
        const juce::Colour s ((juce::uint32) (juce::int64) *stroke);
        // The fill shows only while pressed (0x26) or hovered (0x14); at rest only the outline is
        // drawn.
        if (down || highlighted)
        {
            g.setColour (s.withAlpha ((juce::uint8) (down ? 0x26 : 0x14)));
            // A corner radius of half the height makes both ends fully round.
            g.fillRoundedRectangle (box, h / 2.0f);
        }
        g.setColour (s.withAlpha ((juce::uint8) 0xB2));
        g.drawRoundedRectangle (box, h / 2.0f, 1.5f);
        return;
    }

    // Translucent button: a faint glass fill, tinted by its on-colour when that is a real accent.
    if (base.getAlpha() < 201)
    {
        // The property's presence alone selects pill corners, whatever its value.
        const float corner = button.getProperties().contains ("roundedPill") ? h / 2.0f : 6.0f;
        const auto onColour = button.findColour (juce::TextButton::buttonOnColourId);
        // The on-colour tints the fill only while toggled on, with alpha 31 or more, and when it
        // is not the constructor's whiteAt (0x1A) default; a button keeping that default draws
        // white glass at 0x14.
        const bool accent = on && onColour.getAlpha() >= 31 && onColour != whiteAt (0x1A);

        auto fill = accent ? onColour.withAlpha ((juce::uint8) 0x1F)
                           : whiteAt (on ? 0x14 : 0x0D);
        // Pressed brightens more than hovered, so the two states stay distinct.
        if (down)
            fill = fill.brighter (0.15f);
        else if (highlighted)
            fill = fill.brighter (0.06f);

        g.setColour (fill);
        g.fillRoundedRectangle (box, corner);

        g.setColour (accent ? onColour.withAlpha ((juce::uint8) 0x66)
                            : whiteAt (on ? 0x33 : highlighted ? 0x26 : 0x1A));
        g.drawRoundedRectangle (box, corner, 1.0f);
        return;
    }

    // Opaque button; dark ones get a faint accent edge so they stay visible on the backdrop.
    auto fill = base;
    if (down)
        fill = fill.brighter (0.15f);
    else if (highlighted)
        fill = fill.brighter (0.08f);

    g.setColour (fill);
    g.fillRoundedRectangle (box, h / 2.0f);

    // "Dark" means the brightest channel is below 0.3, about 77 of 255: the default 0xFF1E1E1E
    // combo colour would get the edge, while kAccent would not.
    if (largestChannel (fill) < 0.3f)
    {
        g.setColour (kAccent.withAlpha ((juce::uint8) 0x40));
        g.drawRoundedRectangle (box, h / 2.0f, 1.0f);
    }
}

void VarelleLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                         bool highlighted, bool /*down*/)
{
    const bool on = button.getToggleState();
    const auto base = button.findColour (juce::TextButton::buttonColourId);
    // Uses the same 201-alpha threshold as the opaque branch above; bright opaque buttons keep
    // their text colour when hovered, so light text never lands on a light fill.
    const bool bright = base.getAlpha() >= 201 && largestChannel (base) > 0.5f;

    auto colour = button.findColour (on ? juce::TextButton::textColourOnId
                                        : juce::TextButton::textColourOffId);
    // Hovered off-state text lightens: to 0xB2 on ghost buttons and to 0xCC on other dark or
    // translucent ones.
    if (highlighted && ! on && ! bright)
        colour = whiteAt (isTransparentBlack (base) ? 0xB2 : 0xCC);

    const auto style = buttonCaptionStyle (button);
    g.setFont (windowFont (style.height, style.bold));
    g.setColour (colour);
    // Without ellipses, text too wide for the button is simply clipped.
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
void VarelleLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                       int, int, int, int, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);

    const auto outline = box.findColour (juce::ComboBox::outlineColourId);
    // A fully transparent outline colour skips the stroke entirely.
    if (outline.getAlpha() > 0)
    {
        g.setColour (outline);
        g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (width - 1, 0),
                                (float) juce::jmax (height - 1, 0), 6.0f, 1.0f);
    }

    const float w = (float) width, mid = (float) height / 2.0f;
    juce::Path arrow;
    // A downward triangle 6 pixels wide and 6 high, spanning 16 to 10 pixels from the right edge
    // and centred vertically.
    arrow.addTriangle (w - 16.0f, mid - 3.0f, w - 10.0f, mid - 3.0f, w - 13.0f, mid + 3.0f);
    g.setColour (box.findColour (juce::ComboBox::textColourId).withAlpha ((juce::uint8) 0xB2));
    g.fillPath (arrow);
}

juce::Font VarelleLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // Example: a 24-pixel box gives 0.46 x 24 = 11.04; boxes of about 21 pixels or less get 10.
    return windowFont (juce::jlimit (10.0f, 12.0f, 0.46f * (float) box.getHeight()));
}

void VarelleLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label stops at width - 16, which is where the arrow drawn in drawComboBox begins.
    label.setBounds (8, 1, box.getWidth() - 24, box.getHeight() - 2);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setFont (getComboBoxFont (box));
}

juce::Font VarelleLookAndFeel::getLabelFont (juce::Label& label)
{
    // Each label keeps the font set on it, so a label's font is controlled only through setFont.
    return label.getFont();
}

//==============================================================================
void VarelleLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float pos, float, float, juce::Slider::SliderStyle,
                                           juce::Slider& slider)
{
    const float fx = (float) x, fw = (float) width;
    const float cy = (float) y + (float) height / 2.0f;
    const auto value = colourOr (slider.findColour (juce::Slider::thumbColourId), kAccent)
                           .withAlpha ((juce::uint8) 0x40);

    // The track is 14 pixels high across the full width; the value fill inside it is 10 pixels
    // high.
    const juce::Rectangle<float> track (fx, cy - 7.0f, fw, 14.0f);
    g.setColour (juce::Colour (0xFF111118));
    g.fillRoundedRectangle (track, 7.0f);
    g.setColour (whiteAt (0x14));
    g.drawRoundedRectangle (track, 7.0f, 1.0f);

    g.setColour (value);
    // With "centerArc" the fill runs from the middle towards the thumb on either side, and nothing
    // is drawn within 1 pixel of the middle.
    if (propertyIsTrue (slider, "centerArc"))
    {
        const float middle = fx + fw / 2.0f;
        const float from = juce::jmin (pos, middle), to = juce::jmax (pos, middle);
        if (to - from > 1.0f)
            g.fillRoundedRectangle (from, cy - 5.0f, to - from, 10.0f, 5.0f);
    }
    else if (pos - fx > 2.0f)
    {
        // The fill starts 2 pixels in from the left edge and is skipped until the thumb is more
        // than 2 pixels along.
        g.fillRoundedRectangle (fx + 2.0f, cy - 5.0f, pos - (fx + 2.0f), 10.0f, 5.0f);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3A3A3A), pos, cy - 6.0f,
                                             juce::Colour (0xFF242424), pos, cy + 6.0f, false));
    // The thumb has a 6-pixel radius and is shaded vertically from lighter at the top to darker at
    // the bottom.
    fillCircle (g, pos, cy, 6.0f);
    g.setColour (value);
    g.drawEllipse (pos - 6.0f, cy - 6.0f, 12.0f, 12.0f, 1.2f);
}

//==============================================================================
VarelleLookAndFeel::KnobGeometry VarelleLookAndFeel::knobGeometry (int x, int y, int width, int height)
{
    // Example: a 60 x 80 box gives w = 56, h = 76, D = 56, R = 26.88 and r = 18.816; since D > 48
    // the strokes are 3 and 3.5, and the text is 10.
    const float w = (float) juce::jmax (width - 4, 0), h = (float) juce::jmax (height - 4, 0);
    const float d = juce::jmin (w, h);
    const float arcRadius = 0.48f * d;
    // The stroke threshold (48) and the text threshold (40) differ, so D between 40 and 48 gets
    // thin strokes but 10-pixel text.
    const bool large = d > 48.0f;
    return { d,
             (float) x + 2.0f + w / 2.0f,
             (float) y + 2.0f + h / 2.0f,
             arcRadius,
             0.7f * arcRadius,
             large ? 3.0f : 1.5f,
             large ? 3.5f : 2.0f,
             d > 40.0f ? 10.0f : 8.0f };
}

juce::String VarelleLookAndFeel::knobValueText (double v, double minimum, double maximum, bool centreArc)
{
    // NaN and infinite values show no text.
    if (! std::isfinite (v))
        return {};

    const double range = maximum - minimum;
    // The range test comes first, so centreArc affects only ranges of 2 or less. Examples: over
    // 0..10, 3.14 shows "3.1"; over 0..1, 0.29 shows "29"; with centreArc, 0.25 shows "50L", 0.505
    // shows "C" and 0.75 shows "50R".
    if (range > 100.0)
        return wholePart (v);
    if (range > 2.0)
        return juce::String (v, 1);
    if (! centreArc)
        return wholePart (100.0 * v);
    if (std::abs (v - 0.5) < 0.01)
        return "C";
    return v < 0.5 ? wholePart (200.0 * (0.5 - v)) + "L"
                   : wholePart (200.0 * (v - 0.5)) + "R";
}

juce::String VarelleLookAndFeel::knobValueText (const juce::Slider& slider)
{
    const double v = slider.getValue();
    if (slider.textFromValueFunction != nullptr)
        return slider.textFromValueFunction (v);
    return knobValueText (v, slider.getMinimum(), slider.getMaximum(), propertyIsTrue (slider, "centerArc"));
}

void VarelleLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float p, float a0, float a1, juce::Slider& slider)
{
    const auto k = knobGeometry (x, y, width, height);
    const float cx = k.centreX, cy = k.centreY, R = k.arcRadius, r = k.knobRadius;
    // The value's angle interpolates linearly: p = 0.5 lands halfway between a0 and a1.
    const float av = a0 + p * (a1 - a0);
    const bool centreArc = propertyIsTrue (slider, "centerArc");
    const auto c = colourOr (slider.findColour (juce::Slider::thumbColourId), kAccent);

    g.setColour (whiteAt (0x0F));
    strokeArc (g, cx, cy, R, a0, a1, k.trackStroke);

    g.setColour (c.withAlpha ((juce::uint8) 0x99));
    // The three arc modes skip nearly empty arcs: the centre arc within 0.01 of the middle, the
    // reverse arc at p of 0.99 or more, and the normal arc at p of 0.01 or less.
    if (centreArc)
    {
        if (std::abs (p - 0.5f) > 0.01f)
            strokeArc (g, cx, cy, R, a0 + (a1 - a0) / 2.0f, av, k.valueStroke);
    }
    else if (propertyIsTrue (slider, "reverseArc"))
    {
        if (p < 0.99f)
            strokeArc (g, cx, cy, R, av, a1, k.valueStroke);
    }
    else if (p > 0.01f)
    {
        strokeArc (g, cx, cy, R, a0, av, k.valueStroke);
    }

    if (centreArc)
    {
        // There are eleven ticks at tenths of the sweep. Tick 5 is the centre: it is longer,
        // reaching to R - 3, and brightens when p is within 0.02 of the middle. The end ticks are
        // a little brighter than the rest.
        for (int i = 0; i <= 10; ++i)
        {
            const float t = a0 + (float) i * (a1 - a0) / 10.0f;
            const bool middle = i == 5;
            const auto outer = onCircle (cx, cy, R + 2.0f, t);
            const auto inner = onCircle (cx, cy, middle ? R - 3.0f : R - 1.0f, t);
            if (middle)
                g.setColour (whiteAt (std::abs (p - 0.5f) < 0.02f ? 0xB2 : 0x59));
            else
                g.setColour (whiteAt (i == 0 || i == 10 ? 0x33 : 0x1F));
            g.drawLine ({ outer, inner }, middle ? 1.5f : 1.0f);
        }
    }

    g.setColour (kKnobShadow);
    // A shadow disc 1 pixel larger than the knob, offset 2 pixels down, is drawn under the body.
    fillCircle (g, cx, cy + 2.0f, r + 1.0f);

    // Gradients need two distinct points; a knob box of 4 px or less has no body to shade.
    if (r > 0.0f)
    {
        // Radial shading lit from the upper left, reaching the shadow colour towards the lower
        // right.
        g.setGradientFill (juce::ColourGradient (kKnobEdge, cx - 0.3f * r, cy - 0.4f * r,
                                                 kKnobShadow, cx + 0.5f * r, cy + 0.5f * r, true));
        fillCircle (g, cx, cy, r);
    }
    // This highlight disc has radius r - 2, so it needs r above 2.
    if (r > 2.0f)
    {
        g.setGradientFill (juce::ColourGradient (whiteAt (0x14), cx, cy - 0.7f * r,
                                                 juce::Colours::transparentBlack, cx, cy, false));
        fillCircle (g, cx, cy, r - 2.0f);
    }

    g.setColour (c.withAlpha ((juce::uint8) 0x33));
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.8f);

    g.setFont (windowFont (k.textHeight, true));
    g.setColour (whiteAt (0xD9));
    // The text box is 2r wide and 12 pixels high, centred on the knob; text too wide for it is
    // shortened with an ellipsis.
    g.drawText (knobValueText (slider),
                juce::Rectangle<int> ((int) (cx - r), (int) (cy - 6.0f), (int) (2.0f * r), 12),
                juce::Justification::centred, true);
}
