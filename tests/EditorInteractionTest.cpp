// The window's canvas under the mouse, its menus, its timer and what the host hears of them.

#include "AboutOverlay.h"
#include "EditorHarness.h"
#include "EditorSnapshot.h"
#include "HostListener.h"
#include "LiveReadouts.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvex::test;
using varelle::params::Param;
using Layout = EditorLayout;

namespace
{
const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
const juce::ModifierKeys shiftLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);

/** The split notes as a host sets them, with the processor's per-block copies following. */
void setSplits (VarelleProcessor& proc, int low, int split, int high)
{
    proc.setParameterPlain ("pan_low_note", (float) low);
    proc.setParameterPlain ("pan_center_note", (float) split);
    proc.setParameterPlain ("pan_high_note", (float) high);
    proc.snapshot.set (Param::panLowNote, low);
    proc.snapshot.set (Param::panCenterNote, split);
    proc.snapshot.set (Param::panHighNote, high);
}

int laneY (int note) { return Layout::midiToY (note, 36, 72, 84, 436); }

/** Presses the tag on a note's line, drags to the lines of these notes, releases. */
void dragTag (VarelleEditor& editor, int fromNote, std::initializer_list<int> toNotes, int viewLow = 36, int viewRange = 72)
{
    auto& canvas = editor.getCanvas();
    const int y = Layout::midiToY (fromNote, viewLow, viewRange, 84, 436);
    canvas.mouseDown (canvasEvent (editor, { 880, juce::jlimit (94, 426, y) }, left));
    for (int note : toNotes)
        canvas.mouseDrag (canvasEvent (editor, { 880, Layout::midiToY (note, viewLow, viewRange, 84, 436) }, left));
    canvas.mouseUp (canvasEvent (editor, { 880, y }));
}

/** The soloed keys (MIDI notes). */
std::vector<int> soloedKeys (VarelleProcessor& proc)
{
    std::vector<int> keys;
    for (int k = 0; k < 88; ++k)
        if (proc.noteSoloed[(size_t) k].load())
            keys.push_back (k + 21);
    return keys;
}

/** How many pixels of the header's key text area are near white. */
int keyTextPixels (const juce::Image& image)
{
    int white = 0;
    for (int x = 760; x < 840; ++x)
        for (int y = 14; y < 34; ++y)
            white += image.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    return white;
}

juce::Image paintOf (VarelleEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

class EditorInteraction : public ::testing::Test
{
protected:
    std::unique_ptr<VarelleEditor> open() { return std::make_unique<VarelleEditor> (proc); }

    int parameterIndex (const char* id) { return proc.valueTreeState.getParameter (id)->getParameterIndex(); }

    TemporaryHome home;
    VarelleProcessor proc;
};
} // namespace

//==============================================================================
TEST_F (EditorInteraction, SplitTagDragsStopShortOfTheirNeighbours)
{
    // Splits 40 / 52 / 76, the default view.
    const struct { int tag, from, to, result; const char* id; } cases[] = {
        { 1, 52, 41, 42, "pan_center_note" },   // SPLIT: 2 above LOW
        { 1, 52, 90, 74, "pan_center_note" },   // and 2 below HIGH
        { 0, 40, 60, 50, "pan_low_note" },      // LOW: 2 below SPLIT
        { 2, 76, 50, 54, "pan_high_note" },     // HIGH: 2 above SPLIT
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " to " + juce::String (c.to));
        setSplits (proc, 40, 52, 76);
        auto editor = open();
        dragTag (*editor, c.from, { c.to });
        EXPECT_EQ (plainValue (proc, c.id), (float) c.result);
        const Param copies[] = { Param::panLowNote, Param::panCenterNote, Param::panHighNote };
        EXPECT_EQ (proc.snapshot.getInt (copies[c.tag]), c.result);
        EXPECT_EQ (editor->getDragHandle(), -1);
    }

    // HIGH to the very top of the 88-key view: the highest key, 108.
    setSplits (proc, 40, 52, 76);
    auto editor = open();
    auto& range = control<juce::Button> (*editor, "view_range");
    range.onClick();   // 72 -> 88 keys from A0
    EXPECT_EQ (editor->getViewRange(), 88);
    dragTag (*editor, 76, { 108 }, 21, 88);
    EXPECT_EQ (plainValue (proc, "pan_high_note"), 108.0f);
}

