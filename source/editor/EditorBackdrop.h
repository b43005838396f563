#pragma once

#include <juce_graphics/juce_graphics.h>

#include "EditorLayout.h"

#include <array>

/** The still part of the window's picture, under the controls: the backdrop with its grid, the
    header tabs with the title and emblem, the capsules behind the top bar, the bottom panel with
    a notch under each knob, the captions of knobs and faders, and the frame of an open zone
    panel. Drawn in canvas units from the places the controls stand at. */
class EditorBackdrop
{
public:
    struct Scene
    {
        EditorLayout::TopBar top;           // melody empty while hidden
        EditorLayout::BottomRow bottom;     // glide and width empty while hidden
        EditorLayout::ViewButtons view;
        int midiOffset = 0;
        double wetDry = 1.0, outputGainDb = 0.0;

        // Zone markers (shown with zone effects on) at these heights, for the low, split and
        // high notes; the one under the mouse (-1 none).
        bool markers = false;
        std::array<int, 3> markerY {};
        int hoveredMarker = -1;

        // The open zone panel: zone 0 .. 2, or -1 for none.
        int zone = -1;
        EditorLayout::ZonePanel panel;
        bool delaySync = false;
    };

    static void paint (juce::Graphics&, const Scene&);

    /** The zone colours of LOW, MID and HIGH. */
    static juce::Colour zoneColour (int zone);

private:
    static void paintBackground (juce::Graphics&);
    static void paintBottomPanel (juce::Graphics&, const EditorLayout::BottomRow&);
    static void paintHeader (juce::Graphics&, const EditorLayout::TopBar&);
    static void paintCaptions (juce::Graphics&, const Scene&);
    static void paintZoneMarkers (juce::Graphics&, const Scene&);
    static void paintZonePanel (juce::Graphics&, const Scene&);
};
