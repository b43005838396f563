/*
 * Checks the editor's look-and-feel by painting widgets into off-screen images and reading back
 * single pixels, and by calling its static helpers for palette, fonts, caption style, knob
 * geometry and value text directly. The small helpers at the top attach the look-and-feel to a
 * button, paint only its background, and test an image for full transparency. Most tests build a
 * table of cases and loop over it, with a trace message naming the failing case. Pixel probes sit
 * at coordinates whose expected colour follows from the stated geometry, such as a button's centre
 * or a point on the knob's arc radius. The last test asserts nothing: it paints a gallery of
 * controls at twice the size and writes it as a PNG for a person to inspect.
 */
#include "PaintHarness.h"
#include "editor/VarelleLookAndFeel.h"

#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

using namespace orvex::test;
using LnF = VarelleLookAndFeel;

namespace
{
// Opaque red and blue as ARGB words; they share no colour channel, so reading the red or blue of a
// pixel tells which of the two reached it.
constexpr juce::uint32 kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

// Knob sweep as the editor's sliders use it: -135 to +135 degrees.
constexpr float kStartAngle = -2.35619449f, kEndAngle = 2.35619449f;

// Attaches lnf to the button, so lnf must outlive every paint of b. Only the off colour is set;
// the on colour stays at the look-and-feel's default unless a test overrides it.
void setupButton (juce::TextButton& b, LnF& lnf, int w, int h, juce::uint32 colour)
{
    b.setLookAndFeel (&lnf);
    b.setSize (w, h);
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (colour));
}

// Paints the background alone, with no caption. It passes buttonOnColourId when the button is
// toggled on and buttonColourId otherwise, as juce::TextButton does itself; highlighted and down
// stand for hover and press.
juce::Image drawBackground (LnF& lnf, juce::TextButton& b, bool highlighted, bool down)
{
    return paintImage (b.getWidth(), b.getHeight(), [&] (juce::Graphics& g) {
        lnf.drawButtonBackground (g, b, b.findColour (b.getToggleState() ? juce::TextButton::buttonOnColourId
                                                                         : juce::TextButton::buttonColourId),
                                  highlighted, down);
    });
}

// Stops at the first pixel with non-zero alpha; an image with no pixels counts as fully
// transparent.
bool allTransparent (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

// Each named constant is compared with its exact ARGB word, so a palette edit fails here with the
// constant's name. kAccent, kGreen and kButtonOn share one value.
TEST (LookAndFeel, PaletteConstants)
{
    const struct { const char* name; juce::Colour colour; juce::uint32 argb; } palette[] = {
        { "kBgTop", LnF::kBgTop, 0xFF2A2A36 },           { "kBgMid", LnF::kBgMid, 0xFF222230 },
        { "kBg", LnF::kBg, 0xFF1A1A26 },                 { "kBgLight", LnF::kBgLight, 0xFF282834 },
        { "kAccent", LnF::kAccent, 0xFF00FF94 },         { "kAccentBright", LnF::kAccentBright, 0xFF66FFBA },
        { "kAccentDim", LnF::kAccentDim, 0xFF009960 },   { "kCyan", LnF::kCyan, 0xFF00F0FF },
        { "kPurple", LnF::kPurple, 0xFFC084FC },         { "kGreen", LnF::kGreen, 0xFF00FF94 },
        { "kAmber", LnF::kAmber, 0xFFFFB800 },           { "kKnobBody", LnF::kKnobBody, 0xFF2A2A2A },
        { "kKnobEdge", LnF::kKnobEdge, 0xFF3E3E3E },     { "kKnobShadow", LnF::kKnobShadow, 0xFF141414 },
        { "kTextWhite", LnF::kTextWhite, 0xFFCCCCCC },   { "kTextDim", LnF::kTextDim, 0xFF5A5A5A },
        { "kTextSecondary", LnF::kTextSecondary, 0xFFA6A6A6 }, { "kPanelBorder", LnF::kPanelBorder, 0xFF2A2A2A },
        { "kButtonOff", LnF::kButtonOff, 0xFF3A3A3A },   { "kButtonOn", LnF::kButtonOn, 0xFF00FF94 },
        { "kSelectBg", LnF::kSelectBg, 0xFF141414 },     { "kSelectBorder", LnF::kSelectBorder, 0xFF282828 },
    };
    for (const auto& c : palette)
        EXPECT_EQ (c.colour.getARGB(), c.argb) << c.name;
}

// A fresh instance must answer these ids without any component attached. Several expected words
// reuse palette values: the window background equals kBg and the rotary fill equals kAccent.
TEST (LookAndFeel, DefaultWidgetColours)
{
    LnF lnf;
    const struct { int id; juce::uint32 argb; } defaults[] = {
        { juce::ResizableWindow::backgroundColourId, 0xFF1A1A26 },
        { juce::TextEditor::backgroundColourId, 0xFF282834 },
        { juce::TextEditor::textColourId, 0xFFCCCCCC },
        { juce::TextEditor::outlineColourId, 0xFF2A2A2A },
        { juce::Label::textColourId, 0xFF5A5A5A },
        { juce::ComboBox::backgroundColourId, 0xFF1E1E1E },
        { juce::ComboBox::textColourId, 0xFFCCCCCC },
        { juce::ComboBox::outlineColourId, 0xFF2A2A2A },
        { juce::PopupMenu::backgroundColourId, 0xFF0E0E14 },
        { juce::PopupMenu::textColourId, 0xFFCCCCDD },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x2600FF94 },
        { juce::PopupMenu::highlightedTextColourId, 0xFFCCCCDD },
        { juce::PopupMenu::headerTextColourId, 0xFF00FF94 },
        { juce::Slider::textBoxTextColourId, 0xFFCCCCCC },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::TextButton::buttonColourId, 0x00000000 },
        { juce::TextButton::buttonOnColourId, 0x1AFFFFFF },
        { juce::TextButton::textColourOffId, 0x61FFFFFF },
        { juce::TextButton::textColourOnId, 0x8CFFFFFF },
        { juce::Slider::thumbColourId, 0xFF00FF94 },
        { juce::Slider::rotarySliderFillColourId, 0xFF00FF94 },
        { juce::Slider::rotarySliderOutlineColourId, 0xFF141414 },
        { juce::Slider::trackColourId, 0xFF00FF94 },
    };
    for (const auto& d : defaults)
        EXPECT_EQ (lnf.findColour (d.id).getARGB(), d.argb) << "colour id 0x" << juce::String::toHexString (d.id);
}