TEST_F (EditorInteraction, ADragIsOneGestureAndTheZonesFollowTheLowAndHighNotes)
{
    setSplits (proc, 40, 52, 76);
    auto editor = open();
    HostListener host (proc);

    // LOW through 44 to 45: one gesture, the zone ranges re-derived at every step.
    dragTag (*editor, 40, { 44, 45 });
    const int low = parameterIndex ("pan_low_note");
    EXPECT_EQ (host.gestureBegins[low], 1);
    EXPECT_EQ (host.gestureEnds[low], 1);
    EXPECT_EQ (host.changes[low], 2);
    EXPECT_EQ (host.total (host.gestureBegins), 1);
    EXPECT_EQ (zoneRanges (proc), (std::vector<int> { 21, 45, 46, 76, 77, 108 }));

    // SPLIT moves: the zones stay (they follow LOW and HIGH only).
    host.clear();
    dragTag (*editor, 52, { 60 });
    EXPECT_EQ (plainValue (proc, "pan_center_note"), 60.0f);
    EXPECT_EQ (host.gestureBegins[parameterIndex ("pan_center_note")], 1);
    EXPECT_EQ (proc.zones[0].highNote.load(), 45);
    EXPECT_EQ (proc.zones[1].lowNote.load(), 46);
    EXPECT_EQ (proc.zones[1].highNote.load(), 76);

    // A press and release without motion, and a drag that stays on its note: nothing.
    host.clear();
    dragTag (*editor, 60, {});
    dragTag (*editor, 60, { 60 });
    EXPECT_EQ (host.total (host.changes), 0);
    EXPECT_EQ (host.total (host.gestureBegins), 0);
    EXPECT_EQ (plainValue (proc, "pan_center_note"), 60.0f);

    // The tags follow the notes they show: SPLIT's now sits on C4's line.
    EXPECT_EQ (editor->splitTagAreas()[1], Rect (840, laneY (60) - 10, 80, 20));
}

TEST_F (EditorInteraction, ClosingTheWindowMidDragEndsTheGesture)
{
    setSplits (proc, 40, 52, 76);
    HostListener host (proc);
    {
        auto editor = open();
        auto& canvas = editor->getCanvas();
        canvas.mouseDown (canvasEvent (*editor, { 880, laneY (52) }, left));
        canvas.mouseDrag (canvasEvent (*editor, { 880, laneY (57) }, left));
    }
    const int split = parameterIndex ("pan_center_note");
    EXPECT_EQ (host.gestureBegins[split], 1);
    EXPECT_EQ (host.gestureEnds[split], 1);
}

