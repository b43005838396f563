#pragma once

// What the window's tests share: a private home folder, finding controls, clicks, mouse events
// on the canvas, one audio block, and a count of repaints.

#include "ProcessorHarness.h"
#include "VarelleEditor.h"
#include "VarelleProcessor.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace orvex::test
{

using Rect = juce::Rectangle<int>;

/** A fresh, empty home folder for the test's lifetime: the presets folder lives under it. */
struct TemporaryHome
{
    TemporaryHome()
    {
        if (const char* old = std::getenv ("HOME"))
            savedHome = old;
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("orvex-editor-test-home-" + juce::String ((int) ::getpid()) + "-", "", false);
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        if (savedHome)
            ::setenv ("HOME", savedHome->c_str(), 1);
        else
            ::unsetenv ("HOME");
        home.deleteRecursively();
    }

    juce::File presets() const { return home.getChildFile (".config/VANTORIX/ORVEX/Presets"); }

    std::optional<std::string> savedHome;
    juce::File home;
};

inline juce::Component* findById (juce::Component& root, const juce::String& id)
{
    for (auto* child : root.getChildren())
    {
        if (child->getComponentID() == id)
            return child;
        if (auto* found = findById (*child, id))
            return found;
    }
    return nullptr;
}

template <typename Control>
Control& control (VarelleEditor& editor, const juce::String& id)
{
    auto* found = dynamic_cast<Control*> (findById (editor, id));
    if (found == nullptr)
        throw std::runtime_error (("no control " + id).toStdString());
    return *found;
}

inline void setPlain (VarelleProcessor& proc, const juce::String& id, float value)
{
    auto* param = proc.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** A click on a pill, as its mouseDown does it. */
inline void click (PillToggle& pill)
{
    pill.setState (! pill.getState());
    pill.onToggle();
}

/** A click on a toggle button: the state flips and listeners and onClick run. */
inline void click (juce::Button& button)
{
    button.setToggleState (! button.getToggleState(), juce::sendNotificationSync);
}

/** Runs one audio block, so the processor's per-block copies follow the parameters. */
inline void runBlock (VarelleProcessor& proc)
{
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    proc.processBlock (buffer, midi);
}

/** A mouse event on the canvas at a point in canvas units. */
inline juce::MouseEvent canvasEvent (VarelleEditor& editor, juce::Point<int> at, juce::ModifierKeys mods = {})
{
    auto& canvas = editor.getCanvas();
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &canvas, &canvas, now, at.toFloat(), now, 1, false };
}

/** Counts every repaint that reaches the editor: installed as its cached image, it hears of each
    invalidated area (the editor must be visible). Owned by the editor once installed. */
struct RepaintCounter : juce::CachedComponentImage
{
    int count = 0;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}

    static RepaintCounter& installOn (juce::Component& c)
    {
        auto* counter = new RepaintCounter();
        c.setVisible (true);
        c.setCachedComponentImage (counter);
        return *counter;
    }
};

} // namespace orvex::test
