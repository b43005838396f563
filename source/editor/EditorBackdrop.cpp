/*
 * Paints the editor's fixed backdrop at EditorLayout's size in two passes. paintUnder draws the
 * background, bottom panel, header and grid beneath the controls, and paintOver draws the zone
 * markers, the open zone panel and the captions above them. Every shape that depends on a control
 * reads that control's rectangle from the Scene, so a control with empty bounds gets no notch,
 * capsule or caption. Small helpers build multi-stop vertical gradients and two-point linear
 * fills.
 */
#include "EditorBackdrop.h"

#include "Emblem.h"
#include "PianoKeys.h"
#include "VarelleLookAndFeel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using LnF = VarelleLookAndFeel;
juce::Colour white (int alpha) { return VarelleLookAndFeel::whiteAt (alpha); }

juce::Colour argb (juce::uint32 c) { return juce::Colour (c); }

juce::Font font (float height, bool bold) { return LnF::windowFont (height, bold); }

// The first and last stops set the end colours at y0 and y1 whatever their positions; only stops
// strictly between 0 and 1 are added in between. For example, {0, a}, {0.5, b}, {1, c} gives a at
// y0, b halfway down and c at y1. The list must not be empty, because its first element is read.
juce::ColourGradient vertical (float y0, float y1, std::initializer_list<std::pair<double, juce::uint32>> stops)
{
    juce::ColourGradient gradient (argb (stops.begin()->second), 0.0f, y0, argb ((stops.end() - 1)->second), 0.0f, y1, false);
    for (const auto& [position, colour] : stops)
        if (position > 0.0 && position < 1.0)
            gradient.addColour (position, argb (colour));
    return gradient;
}

// Fills only area; outside the span from p0 to p1 the gradient holds its end colours.
void fillLinear (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c0, juce::Point<float> p0,
                 juce::Colour c1, juce::Point<float> p1)
{
    g.setGradientFill (juce::ColourGradient (c0, p0, c1, p1, false));
    g.fillRect (area);
}
} // namespace

juce::Colour EditorBackdrop::zoneColour (int zone)
{
    // Zone 0 and zone 1 each have their own colour, and every other value, negatives included,
    // gets the third.
    return zone == 0 ? LnF::kCyan : zone == 1 ? LnF::kPurple : LnF::kGreen;
}

void EditorBackdrop::paintUnder (juce::Graphics& g, const Scene& scene)
{
    // Each step paints over the ones before it; the grid comes last so its lines lie on top of the
    // panel and header fills.
    paintBackground (g);
    paintBottomPanel (g, scene.bottom);
    paintHeader (g, scene.top);
    paintGrid (g);
}

void EditorBackdrop::paintOver (juce::Graphics& g, const Scene& scene)
{
    paintZoneMarkers (g, scene);
    paintZonePanel (g, scene);
    paintCaptions (g, scene);
}

void EditorBackdrop::paintBackground (juce::Graphics& g)
{
    const float w = (float) EditorLayout::kWidth, h = (float) EditorLayout::kHeight;
    const juce::Rectangle<float> all (0.0f, 0.0f, w, h);

    // A vertical base darkening, followed by a radial glow (the final true) centred at (470, 240)
    // with a 240 px radius.
    fillLinear (g, all, argb (0xFF1E1E1E), { 470.0f, 0.0f }, argb (0xFF141414), { 470.0f, 520.0f });
    g.setGradientFill (juce::ColourGradient (argb (0x38384050), 470.0f, 240.0f, argb (0x00000000), 470.0f + 240.0f, 240.0f, true));
    g.fillRect (all);
    // Shades the bottom 80 px, darkest at the bottom edge; the next two fills darken 50 px strips
    // at the left and right edges, and the last one the top 30 px.
    fillLinear (g, { 0.0f, 440.0f, w, 80.0f }, argb (0xB20A0E18), { 0.0f, 520.0f }, argb (0x000A0E18), { 0.0f, 440.0f });
    fillLinear (g, { 0.0f, 0.0f, 50.0f, h }, argb (0x660A0E18), { 0.0f, 0.0f }, argb (0x000A0E18), { 50.0f, 0.0f });
    fillLinear (g, { 890.0f, 0.0f, 50.0f, h }, argb (0x660A0E18), { 940.0f, 0.0f }, argb (0x000A0E18), { 890.0f, 0.0f });
    fillLinear (g, { 0.0f, 0.0f, w, 30.0f }, argb (0x28000000), { 0.0f, 0.0f }, argb (0x00000000), { 0.0f, 30.0f });
}

