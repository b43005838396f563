#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Where the window's controls sit. Everything is in the units of the window's fixed 940 x 520
    canvas, which the window scales as a whole (1x to 2x); these are pure functions of the
    settings that move controls, so tests check them without drawing. An empty rectangle means
    the control is hidden. */
class EditorLayout
{
public:
    using Rect = juce::Rectangle<int>;

    static constexpr int kWidth = 940;
    static constexpr int kHeight = 520;

    /** The window's size at a stored scale, which is clamped to 1 .. 2 (1 when not a number). */
    static Rect windowBounds (float storedScale);

    /** The top bar. The melody pick shows only in MELODY mode (latency mode 2), and the key box
        and the mode button then move right by 70. */
    struct TopBar
    {
        Rect presetBox, save, ab, abCopy, melody, key, mode, menu, outputGain, wetDry;
    };
    static TopBar topBar (int latencyMode);

    /** The note display's range button and octave buttons. */
    struct ViewButtons
    {
        Rect range, octaveUp, octaveDown;
    };
    static ViewButtons viewButtons();

    /** The bottom row, which closes up when the pan mode is STATIC (GLIDE hidden) or the stereo
        mode is DUAL (WIDTH hidden). */
    struct BottomRow
    {
        Rect panMode, glide, pan, flip, hard, stereoMode, width, zoneFx, panPower;
    };
    static BottomRow bottomRow (bool staticPan, bool dualStereo);

    /** An open zone panel, placed beside the zone's middle note: centreY is that note's y on
        the note display. The delay time knob and the sync division box share a place; which
        one shows depends on the zone's delay sync. */
    struct ZonePanel
    {
        Rect panel, solo, volume, eqLow, eqMid, eqHigh, sync, delayTime, division, feedback, delayMix, send,
             reverbMix, reverbSize;
    };
    static ZonePanel zonePanel (int centreY);

    /** The y of a MIDI note on the note display's pitch lane from top to bottom, for the view
        of viewRange semitones from viewLowNote: white keys are evenly spaced, highest at the
        top; a black key lies between its neighbours. */
    static int midiToY (int note, int viewLowNote, int viewRange, int top, int bottom);

    // The pitch lane of the note display.
    static constexpr int kLaneTop = 84;
    static constexpr int kLaneBottom = 436;
    // The column of the zone markers, on the low, split and high notes' heights.
    static constexpr int kZoneMarkerX = 822;
    // The lane the zone panel is placed against.
    static constexpr int kPanelLaneTop = 80;
    static constexpr int kPanelLaneBottom = 435;

    /** The note display's view: the range cycles 48 -> 72 -> 88 -> 48 semitones; its button reads
        "4", "6" or "88". The lowest note shown stays within 21 .. 109 - range. */
    static int nextViewRange (int range);
    static juce::String viewRangeText (int range);
    static int clampViewLowNote (int lowNote, int range);

    /** Whether the octave buttons can move the view up or down by 12. */
    static bool canMoveViewUp (int lowNote, int range);
    static bool canMoveViewDown (int lowNote, int range);

    /** The sharp name of a pitch class ("C", "C#", ... "B"); any integer is taken modulo 12. */
    static juce::String pitchName (int pitchClass);

    /** A note's name: the sharp pitch name and the octave, 60 -> "C4", 21 -> "A0", -1 -> "B-2"
        (any note, however far below 0: the pitch class indexes the name table). */
    static juce::String noteName (int note);

    //==============================================================================
    // The note display.

    static bool isBlackKey (int note);

    /** The x of a sounding note's dot: centred on the master pan up to the low note, moving
        left up to the split note (at most 0.35 of the 860-unit pan width) and right up to the
        high note; hardness pushes every note above the low note to the full 0.35; with the
        stereo image off every dot sits on the master pan line. */
    static int noteX (int note, int lowNote, int splitNote, int highNote, float hardness, float masterPan, bool panEnabled);

    /** The zone colour a note is drawn in on the display and the strip: 0 (LOW) up to the low
        note, 1 (MID) up to the split note, 2 (HIGH) above. */
    static int noteColourZone (int note, int lowNote, int splitNote);

    /** A split tag, 80 x 20 at the right of the display, beside the line at y but never
        outside the lane: where it is drawn and where a press starts dragging it. */
    static Rect splitTag (int y);
    static constexpr int kTagX = 840;

    /** The note whose y on the lane lies nearest to y, among midiOffset + 21 .. midiOffset + 108
        (white keys only when asked); the lowest one on a tie. */
    static int nearestNote (int y, int midiOffset, bool whiteOnly, int viewLowNote, int viewRange);

    /** The note a split tag dragged to a note takes (tag 0 low, 1 split, 2 high): at least 2
        semitones from the neighbours as they stand, within the octave offset's 88 keys, and
        within 21 .. 108. */
    static int draggedSplitNote (int tag, int note, int lowNote, int splitNote, int highNote, int midiOffset);

    /** The piano strip at the left of the display: (22, 84, 80, 352). A press at x up to 101
        and y 84 .. 436 solos keys; left of x 76 (the black keys' reach) it picks among all
        keys, further right among the white keys. */
    static constexpr int kStripX = 22, kStripWidth = 80;
    static bool onPianoStrip (juce::Point<int>);
    static bool pianoStripPicksBlackKeys (int x) { return x < 76; }

    /** The keys the strip shows for a view: white keys stacked from the top, highest first,
        evenly over the lane; a black key 0.6 of a white key high, centred between its
        neighbours. White keys come first in the list, then black keys, each highest first. */
    struct StripKey
    {
        int note;
        float y, height;
        bool black;
    };
    static std::vector<StripKey> pianoStripKeys (int viewLowNote, int viewRange);
};