TEST (LookAndFeel, WindowFontIsTheInstalledDejaVuSans)
{
    // Installed by scripts/install-deps.sh; without it every machine would pick its own face.
    const auto regular = LnF::windowFont (12.0f), bold = LnF::windowFont (12.0f, true);
    // Name and style are read from the typeface the font resolves to. The bold request must come
    // back with style Bold and the regular one must not.
    EXPECT_EQ (regular.getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_EQ (bold.getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_EQ (bold.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_NE (regular.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_FLOAT_EQ (regular.getHeight(), 12.0f);
}

// Small square buttons with a visible colour become round lamps: ring, dark disc, glow, dot and
// halo. The lamp is dark 7 px above its centre (only the faint glow and halo), where a filled
// button shows its colour.
TEST (LookAndFeel, RoundButtonOnlyWhenSmallSquareAndVisible)
{
    LnF lnf;
    // The cases pin three thresholds: an alpha of at least 11, sides differing by less than 2, and
    // a width of at most 50 after the half-pixel inset. So 51 → 50 stays round and 52 → 51 does
    // not.
    const struct { int w, h; juce::uint32 colour; bool round; } cases[] = {
        { 20, 20, kRed, true },
        { 20, 20, 0x0BFF0000, true },   // alpha 11 is enough
        { 20, 20, 0x0AFF0000, false },  // alpha 10 is not: a translucent button
        { 21, 20, kRed, true },         // sides 20 and 19 differ by less than 2
        { 22, 20, kRed, false },
        { 51, 51, kRed, true },         // 50 wide after the half-pixel inset
        { 52, 52, kRed, false },
        { 60, 20, kRed, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h) + " 0x" + juce::String::toHexString ((juce::int64) c.colour));
        juce::TextButton b;
        setupButton (b, lnf, c.w, c.h, c.colour);
        const auto image = snapshot (b);
        // For a 20 × 20 button the centre probe is (9, 9) and the probe above it is (9, 2).
        const int cx = (c.w - 1) / 2, cy = (c.h - 1) / 2;
        const auto centre = image.getPixelAt (cx, cy), above = image.getPixelAt (cx, cy - 7);
        // Round cases need both probes: the centre shows that a lamp was drawn, and the probe
        // above shows that the button is not a flat fill.
        if (c.round)
        {
            EXPECT_EQ (centre.getAlpha(), 255);
            EXPECT_GT (centre.getRed(), 150);   // dot and halo in the base colour
            EXPECT_LT (centre.getRed(), 240);   // over the dark disc, never the flat colour
            EXPECT_LT (above.getRed(), 128);
        }
        else if (juce::Colour (c.colour).getAlpha() >= 201)
        {
            // A non-round button whose base alpha is 201 or more fills flat with its colour.
            // 0x0AFF0000 has alpha 10, so it falls through to the translucent branch.
            EXPECT_TRUE (near (centre, kRed));
            EXPECT_TRUE (near (above, kRed));
        }
        else
        {
            // Here the base colour does not reach the centre. The value matches the fill that
            // TranslucentButtonFillAndCorner expects for a button that is off.
            EXPECT_TRUE (near (centre, 0x0DFFFFFF));   // the faint white glass of a translucent button
        }
    }
}

TEST (LookAndFeel, RoundButtonUsesTheOnColourWhenOn)
{
    LnF lnf;
    juce::TextButton b;
    setupButton (b, lnf, 20, 20, kRed);
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (kBlue));
    b.setToggleState (true, juce::dontSendNotification);
    // With the toggle set, the blue on-colour replaces the red off colour in the lamp: the centre
    // must be mostly blue and carry almost no red.
    const auto centre = snapshot (b).getPixelAt (9, 9);
    EXPECT_GT (centre.getBlue(), 150);
    EXPECT_LT (centre.getRed(), 10);
}

TEST (LookAndFeel, GhostButtonDrawsOnlyItsStrokeColour)
{
    LnF lnf;
    juce::TextButton b;
    // With a fully transparent base and no strokeColour property, nothing is drawn at all, even
    // when hovered and pressed.
    setupButton (b, lnf, 60, 20, 0x00000000);

    EXPECT_TRUE (allTransparent (drawBackground (lnf, b, true, true)));

    // The stroke colour is stored in the component's properties as an int64 ARGB word, and the
    // look-and-feel picks it up from there.
    b.getProperties().set ("strokeColour", (juce::int64) kRed);
    const auto plain = drawBackground (lnf, b, false, false);
    // When idle, only the stroke is drawn. The centre stays empty, while the top-row pixel (30, 0)
    // has an alpha above 0x60 and matches red once its alpha is forced to full.
    EXPECT_EQ (plain.getPixelAt (30, 10).getAlpha(), 0);
    const auto edge = plain.getPixelAt (30, 0);
    EXPECT_GT (edge.getAlpha(), 0x60);
    EXPECT_TRUE (near (edge.withAlpha ((juce::uint8) 0xFF), kRed, 3));

    // Hover and press tint the inside with the stroke colour at rising alpha: 0x14 for hover, then
    // 0x26 when also pressed.
    EXPECT_TRUE (near (drawBackground (lnf, b, true, false).getPixelAt (30, 10), 0x14FF0000));
    EXPECT_TRUE (near (drawBackground (lnf, b, true, true).getPixelAt (30, 10), 0x26FF0000));
}

TEST (LookAndFeel, TranslucentButtonFillAndCorner)
{
    LnF lnf;
    // The base 0x80202020 has alpha 128, below the 201 that makes a button opaque, so every case
    // draws glass. Only an on-colour with alpha of at least 31 tints it; the accent case expects
    // that accent at alpha 0x1F.
    const struct { juce::uint32 onColour; bool on; juce::uint32 fill; } cases[] = {
        { 0xFF00FF94, true, 0x1F00FF94 },   // a real accent tints the glass
        { 0x1AFFFFFF, true, 0x14FFFFFF },   // the default on-colour does not
        { 0x1E00FF94, true, 0x14FFFFFF },   // nor an on-colour fainter than alpha 31
        { 0xFF00FF94, false, 0x0DFFFFFF },
    };
    for (const auto& c : cases)
    {
        juce::TextButton b;
        setupButton (b, lnf, 60, 20, 0x80202020);
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (c.onColour));
        b.setToggleState (c.on, juce::dontSendNotification);
        EXPECT_TRUE (near (drawBackground (lnf, b, false, false).getPixelAt (30, 10), c.fill))
            << "on colour 0x" << juce::String::toHexString ((juce::int64) c.onColour) << " on " << c.on;
    }

    // Corner 6 covers the pixel at (2, 2); a pill's corner of half the height does not.
    juce::TextButton b;
    setupButton (b, lnf, 60, 20, 0x80202020);
    // The default corner of 6 on a 60 × 20 button reaches pixel (2, 2). With roundedPill the
    // radius becomes half the height, 10, and that pixel falls outside the curve.
    EXPECT_GT (drawBackground (lnf, b, false, false).getPixelAt (2, 2).getAlpha(), 0);
    b.getProperties().set ("roundedPill", true);
    EXPECT_EQ (drawBackground (lnf, b, false, false).getPixelAt (2, 2).getAlpha(), 0);
}

TEST (LookAndFeel, DarkOpaqueButtonGetsAnAccentEdge)
{
    LnF lnf;
    // 0xFF3A3A3A: largest channel 58, below 0.3 x 255; 0xFF808080 is not.
    for (auto [colour, outlined] : { std::pair { 0xFF3A3A3Au, true }, std::pair { 0xFF808080u, false } })
    {
        juce::TextButton b;
        setupButton (b, lnf, 60, 20, colour);
        // In both cases the centre shows the flat base colour. Only the top-row pixel (30, 0)
        // differs: it takes the accent's green on the dark button and stays neutral, red equal to
        // green, on the lighter one.
        const auto image = drawBackground (lnf, b, false, false);
        EXPECT_TRUE (near (image.getPixelAt (30, 10), colour));
        const auto edge = image.getPixelAt (30, 0);
        if (outlined)
            EXPECT_GT (edge.getGreen(), edge.getRed() + 20);
        else
            EXPECT_NEAR (edge.getGreen(), edge.getRed(), 1);
    }
}

TEST (LookAndFeel, ButtonCaptionHeightAndWeight)
{
    // The caption height is 0.42 × the button height, held between 9 and 11. It is bold up to a
    // height of 22: 15 × 0.42 = 6.3 is raised to 9, and 30 × 0.42 = 12.6 is cut to 11. With
    // fontSize 14, the 20-high button still comes out bold.
    const struct { int height; double fontSize; float expected; bool bold; } cases[] = {
        { 22, 0, 9.24f, true },   // 0.42 x 22
        { 30, 0, 11.0f, false },  // capped at 11
        { 23, 0, 9.66f, false },  // taller than 22: regular
        { 15, 0, 9.0f, true },    // never below 9
        { 20, 14, 14.0f, true },  // "fontSize" wins
    };
    for (const auto& c : cases)
    {
        juce::TextButton b;
        b.setSize (40, c.height);
        if (c.fontSize > 0)
            b.getProperties().set ("fontSize", c.fontSize);
        // Called statically on a button that has no look-and-feel attached.
        const auto style = LnF::buttonCaptionStyle (b);
        EXPECT_NEAR (style.height, c.expected, 1e-4) << "height " << c.height;
        EXPECT_EQ (style.bold, c.bold) << "height " << c.height;
    }
}

// The most opaque pixel of a big caption lies inside a glyph stem and shows the text colour.
TEST (LookAndFeel, ButtonCaptionColour)
{
    LnF lnf;
    // Off text is kRed and on text is kBlue, set below. Hover changes the text only over a ghost
    // base or a dark base, to white at alpha 0xB2 or 0xCC.
    const struct { juce::uint32 base; bool on, highlighted; juce::uint32 expected; } cases[] = {
        { 0x00000000, false, false, kRed },
        { 0x00000000, true, false, kBlue },
        { 0x00000000, false, true, 0xB2FFFFFF },   // hover over a ghost button
        { 0xFF202020, false, true, 0xCCFFFFFF },   // hover over a dark button
        { 0xFFE0E0E0, false, true, kRed },         // a bright button keeps its text colour
        { 0x00000000, true, true, kBlue },         // on: the on-colour, hovered or not
    };
    for (const auto& c : cases)
    {
        juce::TextButton b ("MW");
        setupButton (b, lnf, 60, 22, c.base);
        b.getProperties().set ("fontSize", 20.0);
        b.setColour (juce::TextButton::textColourOffId, juce::Colour (kRed));
        b.setColour (juce::TextButton::textColourOnId, juce::Colour (kBlue));
        b.setToggleState (c.on, juce::dontSendNotification);
        const auto image = paintImage (60, 22, [&] (juce::Graphics& g) { lnf.drawButtonText (g, b, c.highlighted, false); });
        // A default juce::Colour is transparent black, so the first pixel with any alpha replaces
        // it. The scan keeps the first pixel that has the highest alpha found.
        juce::Colour strongest;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 60; ++x)
                if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt (x, y);
        EXPECT_TRUE (near (strongest, c.expected, 3)) << "base 0x" << juce::String::toHexString ((juce::int64) c.base)
                                                      << " on " << c.on << " highlighted " << c.highlighted;
    }
}