void EditorBackdrop::paintGrid (juce::Graphics& g)
{
    // Over the note display, fading out at its edges.
    const auto clear = white (0), faint = white (0x0A);
    // Seven vertical lines at multiples of 117.5 px. Each one fades in over the top quarter of the
    // display's 377 px height (69 to 163.25), stays solid for the middle half of 188.5 px, and
    // fades out over the last quarter to 446.
    for (int i = 1; i <= 7; ++i)
    {
        const float x = (float) i * 117.5f;
        fillLinear (g, { x, 69.0f, 1.0f, 94.25f }, clear, { x, 69.0f }, faint, { x, 163.25f });
        g.setColour (faint);
        g.fillRect (juce::Rectangle<float> (x, 163.25f, 1.0f, 188.5f));
        fillLinear (g, { x, 351.75f, 1.0f, 94.25f }, faint, { x, 351.75f }, clear, { x, 446.0f });
    }
    for (int j = 1; j <= 5; ++j)
    {
        // Five horizontal lines cut the 377 px display height into sixths, the first at y 131.83.
        // Each one fades in over 0 to 235, stays solid to 705 and fades out to 940, the quarters
        // of the width.
        const float y = 69.0f + (float) j * 377.0f / 6.0f;
        fillLinear (g, { 0.0f, y, 235.0f, 1.0f }, clear, { 0.0f, y }, faint, { 235.0f, y });
        g.setColour (faint);
        g.fillRect (juce::Rectangle<float> (235.0f, y, 470.0f, 1.0f));
        fillLinear (g, { 705.0f, y, 235.0f, 1.0f }, faint, { 705.0f, y }, clear, { 940.0f, y });
    }
}

void EditorBackdrop::paintBottomPanel (juce::Graphics& g, const EditorLayout::BottomRow& row)
{
    // Each visible knob sits in a half-round notch cut out of the panel's top edge.
    std::vector<float> centres;
    // The centre uses integer division, so a knob at x 300 with width 45 gives 322.
    for (const auto* knob : { &row.glide, &row.pan, &row.hard, &row.width })
        if (! knob->isEmpty())
            centres.push_back ((float) (knob->getX() + knob->getWidth() / 2));
    // Sorting lets the outline run from left to right, whatever order the knobs are listed in.
    std::sort (centres.begin(), centres.end());

    juce::Path outline;
    outline.startNewSubPath (130.0f, 520.0f);
    outline.lineTo (130.0f, 492.0f);
    // A rounded top-left corner of radius 22, from (130, 492) to (152, 470).
    outline.quadraticTo (130.0f, 470.0f, 152.0f, 470.0f);
    for (const float c : centres)
    {
        outline.lineTo (c - 32.0f, 470.0f);
        // Two cubic curves form a half circle of radius 32 around (c, 470), making a notch 64 px
        // wide and 32 px deep. The control offset 17.6736 is 0.5523 times 32, the usual constant
        // for approximating a quarter circle with a cubic.
        outline.cubicTo (c - 32.0f, 487.674f, c - 17.6736f, 502.0f, c, 502.0f);
        outline.cubicTo (c + 17.6736f, 502.0f, c + 32.0f, 487.674f, c + 32.0f, 470.0f);
    }
    outline.lineTo (940.0f, 470.0f);
    outline.lineTo (940.0f, 520.0f);

    // The fill uses a closed copy of the path, while the stroke uses the open outline, so no line
    // is drawn along the bottom edge at y 520.
    auto closed = outline;
    closed.closeSubPath();
    g.setGradientFill (vertical (470.0f, 520.0f, { { 0.0, 0x823E675C }, { 0.17, 0x6B283D3A }, { 0.44, 0x4A121218 },
                                                   { 0.53, 0x3D111116 }, { 1.0, 0x330F0F14 } }));
    g.fillPath (closed);
    g.setGradientFill (vertical (470.0f, 520.0f, { { 0.0, 0xFF3E675C }, { 1.0, 0xFF0C0E14 } }));
    g.strokePath (outline, juce::PathStrokeType (1.0f));
}

