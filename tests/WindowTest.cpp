// The window on a real (virtual) display: mouse events from the desktop through the window's
// peer, its menus and its save dialog as the user meets them, and what closing the window does
// to them. CTest runs this program under xvfb-run.

#include "EditorHarness.h"
#include "HostListener.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace orvex::test;
using varelle::params::Param;

namespace
{
/** A bare X server (xvfb, no window manager) lacks atoms that only a window manager creates;
    JUCE looks them up without creating them and then fails to set up its windows. This
    connection creates them before JUCE opens its own, and stays open so that the server keeps
    them (it resets when its last client leaves). */
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if ((display = XOpenDisplay (nullptr)) == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display = nullptr;
};
const WindowManagerAtoms windowManagerAtoms;

/** A window on the desktop, as a host shows it. */
struct ShownEditor
{
    explicit ShownEditor (VarelleProcessor& proc) : editor (std::make_unique<VarelleEditor> (proc))
    {
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (60);
    }

    ~ShownEditor() { close(); }

    void close()
    {
        editor.reset();
        pumpMessages (150);
    }

    /** A press, optional drag points and a release at canvas points, delivered to the window's
        peer in its own pixels (the canvas scale applies), as the platform delivers them. */
    void gesture (juce::Point<int> from, std::initializer_list<juce::Point<int>> through, juce::ModifierKeys extra = {})
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        const float s = (float) editor->getWidth() / 940.0f;
        auto send = [&] (juce::Point<int> at, juce::ModifierKeys mods)
        {
            // The platform layer keeps the keyboard's modifiers here before it passes an event on.
            juce::ModifierKeys::currentModifiers = mods;
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat() * s, mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };
        const auto down = extra.withFlags (juce::ModifierKeys::leftButtonModifier);
        send (from, extra);
        send (from, down);
        for (const auto& at : through)
            send (at, down);
        send (through.size() > 0 ? *(through.end() - 1) : from, extra);
        juce::ModifierKeys::currentModifiers = {};
        pumpMessages (20);
    }

    std::unique_ptr<VarelleEditor> editor;
};

int modalCount() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

juce::TextButton* dialogButton (juce::AlertWindow& dialog, const juce::String& text)
{
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

class DesktopWindow : public ::testing::Test
{
protected:
    TemporaryHome home;
    VarelleProcessor proc;
};
} // namespace

//==============================================================================
TEST_F (DesktopWindow, DesktopMouseEventsReachTheCanvasAtEveryScale)
{
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (scale);
        proc.uiScale = scale;
        proc.setParameterPlain ("pan_center_note", 62.0f);
        proc.snapshot.set (Param::panCenterNote, 62);
        for (auto& solo : proc.noteSoloed)
            solo = false;
        HostListener host (proc);
        ShownEditor shown (proc);

        // The SPLIT tag on D4's line (y 306) dragged to C4's (314), through E4's (298).
        shown.gesture ({ 880, 306 }, { { 880, 298 }, { 880, 314 } });
        EXPECT_EQ (plainValue (proc, "pan_center_note"), 60.0f);
        const int index = proc.valueTreeState.getParameter ("pan_center_note")->getParameterIndex();
        EXPECT_EQ (host.gestureBegins[index], 1);
        EXPECT_EQ (host.gestureEnds[index], 1);
        EXPECT_EQ (shown.editor->getDragHandle(), -1);

        // A shift-click on the strip's C4 and one on its E4.
        shown.gesture ({ 90, 314 }, {}, juce::ModifierKeys::shiftModifier);
        shown.gesture ({ 90, 298 }, {}, juce::ModifierKeys::shiftModifier);
        EXPECT_TRUE (proc.noteSoloed[60 - 21].load());
        EXPECT_TRUE (proc.noteSoloed[64 - 21].load());
    }
}

