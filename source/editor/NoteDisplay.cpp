/*
 * Paints the note display over the backdrop: the pan guides, the glow bands and tags at the low,
 * split and high notes, an idle glow when no note sounds, and then a dot for each active note.
 * Heights come from EditorLayout::midiToY and horizontal positions from EditorLayout::noteX, so
 * the painted positions follow the same rules the layout tests check. paint returns the tag
 * rectangles so the caller can hit-test them against the mouse.
 */
#include "NoteDisplay.h"

#include "EditorBackdrop.h"
#include "EditorLayout.h"
#include "VarelleLookAndFeel.h"

#include <cmath>

namespace
{
using LnF = VarelleLookAndFeel;
using Layout = EditorLayout;

// One overload takes a fraction from 0 to 1 and the other an alpha byte; a literal 0 picks the
// byte overload.
juce::Colour alpha (juce::Colour c, float f) { return LnF::withAlphaFraction (c, f); }
juce::Colour alpha (juce::Colour c, int byte) { return c.withAlpha ((juce::uint8) byte); }

int laneY (const NoteDisplay::Scene& scene, int note)
{
    return Layout::midiToY (note, scene.viewLowNote, scene.viewRange, Layout::kLaneTop, Layout::kLaneBottom);
}

/** Fills an area with a gradient from c0 at y0 to c1 at y1, across the whole width. */
void fillVertical (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour c0, float y0, juce::Colour c1, float y1)
{
    g.setGradientFill (juce::ColourGradient (c0, 0.0f, y0, c1, 0.0f, y1, false));
    g.fillRect (area);
}

void fillRadial (juce::Graphics& g, juce::Rectangle<float> area, juce::Point<float> centre, float radius,
                 juce::Colour inner, juce::Colour outer, bool ellipse)
{
    // The gradient's radius is the distance to the second point, set radius units to the right of
    // the centre.
    g.setGradientFill (juce::ColourGradient (inner, centre, outer, centre.translated (radius, 0.0f), true));
    if (ellipse)
        g.fillEllipse (area);
    else
        g.fillRect (area);
}

// The pan width of the display and how far a dot moves from the master pan at most (0.35 of it).
constexpr float kPanWidth = 860.0f;
// 301 is 0.35 of the 860-unit pan width, matching the reach in EditorLayout::noteX.
constexpr float kReach = 301.0f;
} // namespace

std::array<juce::Rectangle<int>, 3> NoteDisplay::paint (juce::Graphics& g, const Scene& scene)
{
    const auto& f = scene.frame;
    const std::array<int, 3> lineY { laneY (scene, f.panLowNote), laneY (scene, f.panCenterNote), laneY (scene, f.panHighNote) };

    paintPanGuides (g, scene);
    paintSplitBands (g, scene, lineY);

    // The tags are painted high first and low last, so the low tag lies on top where tags overlap.
    // The returned array is ordered low, split, high.
    std::array<juce::Rectangle<int>, 3> tags;
    tags[2] = paintTag (g, lineY[2], LnF::kGreen, "HIGH: " + Layout::noteName (f.panHighNote));
    tags[1] = paintTag (g, lineY[1], LnF::kPurple, "SPLIT: " + Layout::noteName (f.panCenterNote));
    tags[0] = paintTag (g, lineY[0], LnF::kCyan, "LOW: " + Layout::noteName (f.panLowNote));

    g.setFont (LnF::windowFont (9.0f, false));
    g.setColour (LnF::whiteAt (0x40));
    // The label sits 5 units under the low line, capped at 396 so its 14-unit box stays inside the
    // lane.
    g.drawText ("CENTERED", juce::Rectangle<int> (80, juce::jmin (lineY[0] + 5, 396), 860, 14), juce::Justification::centred, false);

    if (f.activeCount == 0)
        paintIdleGlow (g, scene, lineY);
    paintNotes (g, scene);
    return tags;
}

void NoteDisplay::paintPanGuides (juce::Graphics& g, const Scene& scene)
{
    // masterPan is a fraction of the canvas width; at 0.5 the centre line is x 470.
    const float m = scene.masterPan * (float) Layout::kWidth;
    const int mi = (int) m;

    g.setFont (LnF::windowFont (11.0f, true));
    g.setColour (LnF::whiteAt (0x59));
    // The L and R letters are centred 320 units either side of the master pan.
    g.drawText ("L", juce::Rectangle<int> (mi - 330, 250, 20, 20), juce::Justification::centred, false);
    g.drawText ("R", juce::Rectangle<int> (mi + 310, 250, 20, 20), juce::Justification::centred, false);

    g.setColour (LnF::whiteAt (0x12));
    g.fillRect (mi, 84, 1, 352);

    // The dots' full excursion at this hardness.
    if (scene.hardness > 0.1f)
    {
        // The guide alpha rises with hardness; at hardness 1 it is 0.07.
        g.setColour (alpha (juce::Colours::white, 0.04f * scene.hardness + 0.03f));
        g.fillRect ((int) (m - kReach), 89, 1, 337);
        g.fillRect ((int) (m + kReach), 89, 1, 337);
    }
}