void EditorBackdrop::paintHeader (juce::Graphics& g, const EditorLayout::TopBar& top)
{
    const auto tabFill = vertical (0.0f, 47.0f, { { 0.0, 0x000F0F14 }, { 0.47, 0x3D111116 }, { 0.56, 0x4A121218 },
                                                  { 0.83, 0x6B283D3A }, { 1.0, 0x823E675C } });
    const auto tabStroke = vertical (0.0f, 47.0f, { { 0.0, 0xFF0C0E14 }, { 1.0, 0xFF3E675C } });
    auto tab = [&] (juce::Rectangle<float> r, bool bottomLeft, bool bottomRight)
    {
        juce::Path path;
        path.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), 22.0f, 22.0f,
                                  false, false, bottomLeft, bottomRight);
        g.setGradientFill (tabFill);
        g.fillPath (path);
        g.setGradientFill (tabStroke);
        g.strokePath (path, juce::PathStrokeType (1.0f));
    };
    // Tabs have only their bottom corners rounded. The left tab's width follows the mode control's
    // right edge plus 36 px. The 40 px tab at the right edge rounds only its bottom-left corner,
    // because it sits flush against the window's edge.
    tab ({ 130.0f, 0.0f, (float) (top.mode.getRight() + 36), 47.0f }, true, true);
    tab ({ 900.0f, 0.0f, 40.0f, 47.0f }, true, false);

    Emblem::draw (g, 0.23f, 886.0f, 9.0f);

    // The title's two parts, in boxes at x 26 and 80; a typeface wider than those boxes moves
    // the second part right rather than cutting letters off.
    const auto titleFont = font (28.0f, true);
    const int firstWidth = (int) std::ceil (titleFont.getStringWidthFloat ("ORV"));
    // If "ORV" measures 60 px, secondX = max (80, 86) = 86; if it measures 50 px, the second part
    // stays at 80.
    const int secondX = juce::jmax (80, 26 + firstWidth);
    g.setFont (titleFont);
    g.setColour (juce::Colours::white);
    g.drawText ("ORV", juce::Rectangle<int> (26, 9, juce::jmax (56, firstWidth + 2), 28), juce::Justification::centredLeft, false);
    g.setColour (argb (0xFF00FF94));
    g.drawText ("EX", juce::Rectangle<int> (secondX, 9, juce::jmax (30, (int) std::ceil (titleFont.getStringWidthFloat ("EX")) + 2), 28),
                juce::Justification::centredLeft, false);

    // Capsules behind the pairs of top-bar controls.
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> pairs[] = {
        { top.presetBox, top.save }, { top.ab, top.abCopy }, { top.key, top.mode }
    };
    for (size_t i = 0; i < std::size (pairs); ++i)
    {
        const auto& [first, second] = pairs[i];
        // The "KEY" label sits 32 px to the left of the key control and is drawn before the empty
        // check, so it is painted even when no capsule follows.
        if (i == 2)
        {
            g.setFont (font (10.0f, true));
            g.setColour (white (0x4C));
            g.drawText ("KEY", juce::Rectangle<int> (first.getX() - 32, first.getY(), 30, first.getHeight()),
                        juce::Justification::centredRight, false);
        }
        // The capsule is the union of both controls when both are present, otherwise the one that
        // is present; when both are empty, nothing is drawn.
        const auto u = (first.isEmpty() ? second : second.isEmpty() ? first : first.getUnion (second)).toFloat();
        if (u.isEmpty())
            continue;
        g.setColour (argb (0xFF141414));
        g.fillRoundedRectangle (u, u.getHeight() / 2.0f);
        g.setGradientFill (juce::ColourGradient (argb (0xFF1E3028), 0.0f, u.getY(), argb (0xFF3E675C), 0.0f, u.getBottom(), false));
        g.drawRoundedRectangle (u, u.getHeight() / 2.0f, 1.5f);
        // A divider at the second control's x, inset 5 px at the top and bottom, drawn only when
        // the capsule is taller than 10 px so that its height stays positive.
        if (u.getHeight() > 10.0f)
        {
            g.setColour (white (0x1F));
            g.fillRect (juce::Rectangle<float> ((float) second.getX(), u.getY() + 5.0f, 1.0f, u.getHeight() - 10.0f));
        }
    }
}

