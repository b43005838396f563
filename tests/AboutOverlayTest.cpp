/*
 * Checks the emblem and the about overlay by painting them into images and comparing chosen pixels
 * with expected ARGB colours within a tolerance. The helpers come from PaintHarness: paintImage
 * draws with a lambda, snapshot paints a component, near compares colours, pressAt makes a mouse
 * event and writePng saves a file. The overlay is tested at 940 by 520. The tests cover the card
 * geometry, the name and text bands, hiding on any click, and a written snapshot image.
 */
#include "PaintHarness.h"
#include "editor/AboutOverlay.h"
#include "editor/Emblem.h"
#include "editor/VarelleLookAndFeel.h"

using namespace orvex::test;
using Overlay = VarelleEditor::AboutOverlay;

namespace
{
// kCard is the opaque card fill and kDim the translucent black laid over the rest of the canvas.
constexpr juce::uint32 kCard = 0xFF222222, kDim = 0xCC000000;

// Each call paints a fresh overlay at the full 940 by 520 size.
juce::Image paintOverlay()
{
    Overlay overlay;
    overlay.setBounds (0, 0, 940, 520);
    return snapshot (overlay);
}

// These thresholds classify the name's solid glyph pixels. Anti-aliased edge pixels may fall into
// neither class.
bool isWhite (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200; }
bool isGreen (juce::Colour c) { return c.getGreen() > 200 && c.getRed() < 80; }
} // namespace

TEST (Emblem, ShapesColoursAndPlacement)
{
    // Drawn at scale 1 with no offset, so the sample coordinates are in the emblem's own units.
    const auto image = paintImage (120, 90, [] (juce::Graphics& g) { Emblem::draw (g, 1.0f, 0.0f, 0.0f); });
    const struct { int x, y; juce::uint32 colour; const char* part; } samples[] = {
        { 60, 33, 0xCC00FF94, "head" },
        { 60, 45, 0xCC00FF94, "body" },
        { 60, 37, 0xF500FF94, "head over body" },
        { 60, 57, 0xB200FF94, "bar 1" },
        { 60, 62, 0x9900FF94, "bar 2" },
        { 60, 67, 0x8000FF94, "bar 3" },
        { 60, 73, 0x6600FF94, "bar 4" },
        { 60, 78, 0x4C00FF94, "bar 5" },
        { 27, 55, 0x8000FF94, "lower left wing" },
        { 92, 55, 0x8000FF94, "lower right wing" },
        { 28, 33, 0xB200FF94, "upper left wing" },
        { 91, 33, 0xB200FF94, "upper right wing" },
        { 60, 20, 0x00000000, "above the head" },
        { 3, 50, 0x00000000, "left of the wings" },
    };
    for (const auto& s : samples)
    {
        const auto px = image.getPixelAt (s.x, s.y);
        // A sample colour of 0 means transparent, so only alpha is checked. Other samples must lie
        // within a tolerance of 3.
        EXPECT_TRUE (s.colour == 0 ? px.getAlpha() == 0 : (bool) near (px, s.colour, 3)) << s.part;
    }

    // The two pairs mirror each other about x 60 (the rasteriser's edges differ by a step or two
    // between a shape and its mirror image).
    int worst = 0;
    // Each left column x is compared with 119 - x, so on a width of 120, x 0 pairs with 119 and x
    // 59 with 60.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 60; ++x)
            worst = juce::jmax (worst, std::abs (image.getPixelAt (x, y).getAlpha() - image.getPixelAt (119 - x, y).getAlpha()));
    EXPECT_LE (worst, 8);

    // Scale and offset: at s = 0.5 and (10, 20) the head's centre (60, 33) lands on (40, 36.5).
    const auto moved = paintImage (120, 90, [] (juce::Graphics& g) { Emblem::draw (g, 0.5f, 10.0f, 20.0f); });
    EXPECT_TRUE (near (moved.getPixelAt (40, 36), 0xCC00FF94, 3));
    EXPECT_EQ (moved.getPixelAt (60, 70).getAlpha(), 0);   // (100, 100) in the emblem's units
}

