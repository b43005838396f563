#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The window's drawing surface: one child of the editor, 940 x 520 canvas units, that carries
    the window's scale as its own transform. The editor itself keeps an identity transform, so
    its bounds are the size hosts give the window, and a host's own display scale (which the
    plug-in wrappers set as the editor's transform) stays untouched. Every control is a child of
    the canvas; painting and the mouse events on the canvas itself go to the callbacks, in
    canvas units. */
class EditorCanvas : public juce::Component
{
public:
    EditorCanvas();

    std::function<void (juce::Graphics&)> onPaint;
    std::function<void (const juce::MouseEvent&)> onMouseDown, onMouseMove, onMouseDrag, onMouseUp;

    /** Scales the canvas by s (bounds 0, 0, 940, 520 in the parent's units before the
        transform); close to 1 it is drawn unscaled. */
    void setScale (float s);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorCanvas)
};
