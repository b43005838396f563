// The note display's geometry and what its painters draw, from frames built by hand.

#include "EditorLayout.h"
#include "EditorSnapshot.h"
#include "LiveReadouts.h"
#include "NoteDisplay.h"
#include "PaintHarness.h"
#include "PianoStrip.h"
#include "VarelleEditor.h"
#include "VarelleProcessor.h"

#include <gtest/gtest.h>

using namespace orvex::test;
using Layout = EditorLayout;
using Rect = juce::Rectangle<int>;

namespace
{
/** A frame with these notes sounding (confidence 1) and the default split notes 52 / 62 / 76. */
DisplayState::Frame frameWith (std::initializer_list<int> notes)
{
    DisplayState::Frame f;
    for (int n : notes)
    {
        f.notes[(size_t) (n - 21)] = { n, 1.0f, true };
        ++f.activeCount;
    }
    return f;
}

/** Which zone colour a pixel shows clearly: 0 cyan, 1 purple, 2 green, -1 none of them. */
int zoneColourOf (juce::Colour c)
{
    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    if (r < 100 && g > 150 && b > 180)
        return 0;
    if (r > 110 && b > 170 && g + 30 < r)
        return 1;
    if (r < 100 && g > 170 && b < 170)
        return 2;
    return -1;
}

bool orange (juce::Colour c) { return c.getRed() > 120 && c.getRed() > c.getGreen() + 40 && c.getGreen() > c.getBlue() + 10; }
} // namespace

//==============================================================================
TEST (NoteDisplayLayout, DefaultViewAndSplitTags)
{
    // C2 .. B7 over the lane 84 .. 436, 42 white keys.
    const auto keys = Layout::pianoStripKeys (36, 72);
    const auto whites = std::count_if (keys.begin(), keys.end(), [] (const Layout::StripKey& k) { return ! k.black; });
    EXPECT_EQ (whites, 42);
    EXPECT_EQ (keys.size(), 72u);
    EXPECT_EQ (keys.front().note, 107);   // B7 on top
    EXPECT_FLOAT_EQ (keys.front().y, 84.0f);
    EXPECT_EQ (keys[41].note, 36);        // C2 at the bottom
    EXPECT_NEAR (keys[41].y + keys[41].height, 436.0f, 1e-3);

    EXPECT_EQ (Layout::midiToY (107, 36, 72, 84, 436), 88);
    EXPECT_EQ (Layout::midiToY (36, 36, 72, 84, 436), 431);
    EXPECT_EQ (Layout::midiToY (37, 36, 72, 84, 436), 427);

    // The default split notes 52 / 62 / 76: lines at y 356, 306 and 239, tags 10 above them.
    const struct { int note, y; } lines[] = { { 52, 356 }, { 62, 306 }, { 76, 239 } };
    for (const auto& line : lines)
    {
        EXPECT_EQ (Layout::midiToY (line.note, 36, 72, 84, 436), line.y) << line.note;
        EXPECT_EQ (Layout::splitTag (line.y), Rect (840, line.y - 10, 80, 20)) << line.note;
    }
    // A line far below or above the view: the tag stays on the lane.
    EXPECT_EQ (Layout::splitTag (Layout::midiToY (21, 36, 72, 84, 436)), Rect (840, 416, 80, 20));
    EXPECT_EQ (Layout::splitTag (20), Rect (840, 84, 80, 20));
}

TEST (NoteDisplayLayout, BlackKeysSitBetweenTheirNeighbours)
{
    const auto keys = Layout::pianoStripKeys (36, 72);
    const float wh = 352.0f / 42.0f;
    auto key = [&keys] (int note) { return *std::find_if (keys.begin(), keys.end(), [note] (const auto& k) { return k.note == note; }); };

    // C#4: between the centres of D4 and C4, 0.6 of a white key high.
    const auto cs4 = key (61), c4 = key (60), d4 = key (62);
    EXPECT_TRUE (cs4.black);
    EXPECT_NEAR (cs4.height, 0.6f * wh, 1e-4);
    EXPECT_NEAR (cs4.y + 0.3f * wh, (c4.y + d4.y) / 2.0f + wh / 2.0f, 1e-3);

    // The 88-key view starts on A0; A#0's lower neighbour is shown, B0 above too.
    const auto all = Layout::pianoStripKeys (21, 88);
    EXPECT_EQ (std::count_if (all.begin(), all.end(), [] (const auto& k) { return ! k.black; }), 52);
    EXPECT_EQ (all.size(), 88u);
}