void NoteDisplay::paintSplitBands (juce::Graphics& g, const Scene& scene, const std::array<int, 3>& lineY)
{
    const float w = (float) Layout::kWidth;

    // HIGH: a taller glow above its line.
    {
        // The HIGH glow fades over up to 90 units above its line, stopping at the canvas top, and
        // over 60 units below it.
        const float y = (float) lineY[2], top = juce::jmax (y - 90.0f, 0.0f);
        const auto c = alpha (LnF::kGreen, 0x1A);
        fillVertical (g, { 0.0f, top, w, y - top }, c, y, c.withAlpha ((juce::uint8) 0), top);
        fillVertical (g, { 0.0f, y, w, 60.0f }, c, y, c.withAlpha ((juce::uint8) 0), y + 60.0f);
    }

    // SPLIT, brighter when the pan is static; LOW. Each fades 60 units away from its line.
    const std::pair<int, juce::Colour> bands[] = {
        { lineY[1], alpha (LnF::kPurple, scene.staticPan ? 0x12 : 0x06) },
        { lineY[0], alpha (LnF::kCyan, 0x1A) },
    };
    for (const auto& [yi, c] : bands)
    {
        const float y = (float) yi;
        fillVertical (g, { 0.0f, y - 60.0f, w, 60.0f }, c, y, c.withAlpha ((juce::uint8) 0), y - 60.0f);
        fillVertical (g, { 0.0f, y, w, 60.0f }, c, y, c.withAlpha ((juce::uint8) 0), y + 60.0f);
    }
}

juce::Rectangle<int> NoteDisplay::paintTag (juce::Graphics& g, int y, juce::Colour colour, const juce::String& text)
{
    const auto area = Layout::splitTag (y);
    const float x0 = (float) area.getX(), top = (float) area.getY();

    // A tag pointing left at its line.
    juce::Path tag;
    tag.startNewSubPath (x0, top + 10.0f);
    tag.lineTo (x0 + 7.0f, top + 3.0f);
    tag.quadraticTo (x0 + 10.0f, top, x0 + 13.0f, top);
    tag.lineTo (x0 + 70.0f, top);
    tag.quadraticTo (x0 + 80.0f, top, x0 + 80.0f, top + 10.0f);
    tag.quadraticTo (x0 + 80.0f, top + 20.0f, x0 + 70.0f, top + 20.0f);
    tag.lineTo (x0 + 13.0f, top + 20.0f);
    tag.quadraticTo (x0 + 10.0f, top + 20.0f, x0 + 7.0f, top + 17.0f);
    tag.closeSubPath();

    g.setColour (alpha (colour, 0x1A));
    g.fillPath (tag);
    g.setColour (alpha (colour, 0x4C));
    g.strokePath (tag, juce::PathStrokeType (1.2f));

    g.setFont (LnF::windowFont (10.5f, true));
    g.setColour (alpha (colour, 0xD9));
    // Only the tag shape follows splitTag's x; the text always sits in a 64-wide box at x 852.
    g.drawText (text, juce::Rectangle<int> (852, area.getY(), 64, 20), juce::Justification::centred, false);

    // The guide line across the graph, brightest in its middle.
    const int yc = juce::jlimit (Layout::kLaneTop, Layout::kLaneBottom, y);
    // The line from 80 to 832 is cut into 30 segments. d is each segment centre's distance from x
    // 456, scaled so the ends are near 1. The alpha is 0.25 (1 - d squared), with a floor of 0.02.
    // The middle segments get about 0.25, while the first, at d 0.97, gets 0.016, which the floor
    // raises to 0.02.
    const float segment = 752.0f / 30.0f;
    for (int i = 0; i < 30; ++i)
    {
        const float d = std::abs (80.0f + ((float) i + 0.5f) * segment - 456.0f) / 376.0f;
        g.setColour (alpha (colour, juce::jmax (0.02f, 0.25f * (1.0f - d * d))));
        g.fillRect (juce::Rectangle<float> (80.0f + (float) i * segment, (float) yc, segment, 1.0f));
    }
    return area;
}

