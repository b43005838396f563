#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

namespace orvex::test
{

/** Paints into a transparent ARGB image of this size, without a display. */
inline juce::Image paintImage (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}

/** A component as it paints itself (with its look and feel and children), unscaled. */
inline juce::Image snapshot (juce::Component& c)
{
    return paintImage (c.getWidth(), c.getHeight(), [&c] (juce::Graphics& g) { c.paintEntireComponent (g, false); });
}

/** True when two colours match channel by channel within the given tolerance (anti-aliasing and
    the image's premultiplied storage cost a step or two). */
inline ::testing::AssertionResult near (juce::Colour actual, juce::uint32 expected, int tolerance = 2)
{
    const juce::Colour e (expected);
    const int d = juce::jmax (std::abs (actual.getAlpha() - e.getAlpha()), std::abs (actual.getRed() - e.getRed()),
                              std::abs (actual.getGreen() - e.getGreen()), std::abs (actual.getBlue() - e.getBlue()));
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel 0x" << actual.toDisplayString (true) << ", expected 0x"
                                         << e.toDisplayString (true);
}

/** A left-button press at a point of the component, as the framework would deliver it. */
inline juce::MouseEvent pressAt (juce::Component& c, juce::Point<float> p)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, false);
}

/** Writes a PNG next to the test program (build/tests/snapshots/) for a person to look at. */
inline void writePng (const juce::Image& image, const juce::String& name)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                         .getParentDirectory().getChildFile ("snapshots");
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

} // namespace orvex::test