void EditorBackdrop::paintCaptions (juce::Graphics& g, const Scene& scene)
{
    g.setFont (font (9.0f, true));
    g.setColour (white (0x80));
    const std::pair<const juce::Rectangle<int>*, const char*> knobs[] = {
        { &scene.bottom.hard, "HARD" }, { &scene.bottom.pan, "PAN" }, { &scene.bottom.glide, "GLIDE" }, { &scene.bottom.width, "WIDTH" }
    };
    // Each caption sits 9 px below its visible knob, in a box 8 px wider on each side.
    for (const auto& [r, text] : knobs)
        if (! r->isEmpty())
            g.drawText (text, juce::Rectangle<int> (r->getX() - 8, r->getBottom() + 9, r->getWidth() + 16, 10),
                        juce::Justification::centred, false);

    const auto& minus = scene.view.octaveDown;
    g.setFont (font (11.0f, true));
    g.setColour (LnF::kAccent.withAlpha ((juce::uint8) 0x80));
    // The note range of the display, from the lowest to the highest key shifted by midiOffset,
    // centred under the octave-down button.
    g.drawText (EditorLayout::noteName (scene.midiOffset + varelle::kLowestKeyNote) + "-" + EditorLayout::noteName (scene.midiOffset + varelle::kHighestKeyNote),
                juce::Rectangle<int> (minus.getX() - 4, minus.getBottom() + 2, minus.getWidth() + 8, 16),
                juce::Justification::centred, false);

    const auto& mix = scene.top.wetDry;
    const auto& gain = scene.top.outputGain;
    g.setFont (font (8.0f, true));
    g.setColour (white (0x59));
    g.drawText ("MIX", juce::Rectangle<int> (mix.getX() - 24, mix.getY(), 22, mix.getHeight()), juce::Justification::centredRight, false);
    g.drawText ("GAIN", juce::Rectangle<int> (gain.getX() - 28, gain.getY(), 26, gain.getHeight()), juce::Justification::centredRight, false);
    g.setFont (font (10.0f, false));
    g.setColour (white (0x8C));
    // wetDry is scaled to a percentage and truncated, so 0.456 shows "45"; the gain is shown in dB
    // with one decimal.
    g.drawText (juce::String ((int) (scene.wetDry * 100.0)), juce::Rectangle<int> (mix.getRight() + 2, mix.getY(), 36, mix.getHeight()),
                juce::Justification::centredLeft, false);
    g.drawText (juce::String (scene.outputGainDb, 1), juce::Rectangle<int> (gain.getRight() + 2, gain.getY(), 36, gain.getHeight()),
                juce::Justification::centredLeft, false);
}