//==============================================================================
TEST_F (EditorInteraction, PianoStripClicksSoloKeys)
{
    auto editor = open();
    auto& canvas = editor->getCanvas();
    auto press = [&] (int x, int y, juce::ModifierKeys mods) { canvas.mouseDown (canvasEvent (*editor, { x, y }, mods)); };

    // Between C4 (y 314) and D4 (306), at C#4's height: over the black keys it picks C#4; further
    // right only white keys count, and the lower of the two equally near wins.
    press (60, 310, left);
    EXPECT_EQ (soloedKeys (proc), std::vector<int> ({ 61 }));
    press (90, 310, left);
    EXPECT_EQ (soloedKeys (proc), std::vector<int> ({ 60 }));

    // Shift adds keys; a plain click on a soloed key clears them all.
    press (90, laneY (64), shiftLeft);
    press (90, laneY (67), shiftLeft);
    EXPECT_EQ (soloedKeys (proc), std::vector<int> ({ 60, 64, 67 }));
    press (90, laneY (64), left);
    EXPECT_TRUE (soloedKeys (proc).empty());

    // Shift toggles one off; a plain click on an unsoloed key leaves it alone soloed.
    press (90, laneY (64), shiftLeft);
    press (90, laneY (67), shiftLeft);
    press (90, laneY (64), shiftLeft);
    EXPECT_EQ (soloedKeys (proc), std::vector<int> ({ 67 }));
    press (90, laneY (72), left);
    EXPECT_EQ (soloedKeys (proc), std::vector<int> ({ 72 }));

    // The channel past the keys is never touched; the lane's edges still count (at its bottom
    // edge B1, just below the view, is the nearest), beyond them not.
    proc.noteSoloed[88] = true;
    press (5, 436, left);
    EXPECT_EQ (soloedKeys (proc), std::vector<int> ({ 35 }));
    EXPECT_TRUE (proc.noteSoloed[88].load());
    press (102, 300, left);
    press (50, 83, left);
    EXPECT_EQ (soloedKeys (proc), std::vector<int> ({ 35 }));
}

TEST_F (EditorInteraction, PopUpMenuClicksDoNothingAnywhere)
{
    setPlain (proc, "zone_fx_enabled", 1.0f);
    auto editor = open();
    auto& canvas = editor->getCanvas();
    const juce::ModifierKeys popups[] = { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                          juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier) };
    const juce::Point<int> places[] = { { 200, 20 },    // the preset box
                                        { 40, 20 },     // the title corner
                                        { 880, 306 },   // the SPLIT tag
                                        { 60, 310 },    // the strip
                                        { 822, 239 } }; // the HIGH marker
    for (const auto& mods : popups)
        for (const auto& at : places)
        {
            canvas.mouseDown (canvasEvent (*editor, at, mods));
            canvas.mouseDrag (canvasEvent (*editor, { at.x, at.y + 40 }, mods));
            canvas.mouseUp (canvasEvent (*editor, at, mods));
        }
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_TRUE (soloedKeys (proc).empty());
    EXPECT_EQ (editor->getSelectedZone(), -1);
    EXPECT_EQ (plainValue (proc, "pan_center_note"), 62.0f);
    for (auto* child : editor->getCanvas().getChildren())
        EXPECT_EQ (dynamic_cast<VarelleEditor::AboutOverlay*> (child), nullptr);
}

TEST_F (EditorInteraction, ZoneMarkersHoverAndSwitchPanels)
{
    setPlain (proc, "zone_fx_enabled", 1.0f);
    auto editor = open();
    auto& canvas = editor->getCanvas();
    auto move = [&] (int x, int y) { canvas.mouseMove (canvasEvent (*editor, { x, y })); };

    // Markers on the default split lines (y 356, 306, 239) at x 822: hovered below 18 units.
    move (822, 306);
    EXPECT_EQ (editor->getHoveredZoneMarker(), 1);
    move (822 + 18, 306);                 // 324 squared units
    EXPECT_EQ (editor->getHoveredZoneMarker(), 1);
    move (822 + 18, 307);                 // 325: off
    EXPECT_EQ (editor->getHoveredZoneMarker(), -1);
    move (830, 245);
    EXPECT_EQ (editor->getHoveredZoneMarker(), 2);

    // Clicks open, switch and close the panel.
    canvas.mouseDown (canvasEvent (*editor, { 822, 356 }, left));
    EXPECT_EQ (editor->getSelectedZone(), 0);
    canvas.mouseDown (canvasEvent (*editor, { 822, 306 }, left));
    EXPECT_EQ (editor->getSelectedZone(), 1);
    canvas.mouseDown (canvasEvent (*editor, { 822, 306 }, left));
    EXPECT_EQ (editor->getSelectedZone(), -1);

    // With zone effects off the markers neither react nor hover.
    setPlain (proc, "zone_fx_enabled", 0.0f);
    move (822, 306);
    EXPECT_EQ (editor->getHoveredZoneMarker(), -1);
    canvas.mouseDown (canvasEvent (*editor, { 822, 306 }, left));
    EXPECT_EQ (editor->getSelectedZone(), -1);
}

