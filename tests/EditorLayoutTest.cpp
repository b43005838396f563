/*
 * Checks the static geometry helpers in EditorLayout against fixed pixel values on the 940 by 520
 * canvas, with no editor or processor instance involved. Window size depends on the stored scale,
 * placement in the top bar and bottom row depends on the latency mode and the pan and stereo
 * choices, and the zone panel's height depends on its note's y. Other tests map notes to y
 * positions on the pitch lane, step through the view-range cycle and its octave-button limits, and
 * name notes. Most tests are table driven and stream or trace the case, so a failing row can be
 * identified.
 */
#include "EditorLayout.h"

#include <gtest/gtest.h>

#include <cmath>

using Rect = juce::Rectangle<int>;

TEST (EditorLayout, WindowSizeFromTheStoredScale)
{
    // Scale 1.25 gives 940 × 1.25 = 1175 by 520 × 1.25 = 650. Scales above 2 clamp to 2, so 3.0
    // gives 1880 by 1040. Scales below 1, negative values, NaN and infinity all fall back to 1, so
    // infinity does not clamp to the upper bound.
    const struct { float stored; int width, height; } cases[] = {
        { 1.0f, 940, 520 }, { 1.25f, 1175, 650 }, { 1.5f, 1410, 780 }, { 2.0f, 1880, 1040 },
        { 3.0f, 1880, 1040 }, { 0.5f, 940, 520 }, { -1.0f, 940, 520 }, { NAN, 940, 520 }, { INFINITY, 940, 520 },
    };
    for (const auto& c : cases)
    {
        const auto r = EditorLayout::windowBounds (c.stored);
        EXPECT_EQ (r, Rect (0, 0, c.width, c.height)) << c.stored;
    }
}

TEST (EditorLayout, TopBarMovesTheKeyControlsForTheMelodyPick)
{
    // Only latency mode 2 shows the melody pick; modes 0 and 1 leave it as an empty rectangle.
    // With the pick shown, the key box moves from 590 to 660. The mode box always follows the key
    // box's 68-pixel width: 590 + 68 = 658 and 660 + 68 = 728.
    const struct { int latencyMode; Rect melody, key, mode; } cases[] = {
        { 0, {}, { 590, 13, 68, 21 }, { 658, 13, 52, 21 } },
        { 1, {}, { 590, 13, 68, 21 }, { 658, 13, 52, 21 } },
        { 2, { 392, 13, 68, 21 }, { 660, 13, 68, 21 }, { 728, 13, 52, 21 } },
    };
    for (const auto& c : cases)
    {
        const auto bar = EditorLayout::topBar (c.latencyMode);
        EXPECT_EQ (bar.melody, c.melody) << c.latencyMode;
        EXPECT_EQ (bar.key, c.key) << c.latencyMode;
        EXPECT_EQ (bar.mode, c.mode) << c.latencyMode;
        // These top-bar controls do not depend on the latency mode, so they are checked in every
        // iteration.
        EXPECT_EQ (bar.presetBox, Rect (148, 13, 110, 21));
        EXPECT_EQ (bar.save, Rect (258, 13, 46, 21));
        EXPECT_EQ (bar.ab, Rect (312, 13, 30, 21));
        EXPECT_EQ (bar.abCopy, Rect (342, 13, 38, 21));
        EXPECT_EQ (bar.menu, Rect (910, 12, 22, 22));
        EXPECT_EQ (bar.outputGain, Rect (761, 61, 75, 16));
        EXPECT_EQ (bar.wetDry, Rect (636, 61, 75, 16));
    }
}