TEST (LookAndFeel, ComboBoxDrawingFontAndCaptionPlace)
{
    LnF lnf;
    juce::ComboBox box;
    box.setLookAndFeel (&lnf);
    box.setBounds (0, 0, 100, 24);

    // The box is 100 × 24: (50, 12) is the centre fill, (50, 0) is the top outline, and (0, 0)
    // lies outside the rounded corner.
    auto image = snapshot (box);
    EXPECT_TRUE (near (image.getPixelAt (50, 12), 0xFF1E1E1E));
    EXPECT_TRUE (near (image.getPixelAt (50, 0), 0xFF2A2A2A));   // outline in kPanelBorder
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);           // corner 6
    // The down triangle (84, 9), (90, 9), (87, 15) in kTextWhite at alpha 0xB2.
    EXPECT_TRUE (near (image.getPixelAt (86, 10), 0xFF989898, 3));
    // kTextWhite's 0xCC over the fill 0x1E at alpha 0xB2 (0.698) gives 30 + 0.698 × 174 ≈ 151, the
    // 0x98 expected inside the triangle. The pixel (80, 10) lies left of the triangle and shows
    // plain fill.
    EXPECT_TRUE (near (image.getPixelAt (80, 10), 0xFF1E1E1E));

    // With a transparent outline colour, the top row shows the fill, so the outline follows
    // outlineColourId rather than a fixed colour.
    box.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    EXPECT_TRUE (near (snapshot (box).getPixelAt (50, 0), 0xFF1E1E1E));

    // The caption is the box's first child. Its bounds leave 8 px on the left and end at x 84 (8 +
    // 76), where the arrow begins.
    auto* caption = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (caption, nullptr);
    EXPECT_EQ (caption->getBounds(), juce::Rectangle<int> (8, 1, 76, 22));
    EXPECT_EQ (caption->getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_NEAR (caption->getFont().getHeight(), 11.04f, 1e-4);

    // The expected heights fit 0.46 × the box height held within 10 to 12: 24 × 0.46 = 11.04,
    // while 20 × 0.46 = 9.2 is raised to 10 and 30 × 0.46 = 13.8 is cut to 12.
    for (auto [height, font] : { std::pair { 20, 10.0f }, std::pair { 24, 11.04f }, std::pair { 30, 12.0f } })
    {
        box.setSize (100, height);
        EXPECT_NEAR (lnf.getComboBoxFont (box).getHeight(), font, 1e-4) << "box height " << height;
    }
}