TEST_F (EditorInteraction, AboutBoxOpensFromTheTitleCornerAndClosesOnAnyClick)
{
    auto editor = open();
    auto& canvas = editor->getCanvas();
    canvas.mouseDown (canvasEvent (*editor, { 89, 46 }, left));
    auto* about = dynamic_cast<VarelleEditor::AboutOverlay*> (canvas.getChildren().getLast());
    ASSERT_NE (about, nullptr);
    EXPECT_TRUE (about->isVisible());

    // A click on the card hides it; the corner shows the same box again.
    about->mouseDown (canvasEvent (*editor, { 470, 260 }, left));
    EXPECT_FALSE (about->isVisible());
    canvas.mouseDown (canvasEvent (*editor, { 0, 0 }, left));
    EXPECT_EQ (canvas.getChildren().getLast(), about);
    EXPECT_TRUE (about->isVisible());

    // Just outside the corner (90, 47): nothing new.
    about->setVisible (false);
    canvas.mouseDown (canvasEvent (*editor, { 90, 20 }, left));
    EXPECT_FALSE (about->isVisible());
}

//==============================================================================
namespace
{
struct MenuItem
{
    int id;
    juce::String text;
    bool ticked;
    bool operator== (const MenuItem& o) const { return id == o.id && text == o.text && ticked == o.ticked; }
};

std::ostream& operator<< (std::ostream& out, const MenuItem& item)
{
    return out << item.id << " \"" << item.text << "\"" << (item.ticked ? " ticked" : "");
}

/** The leaf items of a menu, in order, with the sub-menu titles in front. */
std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        items.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isTicked });
    return items;
}
} // namespace

TEST_F (EditorInteraction, MainMenuItemsIdsAndTicks)
{
    auto editor = open();
    const std::vector<MenuItem> expected = {
        { 0, "Detection Engine", false },
        { 2000, "Auto (currently Classical)", true }, { 2001, "Classical", false }, { 2002, "Neural (Universal, beta)", false },
        { 0, "Instrument", false },
        { 3000, "Guitar", true }, { 3001, "Piano", false }, { 3002, "Percussive", false }, { 3003, "Bass", false },
        { 0, "Resize", false },
        { 100, "100%", true }, { 125, "125%", false }, { 150, "150%", false }, { 175, "175%", false }, { 200, "200%", false },
    };
    proc.getNoteSeparator().engineSelect = 0;
    proc.getNoteSeparator().autoEngine = 1;
    EXPECT_EQ (itemsOf (editor->createMainMenu()), expected);

    // The automatic choice names the engine in effect.
    proc.getNoteSeparator().autoEngine = 2;
    EXPECT_EQ (itemsOf (editor->createMainMenu())[1].text, "Auto (currently Neural)");

    // Choices: the engine, the instrument, the size; each ticked when the menu opens again.
    editor->applyMainMenuChoice (2002);
    editor->applyMainMenuChoice (3003);
    editor->applyMainMenuChoice (150);
    EXPECT_EQ (plainValue (proc, "detection_engine"), 2.0f);
    EXPECT_EQ (plainValue (proc, "detection_preset"), 3.0f);
    EXPECT_EQ (editor->getWidth(), 1410);
    EXPECT_EQ (editor->getHeight(), 780);
    std::vector<int> ticked;
    for (const auto& item : itemsOf (editor->createMainMenu()))
    {
        if (item.ticked)
            ticked.push_back (item.id);
        EXPECT_TRUE (item.id != 2000 || item.text == "Auto") << item.text;
    }
    EXPECT_EQ (ticked, std::vector<int> ({ 2002, 3003, 150 }));

    // A width the host chose: the size within 2 % of it is ticked; ids outside the menu do nothing.
    editor->setSize (1175, 650);
    ticked.clear();
    for (const auto& item : itemsOf (editor->createMainMenu()))
        if (item.ticked && item.id < 1000)
            ticked.push_back (item.id);
    EXPECT_EQ (ticked, std::vector<int> ({ 125 }));
    for (int id : { 0, -1, 99, 201, 1999, 2003, 2999, 3004 })
        editor->applyMainMenuChoice (id);
    EXPECT_EQ (editor->getWidth(), 1175);
    EXPECT_EQ (plainValue (proc, "detection_engine"), 2.0f);
    EXPECT_EQ (plainValue (proc, "detection_preset"), 3.0f);
}

