/*
 * Forwards the canvas's own painting and mouse events to whichever callbacks are set, and applies
 * the window scale as the component's transform; the canvas is opaque and sized to the full canvas
 * at construction.
 */
#include "EditorCanvas.h"

#include "EditorLayout.h"

EditorCanvas::EditorCanvas()
{
    setOpaque (true);
    setBounds (0, 0, EditorLayout::kWidth, EditorLayout::kHeight);
}

void EditorCanvas::setScale (float s)
{
    // Scales up to 1.01 use the identity transform, so a scale near 1 draws unscaled; the
    // transform is replaced only when it differs.
    const auto transform = s > 1.01f ? juce::AffineTransform::scale (s) : juce::AffineTransform();
    if (getTransform() != transform)
        setTransform (transform);
}

void EditorCanvas::paint (juce::Graphics& g)
{
    if (onPaint)
        onPaint (g);
}

void EditorCanvas::mouseDown (const juce::MouseEvent& e)
{
    if (onMouseDown)
        onMouseDown (e);
}

void EditorCanvas::mouseMove (const juce::MouseEvent& e)
{
    if (onMouseMove)
        onMouseMove (e);
}

void EditorCanvas::mouseDrag (const juce::MouseEvent& e)
{
    if (onMouseDrag)
        onMouseDrag (e);
}

void EditorCanvas::mouseUp (const juce::MouseEvent& e)
{
    if (onMouseUp)
        onMouseUp (e);
}
