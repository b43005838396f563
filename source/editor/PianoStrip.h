#pragma once

#include <juce_graphics/juce_graphics.h>

#include "DisplayState.h"

/** The keyboard at the left of the note display: the keys of the view, coloured by the zone
    colour of their note, lit while they sound, orange while soloed (or in a soloed zone) and
    dimmed while something else is soloed. Canvas units; a pure function of the frame and the
    view. */
class PianoStrip
{
public:
    /** How one key is shown. */
    enum class KeyState
    {
        highlightedSounding,   // soloed (or in a soloed zone) and sounding
        highlightedSilent,
        silentWhileOthersSound,
        sounding,
        soundingDimmed,        // sounding while something else is soloed
        idle                   // nothing sounds
    };

    /** The state of key n (MIDI note) in a frame: its slot n - 21, its solo flag, the zone
        records' solos. */
    static KeyState keyState (const DisplayState::Frame&, int note);

    static void paint (juce::Graphics&, const DisplayState::Frame&, int viewLowNote, int viewRange);

    /** The solo highlight's orange. */
    static constexpr juce::uint32 kSoloOrange = 0xFFFF8844;
};