TEST_F (EditorInteraction, PresetMenuLoadsResetsAndShowsTheName)
{
    proc.setParameterPlain ("master_pan", 0.3f);
    proc.savePreset ("Lead");
    proc.setParameterPlain ("master_pan", 0.8f);
    auto editor = open();
    auto& box = control<juce::ComboBox> (*editor, "presets");

    const auto names = proc.getPresetList();
    ASSERT_EQ (names, juce::StringArray ({ "Lead" }));
    EXPECT_EQ (itemsOf (editor->createPresetMenu (juce::StringArray ({ "Lead", "Warm" }))),
               std::vector<MenuItem> ({ { 1, "Default", false }, { 2, "Lead", false }, { 3, "Warm", false } }));

    editor->applyPresetChoice (2, names);
    EXPECT_NEAR (plainValue (proc, "master_pan"), 0.3f, 1e-6);
    EXPECT_NEAR (control<juce::Slider> (*editor, "master_pan").getValue(), 0.3, 1e-6);
    EXPECT_EQ (box.getText(), "Lead");
    EXPECT_EQ (proc.getCurrentPresetName(), "Lead");

    // "Default" resets.
    editor->applyPresetChoice (1, names);
    EXPECT_NEAR (plainValue (proc, "master_pan"), 0.5f, 1e-6);
    EXPECT_EQ (box.getText(), "Default");

    // A preset whose file went away meanwhile: nothing loads, its name still shows.
    proc.setParameterPlain ("master_pan", 0.9f);
    home.presets().getChildFile ("Lead.xml").deleteFile();
    editor->applyPresetChoice (2, names);
    EXPECT_NEAR (plainValue (proc, "master_pan"), 0.9f, 1e-6);
    EXPECT_EQ (box.getText(), "Lead");

    // Dismissed: nothing.
    editor->applyPresetChoice (0, names);
    editor->applyPresetChoice (3, names);
    EXPECT_EQ (box.getText(), "Lead");
    EXPECT_NEAR (plainValue (proc, "master_pan"), 0.9f, 1e-6);
}

//==============================================================================
TEST_F (EditorInteraction, TimerAnimatesAndAnIdleWindowRepaintsNothing)
{
    prepare (proc, 1, 512);
    auto editor = open();
    auto& repaints = RepaintCounter::installOn (*editor);

    // The first ticks settle the window (the presets folder is listed); then, with nothing
    // sounding, no zone panel and zone effects off, nothing is repainted.
    pumpMessages (120);
    repaints.count = 0;
    pumpMessages (250);
    EXPECT_EQ (repaints.count, 0);

    // The animation phase advances by 2 pi / 50 per tick.
    const float phase = editor->getAnimPhase();
    const float ticks = phase / 0.1256636f;
    EXPECT_GE (ticks, 5.0f);
    EXPECT_NEAR (ticks, std::round (ticks), 1e-3);

    // A chord: the display animates; once it has died away and the analysis shows no note,
    // the window stops again.
    process (proc, pluckedChord ({ 48, 52, 55, 60 }, 0.5), nullptr, { 512 });
    ASSERT_GT (proc.getDisplayState().latest().activeCount, 0);
    repaints.count = 0;
    pumpMessages (120);
    EXPECT_GE (repaints.count, 2);

    process (proc, std::vector<float> (44100 * 3, 0.0f), nullptr, { 512 });
    ASSERT_EQ (proc.getDisplayState().latest().activeCount, 0);
    pumpMessages (120);
    repaints.count = 0;
    pumpMessages (200);
    EXPECT_EQ (repaints.count, 0);

    // Zone effects on: the markers are live, the display repaints at every tick.
    setPlain (proc, "zone_fx_enabled", 1.0f);
    pumpMessages (80);
    repaints.count = 0;
    pumpMessages (200);
    EXPECT_GE (repaints.count, 3);
}