TEST (NoteDisplayLayout, LivePanOfTheDots)
{
    // Splits 52 / 62 / 76, master pan 0.5.
    const struct { int note; float hardness; bool panOn; float masterPan; int x; } cases[] = {
        { 60, 0.0f, true, 0.5f, 229 },    // between low and split: left, 0.28 of 860
        { 76, 0.0f, true, 0.5f, 771 },    // the high note: the full 301 right
        { 40, 0.0f, true, 0.5f, 470 },    // at or below the low note: centred
        { 52, 0.0f, true, 0.5f, 470 },
        { 53, 0.0f, true, 0.5f, 439 },
        { 62, 0.0f, true, 0.5f, 169 },    // the split note: the full 301 left
        { 63, 0.0f, true, 0.5f, 491 },    // just above the split: starts right
        { 100, 0.0f, true, 0.5f, 771 },   // above the high note: stays at the full excursion
        { 53, 1.0f, true, 0.5f, 169 },    // hardness 1: every note above the low note at +-301
        { 63, 1.0f, true, 0.5f, 771 },
        { 40, 1.0f, true, 0.5f, 470 },
        { 60, 0.5f, true, 0.5f, 199 },    // halfway to the full excursion
        { 60, 0.0f, false, 0.5f, 470 },   // stereo image off: on the master pan line
        { 76, 0.0f, false, 0.25f, 235 },
        { 76, 0.0f, true, 0.25f, 536 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Layout::noteX (c.note, 52, 62, 76, c.hardness, c.masterPan, c.panOn), c.x)
            << "note " << c.note << ", hardness " << c.hardness << ", pan " << c.panOn << ", master " << c.masterPan;

    // High note at or below the split: notes above the split take the full right excursion.
    EXPECT_EQ (Layout::noteX (70, 52, 62, 62, 0.0f, 0.5f, true), 771);

    // Colours: the low note is cyan, the next purple, the one after the split green.
    EXPECT_EQ (Layout::noteColourZone (52, 52, 62), 0);
    EXPECT_EQ (Layout::noteColourZone (53, 52, 62), 1);
    EXPECT_EQ (Layout::noteColourZone (62, 52, 62), 1);
    EXPECT_EQ (Layout::noteColourZone (63, 52, 62), 2);
}

TEST (NoteDisplayLayout, DraggedSplitNotesKeepTheirDistance)
{
    // Splits 40 / 52 / 76, octave offset 0 unless given.
    const struct { int tag, note, offset, result; } cases[] = {
        { 1, 41, 0, 42 },    // SPLIT stops 2 above LOW
        { 1, 90, 0, 74 },    // and 2 below HIGH
        { 1, 60, 0, 60 },
        { 0, 60, 0, 50 },    // LOW stops 2 below SPLIT
        { 0, 10, 0, 21 },    // and at the lowest key
        { 0, 10, -12, 21 },  // the offset's lowest key (9) is below the piano: 21
        { 2, 53, 0, 54 },    // HIGH stops 2 above SPLIT
        { 2, 120, 0, 108 },  // and at the highest key
        { 2, 100, -12, 96 }, // the offset's highest key
    };
    for (const auto& c : cases)
        EXPECT_EQ (Layout::draggedSplitNote (c.tag, c.note, 40, 52, 76, c.offset), c.result)
            << "tag " << c.tag << " to " << c.note << ", offset " << c.offset;
}

TEST (NoteDisplayLayout, NearestNoteToAHeight)
{
    // Default view: C4 at 314, C#4 at 310, D4 at 306.
    EXPECT_EQ (Layout::nearestNote (314, 0, false, 36, 72), 60);
    EXPECT_EQ (Layout::nearestNote (310, 0, false, 36, 72), 61);
    EXPECT_EQ (Layout::nearestNote (310, 0, true, 36, 72), 60);   // white keys only: the lower one wins the tie
    EXPECT_EQ (Layout::nearestNote (0, 0, false, 36, 72), 107);    // B7 and everything above share the top: the lowest
    EXPECT_EQ (Layout::nearestNote (440, 0, false, 36, 72), 35);    // below the view: a key height per white key
    EXPECT_EQ (Layout::nearestNote (500, 0, false, 36, 72), 22);    // A#0 at 502 and B0 at 498: the lower wins
    EXPECT_EQ (Layout::nearestNote (2000, 0, false, 36, 72), 21);   // the piano's lowest key
    EXPECT_EQ (Layout::nearestNote (2000, -24, false, 36, 72), -3); // the octave offset's lowest key
}

TEST (NoteDisplayLayout, NoteNamesOfAnyNote)
{
    // The pitch class indexes the name table whatever the note: an octave offset of -24 names
    // keys down to -3, and a slot without a note holds -1.
    const struct { int note; const char* name; } cases[] = {
        { 60, "C4" }, { 21, "A0" }, { 108, "C8" }, { 0, "C-1" }, { 11, "B-1" },
        { -1, "B-2" }, { -3, "A-2" }, { -12, "C-2" }, { -13, "B-3" }, { 84, "C6" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Layout::noteName (c.note), c.name) << c.note;
    EXPECT_EQ (Layout::pitchName (-1), "B");
    EXPECT_EQ (LiveReadouts::keyText (9, 1), "A Minor");
    EXPECT_EQ (LiveReadouts::keyText (1, 0), "C# Major");
    EXPECT_EQ (LiveReadouts::keyText (-1, 0), "");
    EXPECT_EQ (LiveReadouts::keyText (12, 0), "");
}

//==============================================================================
namespace
{
juce::Image paintNotes (const DisplayState::Frame& f, float hardness = 0.0f, bool panOn = true)
{
    return paintImage (940, 520, [&] (juce::Graphics& g)
    {
        g.fillAll (juce::Colour (0xFF161616));
        NoteDisplay::Scene scene { f };
        scene.hardness = hardness;
        scene.panEnabled = panOn;
        NoteDisplay::paint (g, scene);
    });
}

/** The colour just left of a dot's centre: inside the dot, beside its highlight. */
juce::Colour dotColour (const juce::Image& image, int x, int y) { return image.getPixelAt (x - 7, y); }
} // namespace

TEST (NoteDisplayPainting, DotsAtTheirPlacesInTheirZoneColours)
{
    // C4 (purple, left), E5 (green, right), E2 (cyan, centre) with splits 52 / 62 / 76.
    const auto image = paintNotes (frameWith ({ 60, 76, 40 }));
    const struct { int x, y, zone; } dots[] = { { 229, 314, 1 }, { 771, 239, 2 }, { 470, 414, 0 } };
    for (const auto& d : dots)
        EXPECT_EQ (zoneColourOf (dotColour (image, d.x, d.y)), d.zone) << d.x << ", " << d.y;

    // Nothing where the dots would be with the stereo image off, where they all sit at 470.
    const auto centred = paintNotes (frameWith ({ 60, 76 }), 0.0f, false);
    EXPECT_EQ (zoneColourOf (dotColour (centred, 229, 314)), -1);
    EXPECT_EQ (zoneColourOf (dotColour (centred, 470, 314)), 1);
    EXPECT_EQ (zoneColourOf (dotColour (centred, 470, 239)), 2);
}

TEST (NoteDisplayPainting, IdleGlowOnlyWhileNothingSounds)
{
    // The glows sit at x 470 on the three lines; a note elsewhere stops them.
    const auto idle = paintNotes (frameWith ({}));
    const auto busy = paintNotes (frameWith ({ 90 }));
    for (const int y : { 356, 306, 239 })
    {
        const auto a = idle.getPixelAt (470, y), b = busy.getPixelAt (470, y);
        EXPECT_GT (a.getBrightness(), b.getBrightness() + 0.1f) << y;
    }
}

TEST (NoteDisplayPainting, BalanceMeterBar)
{
    auto meter = [] (float balance)
    {
        return paintImage (940, 520, [balance] (juce::Graphics& g)
        {
            g.fillAll (juce::Colours::black);
            LiveReadouts::Scene scene;
            scene.balance = balance;
            LiveReadouts::paintBalanceMeter (g, scene);
        });
    };
    auto lit = [] (juce::Colour c) { return c.getRed() + c.getGreen() > 30; };

    // -0.02: a 3-unit orange-red bar left of 470; 0.005: none; 0.5: 56.5 units of accent right.
    const auto left = meter (-0.02f);
    EXPECT_TRUE (lit (left.getPixelAt (468, 431)));
    EXPECT_GT (left.getPixelAt (467, 431).getRed(), left.getPixelAt (467, 431).getGreen());
    EXPECT_FALSE (lit (left.getPixelAt (465, 431)));
    EXPECT_FALSE (lit (left.getPixelAt (472, 431)));

    const auto none = meter (0.005f);
    for (int x = 460; x < 480; ++x)
        EXPECT_TRUE (x == 470 || ! lit (none.getPixelAt (x, 431))) << x;   // the centre tick only

    const auto right = meter (0.5f);
    EXPECT_TRUE (lit (right.getPixelAt (524, 431)));
    EXPECT_GT (right.getPixelAt (524, 431).getGreen(), right.getPixelAt (524, 431).getRed());
    EXPECT_FALSE (lit (right.getPixelAt (529, 431)));
}

TEST (NoteDisplayPainting, PianoStripStates)
{
    using S = PianoStrip::KeyState;

    // Nothing sounds, nothing soloed: every key idle.
    auto f = frameWith ({});
    EXPECT_EQ (PianoStrip::keyState (f, 60), S::idle);

    // C4 and E4 sound: the rest goes grey.
    f = frameWith ({ 60, 64 });
    EXPECT_EQ (PianoStrip::keyState (f, 60), S::sounding);
    EXPECT_EQ (PianoStrip::keyState (f, 62), S::silentWhileOthersSound);

    // A key solo: it goes orange, every other sounding key dims.
    f.noteSoloed[60 - 21] = true;
    EXPECT_EQ (PianoStrip::keyState (f, 60), S::highlightedSounding);
    EXPECT_EQ (PianoStrip::keyState (f, 64), S::soundingDimmed);
    EXPECT_EQ (PianoStrip::keyState (f, 62), S::silentWhileOthersSound);

    // Zone MID (53 .. 59 by default) soloed: its keys orange, the others dimmed, also keys in
    // no zone at all.
    f = frameWith ({ 55, 64, 100 });
    f.zoneSoloed[1] = true;
    EXPECT_EQ (PianoStrip::keyState (f, 55), S::highlightedSounding);
    EXPECT_EQ (PianoStrip::keyState (f, 57), S::highlightedSilent);
    EXPECT_EQ (PianoStrip::keyState (f, 64), S::soundingDimmed);
    EXPECT_EQ (PianoStrip::keyState (f, 100), S::soundingDimmed);

    // Painted: the soloed, sounding C4 is orange at the strip's left; E4 beside it is not.
    f = frameWith ({ 60, 64 });
    f.noteSoloed[60 - 21] = true;
    const auto image = paintImage (940, 520, [&f] (juce::Graphics& g)
    {
        g.fillAll (juce::Colours::black);
        PianoStrip::paint (g, f, 36, 72);
    });
    const auto keys = Layout::pianoStripKeys (36, 72);
    auto middleOf = [&keys] (int note)
    {
        const auto k = *std::find_if (keys.begin(), keys.end(), [note] (const auto& key) { return key.note == note; });
        return (int) (k.y + k.height / 2.0f);
    };
    EXPECT_TRUE (orange (image.getPixelAt (30, middleOf (60))));
    EXPECT_FALSE (orange (image.getPixelAt (30, middleOf (64))));
    EXPECT_EQ (zoneColourOf (image.getPixelAt (30, middleOf (64))), -1);   // dimmed: no clear colour
}

//==============================================================================
TEST (NoteDisplayPainting, TheWindowShowsAFrozenFrameWithItsKey)
{
    VarelleProcessor proc;
    auto f = frameWith ({ 60, 64, 67 });
    f.keyRoot = 9;
    f.keyQuality = 1;
    const auto shown = EditorSnapshot::draw (proc, 1.0f, [&f] (VarelleEditor& e) { e.showFrame (f); });

    EXPECT_EQ (zoneColourOf (dotColour (shown, 229, 314)), 1);   // C4
    // The key text, centred on x 801 between y 11 and 37: white strokes.
    int white = 0;
    for (int x = 760; x < 840; ++x)
        for (int y = 14; y < 34; ++y)
            white += shown.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (white, 20);

    f.keyRoot = -1;
    const auto noKey = EditorSnapshot::draw (proc, 1.0f, [&f] (VarelleEditor& e) { e.showFrame (f); });
    white = 0;
    for (int x = 760; x < 840; ++x)
        for (int y = 14; y < 34; ++y)
            white += noKey.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_EQ (white, 0);
}