void EditorBackdrop::paintZoneMarkers (juce::Graphics& g, const Scene& scene)
{
    // With markers off, neither circles nor letters are drawn.
    if (! scene.markers)
        return;

    static const char* const letters[] = { "L", "M", "H" };
    for (int k = 0; k < 3; ++k)
    {
        const float y = (float) scene.markerY[(size_t) k];
        const auto colour = zoneColour (k);
        float r = 12.0f, fontHeight = 8.0f;
        juce::Colour letter = colour.withAlpha ((juce::uint8) 0xCC);
        // Every variant is centred on x 822 (803 + 19, 807 + 15, 805.2 + 16.8, 810 + 12). The
        // selected zone gets two filled discs and a white letter, a hovered zone gets a halo and a
        // ring, and any other zone a plain outlined circle. r sizes the letter's box to match.
        if (k == scene.zone)
        {
            g.setColour (colour.withAlpha ((juce::uint8) 0x40));
            g.fillEllipse (803.0f, y - 19.0f, 38.0f, 38.0f);
            g.setColour (colour.withAlpha ((juce::uint8) 0xD9));
            g.fillEllipse (807.0f, y - 15.0f, 30.0f, 30.0f);
            r = 15.0f;
            fontHeight = 9.0f;
            letter = juce::Colours::white;
        }
        else if (k == scene.hoveredMarker)
        {
            g.setColour (colour.withAlpha ((juce::uint8) 0x26));
            g.fillEllipse (805.2f, y - 16.8f, 33.6f, 33.6f);
            g.setColour (colour.withAlpha ((juce::uint8) 0x40));
            g.fillEllipse (808.2f, y - 13.8f, 27.6f, 27.6f);
            g.setColour (colour.withAlpha ((juce::uint8) 0x99));
            g.drawEllipse (808.2f, y - 13.8f, 27.6f, 27.6f, 2.0f);
            r = 13.8f;
            fontHeight = 9.0f;
            letter = colour.withAlpha ((juce::uint8) 0xE6);
        }
        else
        {
            g.setColour (colour.withAlpha ((juce::uint8) 0x80));
            g.drawEllipse (810.0f, y - 12.0f, 24.0f, 24.0f, 2.0f);
            g.setColour (colour.withAlpha ((juce::uint8) 0x1F));
            g.fillEllipse (810.0f, y - 12.0f, 24.0f, 24.0f);
        }
        g.setFont (font (fontHeight, true));
        g.setColour (letter);
        // The letter box is 2r wide, centred on x 822, and 10 px tall, centred on the marker's y.
        g.drawText (letters[k], juce::Rectangle<int> ((int) (822.0f - r), (int) (y - 5.0f), (int) (2.0f * r), 10),
                    juce::Justification::centred, false);
    }
}

void EditorBackdrop::paintZonePanel (juce::Graphics& g, const Scene& scene)
{
    // Draws nothing when no zone is selected or the layout gives the panel no space.
    if (scene.zone < 0 || scene.panel.panel.isEmpty())
        return;

    const auto& p = scene.panel;
    const auto colour = zoneColour (scene.zone);
    const auto frame = p.panel.toFloat();
    g.setColour (argb (0xCC101018));
    g.fillRoundedRectangle (frame, 8.0f);
    g.setColour (colour.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (frame, 8.0f, 1.5f);

    static const char* const titles[] = { "LOW", "MID", "HIGH" };
    g.setFont (font (10.0f, true));
    g.setColour (colour);
    // The zone's title goes into a 36 px box at the panel's left, centred vertically.
    g.drawText (titles[scene.zone], juce::Rectangle<int> (p.panel.getX() + 6, p.panel.getY(), 36, p.panel.getHeight()),
                juce::Justification::centredLeft, false);

    // A section heading, centred over the span from x to x + width and placed 2 px below the
    // panel's top.
    auto header = [&] (const char* text, int x, int width, int alpha)
    {
        g.setFont (font (10.0f, true));
        g.setColour (colour.withAlpha ((juce::uint8) alpha));
        g.drawText (text, juce::Rectangle<int> (x, p.panel.getY() + 2, width, 12), juce::Justification::centred, false);
    };
    // A 49 px caption box that starts 4 px left of the knob and sits 2 px below it.
    auto caption = [&] (const juce::Rectangle<int>& knob, const char* text)
    {
        g.setFont (font (10.0f, true));
        g.setColour (white (0x80));
        g.drawText (text, juce::Rectangle<int> (knob.getX() - 4, knob.getBottom() + 2, 49, 12), juce::Justification::centred, false);
    };

    // The VOL heading is brighter than the other three; EQ and REV span 135 px from their first
    // knob, and DLY spans 167 px from the sync control.
    header ("VOL", p.volume.getX() - 4, 49, 0x80);
    header ("EQ", p.eqLow.getX(), 135, 0x66);
    caption (p.eqLow, "Lo");
    caption (p.eqMid, "Mid");
    caption (p.eqHigh, "Hi");
    header ("DLY", p.sync.getX(), 167, 0x66);
    caption (p.feedback, "Fdbk");
    caption (p.delayMix, "Mix");
    header ("REV", p.send.getX(), 135, 0x66);
    caption (p.send, "Send");
    caption (p.reverbMix, "Mix");
    caption (p.reverbSize, "Size");
}