TEST_F (EditorInteraction, HostHearsOfALatencyChangeOnceAndOfSolosNever)
{
    prepare (proc, 2, 256);
    auto editor = open();
    pumpMessages (80);
    HostListener host (proc);

    // Within one tick: exactly one notification, and no more later.
    control<juce::Button> (*editor, "latency_mode").onClick();
    pumpMessages (45);
    EXPECT_EQ (host.stateChanges, 1);
    pumpMessages (120);
    EXPECT_EQ (host.stateChanges, 1);

    // Key solos from the strip and a zone solo are not saved: nothing.
    host.clear();
    editor->getCanvas().mouseDown (canvasEvent (*editor, { 90, 314 }, shiftLeft));
    editor->getCanvas().mouseDown (canvasEvent (*editor, { 90, 306 }, shiftLeft));
    click (control<juce::Button> (*editor, "zone_1_solo"));
    pumpMessages (120);
    EXPECT_EQ (host.stateChanges, 0);
    EXPECT_EQ (host.otherChanges, 0);
    EXPECT_EQ (host.total (host.changes), 0);
    EXPECT_EQ (soloedKeys (proc), std::vector<int> ({ 60, 62 }));
}

TEST_F (EditorInteraction, ChoosingAutoHidesTheKeyWhileTheAudioThreadClearsIt)
{
    prepare (proc, 2, 256);
    auto editor = open();
    editor->setSize (940, 520);
    auto& key = control<juce::ComboBox> (*editor, "key");

    key.setSelectedId (4, juce::sendNotificationSync);   // "D", fixed
    runBlock (proc);
    EXPECT_GT (keyTextPixels (paintOf (*editor)), 20);

    // "Auto": no key shows at once, though no block has cleared it yet.
    key.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (proc.getKeyRoot(), 2);
    EXPECT_EQ (keyTextPixels (paintOf (*editor)), 0);
    pumpMessages (80);
    EXPECT_EQ (keyTextPixels (paintOf (*editor)), 0);

    // The block clears it; a key that detection publishes afterwards shows.
    runBlock (proc);
    EXPECT_EQ (proc.getDisplayState().latest().keyRoot, -1);
    pumpMessages (80);
    proc.setKey (7, 0);
    runBlock (proc);
    pumpMessages (80);
    EXPECT_GT (keyTextPixels (paintOf (*editor)), 20);
}

TEST_F (EditorInteraction, TheDisplayShowsTheWindowsOwnSettingsAtOnce)
{
    // No audio runs: a drag and a solo still show in the next paint.
    setSplits (proc, 40, 52, 76);
    auto editor = open();
    dragTag (*editor, 52, { 60 });
    editor->getCanvas().mouseDown (canvasEvent (*editor, { 90, laneY (72) }, left));

    const auto& f = editor->displayFrame();
    EXPECT_EQ (f.panCenterNote, 60);
    EXPECT_TRUE (f.noteSoloed[72 - 21]);
    EXPECT_EQ (f.zoneHigh[0], 40);
    EXPECT_EQ (proc.getDisplayState().latest().sequence, 0u);
}