TEST_F (DesktopWindow, SaveDialogNameRules)
{
    const struct { const char* typed; const char* button; const char* saved; } cases[] = {
        { "  Lead  ", "Save", "Lead" },        // trimmed
        { "default", "Save", nullptr },        // the reset entry, in any letter case
        { " DEFAULT ", "Save", nullptr },
        { "   ", "Save", nullptr },            // empty once trimmed
        { "", "Save", nullptr },
        { "Rhythm", "Cancel", nullptr },
        { "Rhythm 2/3", "Save", nullptr },     // cannot name a file in the folder
        { "Pad: wide", "Save", "Pad: wide" },
    };
    ShownEditor shown (proc);
    auto& editor = *shown.editor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("'") + c.typed + "' " + c.button);
        const auto before = proc.getPresetList();
        control<juce::Button> (editor, "save").triggerClick();
        pumpMessages (40);
        auto* dialog = editor.getSaveDialog();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (modalCount(), 1);
        EXPECT_TRUE (dialog->isShowing());
        EXPECT_EQ (dialog->getName(), "Save Preset");
        EXPECT_NE (dialogButton (*dialog, "Save"), nullptr);
        EXPECT_TRUE ((bool) dialogButton (*dialog, "Cancel")->getProperties()["roundedPill"]);

        dialog->getTextEditor ("name")->setText (c.typed);
        dialogButton (*dialog, c.button)->triggerClick();
        pumpMessages (60);
        EXPECT_EQ (editor.getSaveDialog(), nullptr);
        EXPECT_EQ (modalCount(), 0);

        auto after = before;
        if (c.saved != nullptr)
            after.addIfNotAlreadyThere (c.saved);
        after.sortNatural();
        auto listed = proc.getPresetList();
        listed.sortNatural();
        EXPECT_EQ (listed, after);
        if (c.saved != nullptr)
        {
            EXPECT_TRUE (home.presets().getChildFile (juce::String (c.saved) + ".xml").existsAsFile());
            // The box lists it ("Default" first).
            EXPECT_EQ (control<juce::ComboBox> (editor, "presets").getNumItems(), listed.size() + 1);
        }
    }

    // The dialog offers the current preset's name.
    control<juce::Button> (editor, "save").triggerClick();
    pumpMessages (40);
    ASSERT_NE (editor.getSaveDialog(), nullptr);
    EXPECT_EQ (editor.getSaveDialog()->getTextEditorContents ("name"), "Pad: wide");
    dialogButton (*editor.getSaveDialog(), "Cancel")->triggerClick();
    pumpMessages (40);
}

TEST_F (DesktopWindow, ClosingTheWindowTakesItsDialogAndMenusWithIt)
{
    const int desktopBefore = juce::Desktop::getInstance().getNumComponents();

    // The save dialog open, a name typed: closing saves nothing and leaves nothing behind.
    {
        ShownEditor shown (proc);
        control<juce::Button> (*shown.editor, "save").triggerClick();
        pumpMessages (40);
        ASSERT_NE (shown.editor->getSaveDialog(), nullptr);
        shown.editor->getSaveDialog()->getTextEditor ("name")->setText ("Unsaved");
    }
    EXPECT_EQ (modalCount(), 0);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore);
    EXPECT_FALSE (home.presets().getChildFile ("Unsaved.xml").exists());

    // The "⋮" menu and the preset menu, open: closing dismisses them; their answers find no
    // window.
    for (const bool presetMenu : { false, true })
    {
        SCOPED_TRACE (presetMenu ? "preset menu" : "main menu");
        ShownEditor shown (proc);
        if (presetMenu)
            shown.gesture ({ 200, 23 }, {});
        else
            control<juce::Button> (*shown.editor, "menu").triggerClick();
        pumpMessages (80);
        EXPECT_EQ (modalCount(), 1);
        EXPECT_GT (juce::Desktop::getInstance().getNumComponents(), desktopBefore + 1);
        shown.close();
        EXPECT_EQ (modalCount(), 0);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore);
    }
}