TEST (EditorLayout, BottomRowClosesUpAroundHiddenKnobs)
{
    // x of: pan mode pill, GLIDE (-1 hidden), PAN, flip, HARD, stereo pill, WIDTH (-1 hidden).
    const struct { bool staticPan, dual; int panMode, glide, pan, flip, hard, stereo, width; } cases[] = {
        { true, true, 221, -1, 358, 430, 488, 560, -1 },     // the defaults
        { false, false, 149, 286, 358, 430, 488, 560, 701 },
        { true, false, 185, -1, 322, 394, 452, 524, 665 },
        { false, true, 185, 322, 394, 466, 524, 596, -1 },
    };
    // The row stays centred. Glide shows only with dynamic pan, and width only in M/S. Each hidden
    // knob moves the whole row 36 pixels right, half of the 72-pixel step between knob positions:
    // with glide shown at 286, pan sits at 286 + 72 = 358. Both knobs hidden gives 149 + 2 × 36 =
    // 221 for the pan mode pill.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.staticPan ? "STATIC" : "DYN") + (c.dual ? " DUAL" : " M/S"));
        const auto row = EditorLayout::bottomRow (c.staticPan, c.dual);
        EXPECT_EQ (row.panMode, Rect (c.panMode, 478, 129, 33));
        // A hidden knob is expected to get an empty rectangle, not just a place off the row.
        EXPECT_EQ (row.glide, c.glide < 0 ? Rect() : Rect (c.glide, 439, 56, 56));
        EXPECT_EQ (row.pan, Rect (c.pan, 439, 56, 56));
        EXPECT_EQ (row.flip, Rect (c.flip, 484, 50, 20));
        EXPECT_EQ (row.hard, Rect (c.hard, 439, 56, 56));
        EXPECT_EQ (row.stereoMode, Rect (c.stereo, 478, 129, 33));
        EXPECT_EQ (row.width, c.width < 0 ? Rect() : Rect (c.width, 439, 56, 56));
        // The zone effects toggle and the pan power button sit at fixed places on the right and do
        // not move with hidden knobs.
        EXPECT_EQ (row.zoneFx, Rect (779, 442, 84, 20));
        EXPECT_EQ (row.panPower, Rect (880, 445, 40, 40));
    }
}

TEST (EditorLayout, ZonePanelFollowsItsNoteButStaysOnTheDisplay)
{
    // Panel top from the middle note's y: 80 above y 122, else y - 42 with y at most 393.
    const struct { int centreY, top; } cases[] = { { 84, 80 }, { 121, 80 }, { 122, 80 }, { 200, 158 }, { 393, 351 }, { 431, 351 } };
    // Worked cases: 200 gives 200 − 42 = 158. 431 is first capped to 393 and so gives 351, the
    // same as 393. 84, 121 and 122 all give the floor of 80.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.centreY);
        const auto p = EditorLayout::zonePanel (c.centreY);
        // Knob rows sit 21 below the panel top and the sync and division controls 29 below it, so
        // moving the panel shifts every control by the same amount while x positions stay fixed.
        const int t = c.top, r = c.top + 21;
        EXPECT_EQ (p.panel, Rect (127, t, 660, 84));
        EXPECT_EQ (p.solo, Rect (143, t + 7, 20, 14));
        EXPECT_EQ (p.volume, Rect (171, r, 41, 41));
        EXPECT_EQ (p.eqLow, Rect (244, r, 41, 41));
        EXPECT_EQ (p.eqMid, Rect (291, r, 41, 41));
        EXPECT_EQ (p.eqHigh, Rect (338, r, 41, 41));
        EXPECT_EQ (p.sync, Rect (411, t + 29, 30, 16));
        EXPECT_EQ (p.delayTime, Rect (443, r, 41, 41));
        EXPECT_EQ (p.division, Rect (443, t + 29, 42, 16));
        EXPECT_EQ (p.feedback, Rect (493, r, 41, 41));
        EXPECT_EQ (p.delayMix, Rect (540, r, 41, 41));
        EXPECT_EQ (p.send, Rect (613, r, 41, 41));
        EXPECT_EQ (p.reverbMix, Rect (660, r, 41, 41));
        EXPECT_EQ (p.reverbSize, Rect (707, r, 41, 41));
    }
}

