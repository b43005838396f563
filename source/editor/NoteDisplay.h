#pragma once

#include <juce_graphics/juce_graphics.h>

#include "DisplayState.h"

#include <array>

/** The live middle of the window, drawn over the backdrop's grid: the master pan guides, the
    three split lines (low, split and high note) as glowing bands with their draggable tags,
    the idle glow that pulses on the lines while nothing sounds, and every sounding note of the
    analysis frame as a pulsing dot at its stereo place. Canvas units; a pure function of the
    scene. */
class NoteDisplay
{
public:
    struct Scene
    {
        const DisplayState::Frame& frame;   // notes and split notes
        int viewLowNote = 36, viewRange = 72;
        float masterPan = 0.5f, hardness = 0.0f;
        bool panEnabled = true, staticPan = true;
        float animPhase = 0.0f;
    };

    /** Draws the layers in order; returns the tags' areas (LOW, SPLIT, HIGH) for the mouse. */
    static std::array<juce::Rectangle<int>, 3> paint (juce::Graphics&, const Scene&);

private:
    static void paintPanGuides (juce::Graphics&, const Scene&);
    static void paintSplitBands (juce::Graphics&, const Scene&, const std::array<int, 3>& lineY);
    static juce::Rectangle<int> paintTag (juce::Graphics&, int y, juce::Colour, const juce::String& text);
    static void paintIdleGlow (juce::Graphics&, const Scene&, const std::array<int, 3>& lineY);
    static void paintNotes (juce::Graphics&, const Scene&);
};
