/*
 * Draws the emblem by building each shape as a path in the emblem's own units and filling it
 * through one scale-then-translate transform. Layers are filled in order: the lower wings, then
 * the upper wings, the two column ellipses, and the bars. Each later layer is painted over the
 * earlier ones, and every layer uses the accent colour at its own alpha.
 */
#include "Emblem.h"

#include "VarelleLookAndFeel.h"

namespace
{
// One wing: a closed path of two quadratic segments.
void addWing (juce::Path& p, float x0, float y0, float c1x, float c1y, float x1, float y1,
              float c2x, float c2y, float x2, float y2)
{
    // The path runs from the wing root out to the tip and back through the second control point;
    // closing it draws the straight edge back to the start.
    p.startNewSubPath (x0, y0);
    p.quadraticTo (c1x, c1y, x1, y1);
    p.quadraticTo (c2x, c2y, x2, y2);
    p.closeSubPath();
}

struct Bar
{
    float x, y, w, h, corner;
    juce::uint8 alpha;
};

// The bars step down by 5.5 units, narrowing by 1 and fading with each step. Each one is centred
// on x 60; for example, 55.5 + 9 / 2 = 60.
constexpr Bar s_bars[] = {
    { 55.5f, 55.0f, 9.0f, 5.0f, 2.0f, 0xB2 },
    { 56.0f, 60.5f, 8.0f, 4.5f, 1.8f, 0x99 },
    { 56.5f, 66.0f, 7.0f, 4.0f, 1.6f, 0x80 },
    { 57.0f, 71.5f, 6.0f, 3.5f, 1.4f, 0x66 },
    { 57.5f, 77.0f, 5.0f, 3.0f, 1.2f, 0x4C },
};
} // namespace

void Emblem::draw (juce::Graphics& g, float scale, float tx, float ty)
{
    // Points are scaled first and then shifted, so tx and ty are in canvas units.
    const auto toCanvas = juce::AffineTransform::scale (scale).translated (tx, ty);
    const auto accent = [] (int alpha) { return VarelleLookAndFeel::kAccent.withAlpha ((juce::uint8) alpha); };

    juce::Path lower;
    // The second wing mirrors the first about x 60: 54 pairs with 66, 22 with 98, and 6 with 114.
    addWing (lower, 54, 46, 22, 44, 6, 66, 26, 60, 52, 54);
    addWing (lower, 66, 46, 98, 44, 114, 66, 94, 60, 68, 54);
    g.setColour (accent (0x80));
    g.fillPath (lower, toCanvas);

    juce::Path upper;
    addWing (upper, 56, 42, 28, 16, 6, 28, 22, 44, 50, 48);
    addWing (upper, 64, 42, 92, 16, 114, 28, 98, 44, 70, 48);
    g.setColour (accent (0xB2));
    g.fillPath (upper, toCanvas);

    // The head and the body of the column are filled one after the other, so where they
    // overlap the green is denser.
    g.setColour (accent (0xCC));
    for (const auto& e : { juce::Rectangle<float> (54.5f, 27.5f, 11.0f, 11.0f),
                           juce::Rectangle<float> (52.5f, 35.5f, 15.0f, 19.0f) })
    {
        juce::Path p;
        p.addEllipse (e);
        g.fillPath (p, toCanvas);
    }

    for (const auto& bar : s_bars)
    {
        juce::Path p;
        p.addRoundedRectangle (bar.x, bar.y, bar.w, bar.h, bar.corner);
        g.setColour (accent (bar.alpha));
        g.fillPath (p, toCanvas);
    }
}