TEST (EditorLayout, NotePositionsOnThePitchLane)
{
    // Default view: 72 semitones from C2, 42 white keys over 84 .. 436.
    EXPECT_EQ (EditorLayout::midiToY (107, 36, 72, 84, 436), 88);
    // The arguments are the note, the view's low note, its semitone range and the lane's top and
    // bottom y. 352 pixels over 42 white keys is about 8.4 per key, so C2 centres near 436 − 4.2
    // and C4, 14 white keys higher, near 314.
    EXPECT_EQ (EditorLayout::midiToY (36, 36, 72, 84, 436), 431);
    EXPECT_EQ (EditorLayout::midiToY (60, 36, 72, 84, 436), 314);
    // A black key halfway between its neighbours: C#4 between D4 (306) and C4 (314).
    EXPECT_EQ (EditorLayout::midiToY (62, 36, 72, 84, 436), 306);
    EXPECT_EQ (EditorLayout::midiToY (61, 36, 72, 84, 436), 310);
    // Above the view: the top key's centre; below it: one key height further per white key.
    EXPECT_EQ (EditorLayout::midiToY (108, 36, 72, 84, 436), 88);
    // Note 35 lies one white key below C2: 431 plus about 8.4 gives 440, below the lane's bottom
    // edge, so results are not clamped downward.
    EXPECT_EQ (EditorLayout::midiToY (35, 36, 72, 84, 436), 440);
    // An empty view maps everything to the top.
    EXPECT_EQ (EditorLayout::midiToY (60, 109, 72, 84, 436), 84);
}

TEST (EditorLayout, ViewRangeAndOctaveButtons)
{
    // The range button cycles 48, 72, 88 and back. Its caption shows octaves for the first two (48
    // / 12 = 4, 72 / 12 = 6) and the key count for 88.
    EXPECT_EQ (EditorLayout::nextViewRange (48), 72);
    EXPECT_EQ (EditorLayout::nextViewRange (72), 88);
    EXPECT_EQ (EditorLayout::nextViewRange (88), 48);
    EXPECT_EQ (EditorLayout::viewRangeText (48), "4");
    EXPECT_EQ (EditorLayout::viewRangeText (72), "6");
    EXPECT_EQ (EditorLayout::viewRangeText (88), "88");

    // The low note is kept within 21 .. 109 − range, so the view stays inside notes 21 .. 108.
    // With 48 keys, 70 becomes 61 because 61 + 47 = 108, and 9 rises to 21. With 88 keys only 21
    // fits.
    EXPECT_EQ (EditorLayout::clampViewLowNote (36, 88), 21);
    EXPECT_EQ (EditorLayout::clampViewLowNote (36, 48), 36);   // 88 -> 48 keeps a low note that fits
    EXPECT_EQ (EditorLayout::clampViewLowNote (70, 48), 61);
    EXPECT_EQ (EditorLayout::clampViewLowNote (9, 48), 21);

    // 88 keys: both octave buttons off; otherwise up while the view can rise 12, down above 32.
    EXPECT_FALSE (EditorLayout::canMoveViewUp (21, 88));
    EXPECT_FALSE (EditorLayout::canMoveViewDown (21, 88));
    // Moving up needs low + 12 + range − 1 to be at most 108. With 72 keys, 36 gives 119 and fails
    // while 24 gives 107 and passes. With 48 keys, 49 gives 108 and 50 gives 109. Moving down
    // needs low − 12 to be at least 21, which is why 32 fails.
    EXPECT_FALSE (EditorLayout::canMoveViewUp (36, 72));
    EXPECT_TRUE (EditorLayout::canMoveViewDown (36, 72));
    EXPECT_TRUE (EditorLayout::canMoveViewUp (24, 72));
    EXPECT_FALSE (EditorLayout::canMoveViewDown (32, 48));
    EXPECT_TRUE (EditorLayout::canMoveViewUp (49, 48));
    EXPECT_FALSE (EditorLayout::canMoveViewUp (50, 48));
}

TEST (EditorLayout, NoteNames)
{
    EXPECT_EQ (EditorLayout::noteName (60), "C4");
    EXPECT_EQ (EditorLayout::noteName (21), "A0");
    EXPECT_EQ (EditorLayout::noteName (108), "C8");
    EXPECT_EQ (EditorLayout::noteName (61), "C#4");
    // The octave is note / 12 − 1, so 11 gives octave −1 and a minus sign in the name.
    EXPECT_EQ (EditorLayout::noteName (11), "B-1");
}