TEST (AboutOverlay, CardOnTheDimmedCanvas)
{
    // A 340 by 320 card centred on the canvas: (940 - 340) / 2 = 300 and (520 - 320) / 2 = 100.
    EXPECT_EQ (Overlay::cardBounds (940, 520), juce::Rectangle<float> (300, 100, 340, 320));

    const auto image = paintOverlay();
    // Each pair of samples straddles a card edge by 3 pixels: 297/303 around x 300, 637/643 around
    // x 640, 97/103 around y 100 and 417/423 around y 420. (301, 101) lies inside the 14-pixel
    // corner rounding.
    const struct { int x, y; juce::uint32 colour; const char* where; } samples[] = {
        { 10, 10, kDim, "canvas corner" },
        { 297, 260, kDim, "left of the card" },
        { 303, 260, kCard, "card, left edge" },
        { 643, 260, kDim, "right of the card" },
        { 637, 260, kCard, "card, right edge" },
        { 470, 97, kDim, "above the card" },
        { 470, 103, kCard, "card, top" },
        { 470, 423, kDim, "below the card" },
        { 470, 417, kCard, "card, bottom" },
        { 301, 101, kDim, "outside the rounded corner (14)" },
        { 310, 300, kCard, "card, left of the text" },
    };
    for (const auto& s : samples)
        EXPECT_TRUE (near (image.getPixelAt (s.x, s.y), s.colour)) << s.where;

    // The outline's gradient runs from 0xFF1E3028 at the top to 0xFF3E675C at the bottom.
    const auto edge = image.getPixelAt (300, 300);
    // Only the green-over-red lean of the outline at x 300 is checked, not its exact colour.
    EXPECT_GT (edge.getGreen(), edge.getRed() + 15);

    // The emblem's column, centred on the card: its body (60, 45) lands on (470, 146).
    EXPECT_GT (image.getPixelAt (470, 146).getGreen(), 180);
}

TEST (AboutOverlay, ProductNameAndTextLines)
{
    const auto image = paintOverlay();

    // "ORV" in white then "EX" in green, centred together on x 470 at y 170 to 204.
    int whiteMin = 940, whiteMax = -1, greenMin = 940, greenMax = -1;
    // Scans the name's rows across the card's width, from x 300 to 640.
    for (int y = 170; y < 204; ++y)
        for (int x = 300; x < 640; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (isWhite (c)) { whiteMin = juce::jmin (whiteMin, x); whiteMax = juce::jmax (whiteMax, x); }
            if (isGreen (c)) { greenMin = juce::jmin (greenMin, x); greenMax = juce::jmax (greenMax, x); }
        }
    ASSERT_GE (whiteMax, 0);
    ASSERT_GE (greenMax, 0);
    // The white part must lie wholly left of the green part, with the whole name centred within 3
    // pixels.
    EXPECT_LT (whiteMax, greenMin);
    EXPECT_NEAR ((whiteMin + greenMax) / 2.0, 470.0, 3.0);
    EXPECT_GT (whiteMax - whiteMin, greenMax - greenMin);

    // Each text line's band holds text; only the maker's line is green. Between the lines
    // the card is bare.
    const struct { int y0, y1; bool text, green; } bands[] = {
        { 210, 228, true, false },   // tagline
        { 234, 250, true, false },   // version
        { 256, 274, true, true },    // by VANTORIX
        { 280, 296, true, false },   // web address
        { 316, 330, true, false },   // formats
        { 336, 350, true, false },   // click to close
        { 298, 314, false, false },
        { 352, 414, false, false },
    };
    for (const auto& b : bands)
    {
        bool anyText = false, anyGreen = false;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = 320; x < 620; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // Any pixel more than 8 away from the card fill counts as text, so small
                // variations in the fill are ignored.
                anyText |= ! near (c, kCard, 8);
                anyGreen |= c.getGreen() > c.getRed() + 60;
            }
        EXPECT_EQ (anyText, b.text) << "rows " << b.y0 << " to " << b.y1;
        EXPECT_EQ (anyGreen, b.green) << "rows " << b.y0 << " to " << b.y1;
    }
}

TEST (AboutOverlay, AnyClickHidesItAndItStaysAChild)
{
    juce::Component editor;
    editor.setSize (940, 520);
    editor.setVisible (true);
    Overlay overlay;
    editor.addAndMakeVisible (overlay);
    overlay.setBounds (editor.getLocalBounds());

    // The points cover the card's centre, a point inside the card near its corner, and two canvas
    // corners outside the card.
    for (auto p : { juce::Point<int> (470, 260), juce::Point<int> (320, 110), juce::Point<int> (10, 10), juce::Point<int> (930, 510) })
    {
        overlay.setVisible (true);
        // The hit test must land on the overlay itself, so handing it the press models a real
        // click anywhere.
        ASSERT_EQ (editor.getComponentAt (p), &overlay) << p.toString();   // the card has no children of its own
        overlay.mouseDown (pressAt (overlay, p.toFloat()));
        EXPECT_FALSE (overlay.isVisible()) << p.toString();
        // Hiding keeps the overlay in the editor, which is why the loop can show it again on the
        // next pass.
        EXPECT_EQ (overlay.getParentComponent(), &editor);
    }
}

TEST (AboutOverlay, WritesSnapshot)
{
    juce::Image image (juce::Image::ARGB, 940, 520, true);
    {
        juce::Graphics g (image);
        // The editor background is drawn first so the overlay's translucent dim blends over it as
        // it would in the window.
        g.fillAll (VarelleLookAndFeel::kBg);
        Overlay overlay;
        overlay.setBounds (0, 0, 940, 520);
        overlay.paintEntireComponent (g, false);
    }
    // The inner scope ends the Graphics before the image is written.
    writePng (image, "about-overlay.png");
}