TEST (LookAndFeel, LabelKeepsItsOwnFont)
{
    LnF lnf;
    juce::Label label;
    label.setFont (LnF::windowFont (17.0f, true));
    // getLabelFont hands back the label's own bold 17 font instead of a look-and-feel default.
    EXPECT_EQ (lnf.getLabelFont (label), label.getFont());
}

TEST (LookAndFeel, LinearSliderTrackBarAndThumb)
{
    LnF lnf;
    constexpr juce::uint32 kTrack = 0xFF111118;
    // barOf gives the colour an opaque bar pixel should have: the track colour with the thumb
    // colour laid over it at alpha 0x40.
    const auto barOf = [] (juce::uint32 argb) {   // the colour at alpha 0x40 over the track
        return juce::Colour (kTrack).overlaidWith (juce::Colour (argb).withAlpha ((juce::uint8) 0x40)).getARGB();
    };
    // A plain bar at 100 covers pixel 50 and leaves 150 to the track. A centred bar at 150 covers
    // 125 and leaves 50. A centred bar at 50 covers 75 and leaves 125.
    const struct { float pos; bool centre; juce::uint32 thumb; int barX, trackX; } cases[] = {
        { 100.0f, false, kBlue, 50, 150 },   // bar from x + 2 to the position
        { 150.0f, true, kBlue, 125, 50 },    // centred bar: from the middle (100) to the position
        { 50.0f, true, kBlue, 75, 125 },
        { 100.0f, false, 0x00000000, 50, 150 },   // no thumb colour: kAccent
    };
    for (const auto& c : cases)
    {
        juce::Slider s (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        s.setColour (juce::Slider::thumbColourId, juce::Colour (c.thumb));
        s.getProperties().set ("centerArc", c.centre);
        // The minimum and maximum positions 0 and 200 match the drawn width, so pos is directly
        // the pixel x of the value.
        const auto image = paintImage (200, 20, [&] (juce::Graphics& g) {
            lnf.drawLinearSlider (g, 0, 0, 200, 20, c.pos, 0.0f, 200.0f, juce::Slider::LinearHorizontal, s);
        });
        const auto bar = barOf (c.thumb == 0 ? 0xFF00FF94 : c.thumb);
        SCOPED_TRACE ("position " + juce::String (c.pos) + (c.centre ? " centred" : ""));
        EXPECT_TRUE (near (image.getPixelAt (c.barX, 10), bar));
        EXPECT_TRUE (near (image.getPixelAt (c.trackX, 10), kTrack));
        EXPECT_EQ (image.getPixelAt (c.barX, 1).getAlpha(), 0);   // the track is 14 high around y 10
        // The thumb's body: a grey between 0xFF3A3A3A and 0xFF242424 at its centre.
        const auto thumb = image.getPixelAt ((int) c.pos, 10);
        // The thumb body is a neutral grey, red equal to green, between 0x24 and 0x3A, with a
        // margin of 2 for blending.
        EXPECT_GT (thumb.getRed(), 0x24 - 2);
        EXPECT_LT (thumb.getRed(), 0x3A + 2);
        EXPECT_EQ (thumb.getRed(), thumb.getGreen());
    }
}

TEST (LookAndFeel, KnobGeometryStrokeAndTextSwitches)
{
    // In the table, D is the box side minus 4, never below 0 (3 → 0). The strokes grow from 1.5
    // and 2.0 to 3.0 and 3.5 once D exceeds 48, and the text height rises from 8 to 10 once D
    // exceeds 40.
    const struct { int box; float d, track, value, text; } cases[] = {
        { 52, 48, 1.5f, 2.0f, 10 },
        { 53, 49, 3.0f, 3.5f, 10 },
        { 44, 40, 1.5f, 2.0f, 8 },
        { 45, 41, 1.5f, 2.0f, 10 },
        { 3, 0, 1.5f, 2.0f, 8 },
    };
    for (const auto& c : cases)
    {
        const auto k = LnF::knobGeometry (0, 0, c.box, c.box);
        EXPECT_FLOAT_EQ (k.diameter, c.d) << c.box;
        EXPECT_FLOAT_EQ (k.trackStroke, c.track) << c.box;
        EXPECT_FLOAT_EQ (k.valueStroke, c.value) << c.box;
        EXPECT_FLOAT_EQ (k.textHeight, c.text) << c.box;
    }

    // A box of 80 x 60 at (10, 20): D = 56, centre (50, 50), R = 26.88, r = 18.816.
    const auto k = LnF::knobGeometry (10, 20, 80, 60);
    // D = min(80, 60) − 4 = 56 and the centre is the box centre (10 + 40, 20 + 30). R = 0.48 × 56
    // = 26.88 and r = 0.7 × 26.88 = 18.816.
    EXPECT_FLOAT_EQ (k.diameter, 56.0f);
    EXPECT_FLOAT_EQ (k.centreX, 50.0f);
    EXPECT_FLOAT_EQ (k.centreY, 50.0f);
    EXPECT_NEAR (k.arcRadius, 26.88f, 1e-4);
    EXPECT_NEAR (k.knobRadius, 18.816f, 1e-4);
}

TEST (LookAndFeel, KnobValueText)
{
    // A centred knob shows its distance from the middle as a share of the half range: (0.5 − 0.46)
    // / 0.5 = 8 % gives 8L, while 1 % at 0.505 still reads C. Plain knobs over 0..1 or −1..1 show
    // value × 100; wider ranges show the value itself, cut rather than rounded (250.9 → 250).
    const struct { double min, max, value; bool centre; const char* text; } cases[] = {
        { 0, 1, 0.5, true, "C" },
        { 0, 1, 0.505, true, "C" },
        { 0, 1, 0.25, true, "50L" },
        { 0, 1, 0.75, true, "50R" },
        { 0, 1, 0.0, true, "100L" },
        { 20, 500, 250, false, "250" },
        { 20, 500, 250.9, false, "250" },
        { 0, 24, 3.5, false, "3.5" },
        { 0, 1, 0.7, false, "70" },
        { -1, 1, -0.5, false, "-50" },
        // Values that scale to a hair below a whole number still show that number.
        { 0, 1, 0.29, false, "29" },
        { 0, 1, (double) 0.7f, false, "70" },
        { 0, 1, 0.46, true, "8L" },
        { 0, 1, (double) 0.53f, true, "6R" },
    };
    for (const auto& c : cases)
    {
        juce::Slider s;
        s.setRange (c.min, c.max);
        s.setValue (c.value, juce::dontSendNotification);
        s.getProperties().set ("centerArc", c.centre);
        EXPECT_EQ (LnF::knobValueText (s), juce::String (c.text)) << c.value << " over " << c.min << " to " << c.max;
    }

    juce::Slider s;
    s.setRange (0, 1);
    s.setValue (0.25, juce::dontSendNotification);
    s.getProperties().set ("centerArc", true);
    // A textFromValueFunction takes over the text entirely, even on a centred knob.
    s.textFromValueFunction = [] (double v) { return juce::String (v, 2) + " dB"; };
    EXPECT_EQ (LnF::knobValueText (s), "0.25 dB");
}

// Samples the middle of the value arc's stroke at fractions of the sweep of a 100 x 100 knob
// (D = 96, centre (50, 50), R = 46.08): the arc there is the thumb colour at alpha 0x99 over the
// faint track; without it only the track (white at alpha 0x0F) shows.
TEST (LookAndFeel, KnobValueArcSpans)
{
    LnF lnf;
    enum Mode { plain, centre, reverse };
    // Plain arcs light from the start of the sweep to the value, centred arcs between the middle
    // and the value, and reverse arcs from the value to the end. So a reverse knob at 0 lights
    // everything and at 1 lights nothing.
    const struct { Mode mode; float p; juce::uint32 thumb; std::vector<std::pair<float, bool>> samples; } cases[] = {
        { plain, 0.75f, kBlue, { { 0.05f, true }, { 0.5f, true }, { 0.9f, false } } },
        { plain, 0.0f, kBlue, { { 0.25f, false }, { 0.5f, false } } },
        { plain, 1.0f, 0x00000000, { { 0.5f, true }, { 0.95f, true } } },   // kAccent without a thumb colour
        { centre, 0.5f, kBlue, { { 0.35f, false }, { 0.65f, false } } },
        { centre, 0.25f, kBlue, { { 0.35f, true }, { 0.45f, true }, { 0.15f, false }, { 0.65f, false } } },
        { centre, 0.75f, kBlue, { { 0.65f, true }, { 0.35f, false }, { 0.85f, false } } },
        { reverse, 1.0f, kBlue, { { 0.05f, false }, { 0.5f, false }, { 0.95f, false } } },
        { reverse, 0.0f, kBlue, { { 0.05f, true }, { 0.5f, true }, { 0.95f, true } } },
        { reverse, 0.5f, kBlue, { { 0.25f, false }, { 0.75f, true } } },
    };
    for (const auto& c : cases)
    {
        juce::Slider s;
        s.setColour (juce::Slider::thumbColourId, juce::Colour (c.thumb));
        s.getProperties().set ("centerArc", c.mode == centre);
        s.getProperties().set ("reverseArc", c.mode == reverse);
        const auto image = paintImage (100, 100, [&] (juce::Graphics& g) {
            lnf.drawRotarySlider (g, 0, 0, 100, 100, c.p, kStartAngle, kEndAngle, s);
        });
        const auto arcColour = juce::Colour (c.thumb == 0 ? 0xFF00FF94 : c.thumb);
        for (auto [fraction, lit] : c.samples)
        {
            // Fraction f maps to angle t, measured clockwise from twelve o'clock, and to the pixel
            // at radius 46.08 from (50, 50). f = 0.5 gives t = 0 and pixel (50, 3); f = 0.05 gives
            // t ≈ −2.121 and pixel (10, 74).
            const float t = kStartAngle + fraction * (kEndAngle - kStartAngle);
            const auto px = image.getPixelAt ((int) (50.0f + 46.08f * std::sin (t)), (int) (50.0f - 46.08f * std::cos (t)));
            SCOPED_TRACE ("mode " + juce::String ((int) c.mode) + " p " + juce::String (c.p) + " at " + juce::String (fraction));
            if (lit)
            {
                // A lit sample must be mostly opaque and, with its alpha forced to full, lie
                // within a tolerance of 30 of the arc colour, which leaves room for the faint
                // track under it.
                EXPECT_GT (px.getAlpha(), 0x80);
                EXPECT_TRUE (near (px.withAlpha ((juce::uint8) 0xFF), arcColour.getARGB(), 30));
            }
            else
            {
                EXPECT_LT (px.getAlpha(), 0x20);
            }
        }
    }
}

// The middle tick of a centred knob lights up (alpha 0xB2, else 0x59) while the knob sits within
// 0.02 of the middle. At (50, 6) of a 100 x 100 knob only that tick (radius R + 2 down to R - 3,
// 1.5 wide) covers the pixel, so its alpha doubles when it lights up.
TEST (LookAndFeel, CentreKnobTicks)
{
    LnF lnf;
    juce::Slider s;
    s.getProperties().set ("centerArc", true);
    const auto tickAlpha = [&] (juce::Slider& knob, float p) {
        return paintImage (100, 100, [&] (juce::Graphics& g) {
                   lnf.drawRotarySlider (g, 0, 0, 100, 100, p, kStartAngle, kEndAngle, knob);
               }).getPixelAt (50, 6).getAlpha();
    };
    // 0.53 lies 0.03 from the middle, outside the 0.02 window, so it draws the dim tick. 0.515
    // lies inside and must match the lit one.
    const int lit = tickAlpha (s, 0.5f), dim = tickAlpha (s, 0.53f);
    EXPECT_GT (lit, 100);
    EXPECT_NEAR ((double) lit / dim, (double) 0xB2 / 0x59, 0.1);
    EXPECT_NEAR (tickAlpha (s, 0.515f), lit, 2);

    juce::Slider plainKnob;
    // A knob without centerArc draws no tick at (50, 6) at all.
    EXPECT_EQ (tickAlpha (plainKnob, 0.5f), 0);
}

// Across the top of a full knob the value arc covers its stroke width: about 2 px at D = 48 and
// 3.5 px at D = 49. Summing the blue of one pixel column measures it.
TEST (LookAndFeel, KnobArcIsThickAboveDiameter48)
{
    LnF lnf;
    juce::Slider s;
    s.setColour (juce::Slider::thumbColourId, juce::Colour (kBlue));
    // coverage sums blue × alpha over rows 0..7 of the centre column x = 26, where the arc crosses
    // the top. Dividing by 0.6, the arc's alpha 0x99 / 255, turns the sum into a width in pixels.
    const auto coverage = [&] (int box) {
        const auto image = paintImage (box, box, [&] (juce::Graphics& g) {
            lnf.drawRotarySlider (g, 0, 0, box, box, 1.0f, kStartAngle, kEndAngle, s);
        });
        double sum = 0;
        for (int y = 0; y < 8; ++y)
        {
            const auto px = image.getPixelAt (26, y);
            sum += px.getBlue() / 255.0 * px.getAlpha() / 255.0;
        }
        return sum / 0.6;   // the arc's alpha 0x99
    };
    // Boxes 52 and 53 give D = 48 and 49, one on each side of the stroke threshold. At full value
    // the arc reaches the top column.
    EXPECT_NEAR (coverage (52), 2.0, 0.35);
    EXPECT_NEAR (coverage (53), 3.5, 0.35);
}

TEST (LookAndFeel, TinyAndEmptyControlsDrawWithoutFault)
{
    LnF lnf;
    juce::Slider s;
    juce::TextButton b ("X");
    // These sizes include boxes where side − 4 is zero or negative. The image is at least 1 × 1
    // because size 0 gives no canvas. The test passes as long as drawing finishes.
    for (int size : { 0, 1, 3, 4, 5, 8 })
    {
        auto image = paintImage (juce::jmax (size, 1), juce::jmax (size, 1), [&] (juce::Graphics& g) {
            lnf.drawRotarySlider (g, 0, 0, size, size, 0.3f, kStartAngle, kEndAngle, s);
            lnf.drawLinearSlider (g, 0, 0, size, size, 0.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, s);
            // setupButton runs inside the paint callback, so the one button is resized to each
            // size before its background and caption are drawn.
            setupButton (b, lnf, size, size, kRed);
            lnf.drawButtonBackground (g, b, juce::Colour (kRed), false, false);
            lnf.drawButtonText (g, b, true, true);
        });
        EXPECT_EQ (image.getWidth(), juce::jmax (size, 1));
    }
}

// Knobs, buttons, a combo box and a linear slider as the window draws them, for a person to look
// at (build/tests/snapshots/widgets.png, at twice the size).
TEST (LookAndFeel, WritesSnapshot)
{
    LnF lnf;
    // The image is 1040 × 460 under a 2× transform, so all positions below are in 520 × 230 units.
    juce::Image image (juce::Image::ARGB, 2 * 520, 2 * 230, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (2.0f));
    g.fillAll (LnF::kBg);

    // place paints a component at (x, y) into the shared graphics; the saved state undoes the
    // origin shift when it returns.
    const auto place = [&g] (juce::Component& c, int x, int y) {
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (x, y);
        c.paintEntireComponent (g, false);
    };

    const struct { double min, max, value; const char* property; juce::uint32 thumb; int size; } knobs[] = {
        { 0, 1, 0.7, "", 0, 60 },
        { 0, 1, 0.25, "centerArc", 0, 60 },
        { 0, 1, 0.5, "centerArc", 0, 60 },
        { 20, 500, 250, "reverseArc", 0, 60 },
        { 0, 24, 3.5, "", 0xFF00F0FF, 52 },
        { 0, 1, 0.75, "centerArc", 0xFFC084FC, 40 },
        { 0, 1, 1.0, "", 0xFFFFB800, 44 },
    };
    // Knobs run left to right with 10 px gaps, at 10, 80, 150, 220, 290, 352 and 402. The last, 44
    // px wide, ends at 446, inside the 520 width.
    int x = 10;
    for (const auto& k : knobs)
    {
        juce::Slider s (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        s.setLookAndFeel (&lnf);
        s.setRange (k.min, k.max);
        s.setValue (k.value, juce::dontSendNotification);
        // An empty property string gives neither arc property, and a thumb of 0 keeps the default
        // thumb colour.
        if (*k.property != 0)
            s.getProperties().set (k.property, true);
        if (k.thumb != 0)
            s.setColour (juce::Slider::thumbColourId, juce::Colour (k.thumb));
        s.setSize (k.size, k.size);
        place (s, x, 10);
        // Each control detaches lnf before it goes out of scope.
        s.setLookAndFeel (nullptr);
        x += k.size + 10;
    }

    const auto button = [&] (const char* text, int bx, int by, int w, int h, juce::uint32 colour, bool on,
                             const char* property, juce::var value) {
        juce::TextButton b (text);
        setupButton (b, lnf, w, h, colour);
        b.setClickingTogglesState (true);
        b.setToggleState (on, juce::dontSendNotification);
        if (*property != 0)
            b.getProperties().set (property, value);
        place (b, bx, by);
        b.setLookAndFeel (nullptr);
    };
    button ("", 10, 90, 20, 20, 0xFF00FF94, false, "", {});
    button ("", 40, 90, 20, 20, 0xFF00FF94, true, "", {});
    button ("SAVE", 70, 90, 46, 21, 0x00000000, false, "strokeColour", (juce::int64) 0xFF00FF94);
    button ("ZONE FX", 126, 90, 70, 22, 0xFF0E0E0E, true, "roundedPill", true);
    button ("L>R", 206, 90, 44, 22, 0x80202020, true, "roundedPill", true);
    button ("STUDIO", 260, 90, 60, 22, 0x262288DD, false, "", {});
    button ("OPAQUE", 330, 90, 70, 22, 0xFF808080, false, "", {});
    // A 30-high dark button shows the regular caption capped at 11, plus the accent edge of a dark
    // opaque base.
    button ("Tall caption", 410, 85, 100, 30, 0xFF3A3A3A, false, "", {});

    juce::ComboBox box;
    box.setLookAndFeel (&lnf);
    box.addItem ("Factory: Wide Open", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    box.setSize (160, 24);
    place (box, 10, 130);
    box.setLookAndFeel (nullptr);

    // The plain slider at 120 draws its bar from the left edge; the centred one at 60 runs left
    // from the middle at 100.
    for (auto [pos, centre, y] : { std::tuple { 120.0f, false, 170 }, std::tuple { 60.0f, true, 195 } })
    {
        juce::Slider s (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        s.setLookAndFeel (&lnf);
        s.getProperties().set ("centerArc", centre);
        juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (10, y);
        // The slider is drawn through drawLinearSlider directly rather than painted as a
        // component, so its own size plays no part.
        lnf.drawLinearSlider (g, 0, 0, 200, 20, pos, 0.0f, 200.0f, juce::Slider::LinearHorizontal, s);
        s.setLookAndFeel (nullptr);
    }

    writePng (image, "widgets.png");
}
