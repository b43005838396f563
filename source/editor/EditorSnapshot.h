#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VarelleProcessor;
class VarelleEditor;

/** Pictures of the plug-in window, drawn off-screen (no display needed). Message thread. */
struct EditorSnapshot
{
    /** The window of a processor as it stands, drawn at a scale (1 or 2: 940 x 520 or
        1880 x 1040 pixels). prepare may change the window (open a zone panel, the about box)
        before it is drawn. The window never ticks, so it leaves the presets folder alone. */
    static juce::Image draw (VarelleProcessor&, float scale, const std::function<void (VarelleEditor&)>& prepare = {});

    /** The same picture written as a PNG; the file appears whole or not at all. False when the
        scale is not 1 or 2 or the file cannot be written. */
    static bool writePng (VarelleProcessor&, const juce::File& png, float scale,
                          const std::function<void (VarelleEditor&)>& prepare = {});
};
