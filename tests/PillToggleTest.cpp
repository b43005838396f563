#include "PaintHarness.h"
#include "editor/PillToggle.h"

using namespace orvex::test;

namespace
{
bool looksLikeThumb (juce::Colour c) { return c.getAlpha() == 255 && c.getRed() >= 0x1C && c.getRed() <= 0x2E; }

// The pixel whose green most exceeds its red, over the label rows between x0 and x1: a stem of a
// label drawn in the accent. The columns should keep clear of the body's green-tinted outline.
int mostAccentLike (const juce::Image& image, int x0, int x1)
{
    int best = -255;
    for (int y = 8; y < 26; ++y)
        for (int x = x0; x < x1; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            best = juce::jmax (best, (c.getGreen() - c.getRed()) * c.getAlpha() / 255);
        }
    return best;
}
} // namespace

TEST (PillToggle, ThumbAndLabelFontGeometry)
{
    // The editor's 129 x 33 pill: body (0.5, 0.5, 128, 32), middle 64.5.
    EXPECT_EQ (PillToggle::thumbBounds (129, 33, false), juce::Rectangle<float> (4, 4, 57, 25));
    EXPECT_EQ (PillToggle::thumbBounds (129, 33, true), juce::Rectangle<float> (68, 4, 57, 25));
    EXPECT_FLOAT_EQ (PillToggle::labelFontHeight (33), 11.0f);

    // 8 px high: a thumb of no height, the smallest label font.
    EXPECT_FLOAT_EQ (PillToggle::thumbBounds (129, 8, false).getHeight(), 0.0f);
    EXPECT_FLOAT_EQ (PillToggle::thumbBounds (129, 8, false).getY(), 4.0f);
    EXPECT_FLOAT_EQ (PillToggle::labelFontHeight (8), 9.0f);

    EXPECT_NEAR (PillToggle::labelFontHeight (24), 10.12f, 1e-4);   // 0.44 x 23
    EXPECT_EQ (PillToggle::thumbBounds (5, 3, true), juce::Rectangle<float> (6, 4, 0, 0));
}

TEST (PillToggle, PaintsThumbOnTheSelectedHalfAndAccentLabel)
{
    PillToggle pill ("DYN", "STATIC");
    pill.setSize (129, 33);
    for (bool state : { false, true })
    {
        pill.setState (state);
        const auto image = snapshot (pill);
        SCOPED_TRACE (state ? "right selected" : "left selected");

        // Inside the thumb near its rounded left end, and the same spot in the other half.
        const int thumbX = state ? 70 : 6, otherX = state ? 6 : 70;
        EXPECT_TRUE (looksLikeThumb (image.getPixelAt (thumbX, 16)));
        EXPECT_TRUE (near (image.getPixelAt (otherX, 16), 0xFF0E0E0E));
        // Corner 12.5: the thumb's rounded corner leaves the pixel 10 px diagonally in from the
        // thumb's top-left corner to the body.
        EXPECT_TRUE (near (image.getPixelAt (thumbX, 6), 0xFF0E0E0E));

        const int selectedFrom = state ? 71 : 8, otherFrom = state ? 8 : 71;
        EXPECT_GT (mostAccentLike (image, selectedFrom, selectedFrom + 50), 100);
        EXPECT_LT (mostAccentLike (image, otherFrom, otherFrom + 50), 20);
    }
}

TEST (PillToggle, ClicksFlipAndNotifySetStateDoesNot)
{
    PillToggle pill ("M/S", "DUAL");
    pill.setSize (129, 33);
    int calls = 0;
    bool seenState = false;
    pill.onToggle = [&] { ++calls; seenState = pill.getState(); };

    pill.mouseDown (pressAt (pill, { 100, 16 }));
    EXPECT_TRUE (pill.getState());
    EXPECT_TRUE (seenState);   // the handler reads the new state
    pill.mouseDown (pressAt (pill, { 100, 16 }));
    EXPECT_FALSE (pill.getState());
    EXPECT_EQ (calls, 2);

    pill.setState (true);
    EXPECT_TRUE (pill.getState());
    EXPECT_EQ (calls, 2);

    PillToggle silent;
    silent.setSize (40, 20);
    silent.mouseDown (pressAt (silent, { 5, 5 }));   // no handler set
    EXPECT_TRUE (silent.getState());
}

TEST (PillToggle, DefaultsAndTinySizes)
{
    PillToggle pill;
    EXPECT_FALSE (pill.getState());
    EXPECT_EQ (pill.getAccent().getARGB(), 0xFF00FF94u);
    pill.setTexts ("A", "B");
    EXPECT_EQ (pill.getLeftText(), "A");
    EXPECT_EQ (pill.getRightText(), "B");

    for (auto [w, h] : { std::pair { 129, 8 }, std::pair { 1, 1 }, std::pair { 3, 2 }, std::pair { 40, 0 } })
    {
        pill.setSize (w, h);
        const auto image = paintImage (juce::jmax (w, 1), juce::jmax (h, 1), [&] (juce::Graphics& g) { pill.paint (g); });
        EXPECT_EQ (image.getWidth(), juce::jmax (w, 1));
    }
}

TEST (PillToggle, WritesSnapshot)
{
    // Both states of the editor's pills and an 8 px pill on the window's backdrop, at twice the
    // size so the details show.
    juce::Image image (juce::Image::ARGB, 2 * 290, 2 * 100, true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        g.fillAll (juce::Colour (0xFF1A1A26));
        const struct { const char* left; const char* right; bool state; int x, y, w, h; } pills[] = {
            { "DYN", "STATIC", false, 10, 10, 129, 33 },
            { "M/S", "DUAL", true, 150, 10, 129, 33 },
            { "DYN", "STATIC", true, 10, 60, 129, 8 },
        };
        for (const auto& p : pills)
        {
            PillToggle pill (p.left, p.right);
            pill.setState (p.state);
            pill.setSize (p.w, p.h);
            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin (p.x, p.y);
            pill.paintEntireComponent (g, false);
        }
    }
    writePng (image, "pills.png");
}