void NoteDisplay::paintIdleGlow (juce::Graphics& g, const Scene& scene, const std::array<int, 3>& lineY)
{
    const float phi = scene.animPhase;
    // a swings between 0.1 and 0.9, and s between 6 and 14. The three lines pulse with staggered
    // phase offsets, and lineY is in low, split, high order to match the colours.
    const float a = 0.4f * std::sin (0.8f * phi) + 0.5f;
    const std::pair<juce::Colour, float> lines[] = { { LnF::kCyan, 0.0f }, { LnF::kPurple, 2.1f }, { LnF::kGreen, 4.2f } };
    for (size_t k = 0; k < 3; ++k)
    {
        const auto [colour, offset] = lines[k];
        const float s = 4.0f * std::sin (0.6f * phi + offset) + 10.0f;
        const juce::Point<float> centre (470.0f, (float) lineY[k]);
        // The wide glow fades over 4 s inside an 8 s square. The core fades over 1.2 s but is
        // clipped to a 2 s square.
        fillRadial (g, { centre.x - 4.0f * s, centre.y - 4.0f * s, 8.0f * s, 8.0f * s }, centre, 4.0f * s,
                    alpha (colour, 0.45f * a), alpha (colour, 0), false);
        fillRadial (g, { centre.x - s, centre.y - s, 2.0f * s, 2.0f * s }, centre, 1.2f * s,
                    alpha (colour, 0.95f * a), alpha (colour, 0), false);
    }
}

void NoteDisplay::paintNotes (juce::Graphics& g, const Scene& scene)
{
    const auto& f = scene.frame;
    const float m = scene.masterPan * (float) Layout::kWidth;
    const float phi = scene.animPhase;

    // Every key slot is visited, and inactive ones are skipped. The slot index i also staggers
    // each dot's pulse phase.
    for (int i = 0; i < varelle::kNumKeys; ++i)
    {
        const auto& note = f.notes[(size_t) i];
        if (! note.active)
            continue;

        const int n = note.midiNote;
        const auto colour = EditorBackdrop::zoneColour (Layout::noteColourZone (n, f.panLowNote, f.panCenterNote));
        const float y = (float) laneY (scene, n);
        const float x = (float) Layout::noteX (n, f.panLowNote, f.panCenterNote, f.panHighNote, scene.hardness,
                                               scene.masterPan, scene.panEnabled);
        // s runs from 0 to 1, and k keeps the size and alpha between 0.85 and 1 of full.
        const float s = 0.5f + 0.5f * std::sin (phi + 0.7f * (float) i);
        const float k = 0.85f + 0.15f * s;

        // The connector from the master pan line.
        g.setColour (alpha (colour, 0.12f * k));
        g.drawLine (m, y, x, y, 1.0f);

        // Halo, dot and highlight.
        const float r0 = 8.0f + 4.0f * note.confidence;
        const float halo = r0 * (2.5f + 0.8f * s);
        fillRadial (g, { x - halo, y - halo, 2.0f * halo, 2.0f * halo }, { x, y }, halo, alpha (colour, 0.45f * k),
                    alpha (colour, 0), true);
        const float dot = r0 * k;
        g.setColour (alpha (colour, 0xE6));
        g.fillEllipse (x - dot, y - dot, 2.0f * dot, 2.0f * dot);
        // Each channel moves 37.5% of the way toward 255; a channel of 0 becomes 96.
        auto lighter = [] (juce::uint8 c) { return (juce::uint8) juce::roundToInt (255.0f - 0.625f * (255.0f - (float) c)); };
        const float shine = 0.35f * r0 * k;
        g.setColour (alpha (juce::Colour (lighter (colour.getRed()), lighter (colour.getGreen()), lighter (colour.getBlue())), 0.5f * k));
        g.fillEllipse (x - shine, y - shine, 2.0f * shine, 2.0f * shine);

        // This extra line is drawn only when the dot sits right of the master pan.
        if (x > m)
        {
            g.setColour (alpha (colour, 0x1F));
            g.fillRect (juce::Rectangle<float> (m, y, x - m, 1.0f));
        }

        g.setFont (LnF::windowFont (9.0f, true));
        g.setColour (alpha (colour, 0xB2));
        // The note name is centred on the dot's x, 2 units below the dot's base radius.
        g.drawText (Layout::noteName (n), juce::Rectangle<int> ((int) x - 15, (int) y + (int) r0 + 2, 30, 12),
                    juce::Justification::centred, false);
    }
}
