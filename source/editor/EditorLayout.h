#pragma once

#include <juce_graphics/juce_graphics.h>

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

    /** A note's name: the sharp pitch name and the octave, 60 -> "C4", 21 -> "A0". */
    static juce::String noteName (int note);
};
