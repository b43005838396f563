/*
 * Draws the plug-in window for a processor off-screen into an image, optionally after a callback
 * adjusts the window, and can write that image as a PNG. draw builds a temporary editor at the
 * requested pixel size and restores the processor's stored UI scale afterwards. writePng accepts
 * only scales 1 and 2 and writes through a temporary file, so the target changes only on success.
 */
#include "EditorSnapshot.h"

#include "EditorLayout.h"
#include "VarelleEditor.h"
#include "VarelleProcessor.h"

juce::Image EditorSnapshot::draw (VarelleProcessor& processor, float scale, const std::function<void (VarelleEditor&)>& prepare)
{
    // Sizing the window stores its scale; the picture leaves the stored one as it was.
    const float storedScale = processor.uiScale.load();
    juce::Image image;
    {
        // The editor lives only in this block, so the stored scale is restored after the editor's
        // resize and destruction have both run.
        VarelleEditor editor (processor);
        editor.setSize ((int) ((float) EditorLayout::kWidth * scale), (int) ((float) EditorLayout::kHeight * scale));
        if (prepare)
            prepare (editor);
        // The editor is already sized in pixels for the scale, so the snapshot itself is taken at
        // 1x.
        image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }
    processor.uiScale = storedScale;
    return image;
}

bool EditorSnapshot::writePng (VarelleProcessor& processor, const juce::File& png, float scale,
                               const std::function<void (VarelleEditor&)>& prepare)
{
    if (scale != 1.0f && scale != 2.0f)
        return false;

    const auto image = draw (processor, scale, prepare);
    // The temporary file sits beside the target; an early return leaves the target untouched.
    juce::TemporaryFile temporary (png);
    {
        juce::FileOutputStream stream (temporary.getFile());
        juce::PNGImageFormat format;
        if (! stream.openedOk() || ! format.writeImageToStream (image, stream))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}
