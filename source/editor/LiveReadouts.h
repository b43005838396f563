#pragma once

#include <juce_graphics/juce_graphics.h>

/** The small live readouts around the note display: the output balance meter under the lane,
    the pulsing "NOTE AI" badge under the title and the current key in the header. Canvas
    units; a pure function of the scene. */
class LiveReadouts
{
public:
    struct Scene
    {
        float balance = 0.0f;      // -1 left .. +1 right
        float animPhase = 0.0f;
        int keyRoot = -1;          // no key text outside 0 .. 11
        int keyQuality = 0;
        int keyTextRight = 0;      // the right edge of the key quality button
    };

    static void paintBalanceMeter (juce::Graphics&, const Scene&);
    static void paintBadgeAndKey (juce::Graphics&, const Scene&);

    /** The key as the header shows it: "A Minor", "C# Major"; empty without a key. */
    static juce::String keyText (int root, int quality);
};
