#include "AboutOverlay.h"
#include "EditorHarness.h"
#include "EditorSnapshot.h"
#include "HostListener.h"

#include <gtest/gtest.h>

using namespace orvex::test;
using varelle::params::Param;

namespace
{
/** Bounds of a control in the editor's own (host) pixels: its canvas bounds through the scale. */
Rect inWindow (VarelleEditor& editor, juce::Component& c)
{
    return editor.getLocalArea (&c, c.getLocalBounds());
}

class Editor : public ::testing::Test
{
protected:
    std::unique_ptr<VarelleEditor> open()
    {
        return std::make_unique<VarelleEditor> (proc);
    }

    TemporaryHome home;
    VarelleProcessor proc;
};
} // namespace

//==============================================================================
TEST_F (Editor, OpensAtTheStoredScaleWithTheTransformOnTheCanvas)
{
    const struct { float stored; int width, height; float s; } cases[] = {
        { 1.0f, 940, 520, 1.0f }, { 1.5f, 1410, 780, 1.5f }, { 2.0f, 1880, 1040, 2.0f }, { 3.0f, 1880, 1040, 2.0f }, { 0.5f, 940, 520, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        proc.uiScale = c.stored;
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        // The editor keeps its own transform for the host; the canvas carries the scale.
        EXPECT_TRUE (editor->getTransform().isIdentity());
        EXPECT_EQ (editor->getCanvas().getBounds(), Rect (0, 0, 940, 520));
        EXPECT_EQ (editor->getCanvas().getTransform(), c.s > 1.01f ? juce::AffineTransform::scale (c.s) : juce::AffineTransform());
        // Opening the window leaves the stored scale alone, even one it clamps.
        EXPECT_EQ (proc.uiScale.load(), c.stored);
    }
}

TEST_F (Editor, ControlsSitAtTheirCanvasPlacesAtEveryScale)
{
    const struct { bool staticPan, dual; int panMode, glide, pan, flip, hard, stereo, width; } rows[] = {
        { true, true, 221, -1, 358, 430, 488, 560, -1 },
        { false, false, 149, 286, 358, 430, 488, 560, 701 },
    };
    for (const float scale : { 1.0f, 1.5f, 2.0f })
        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (scale) + (row.staticPan ? " STATIC+DUAL" : " DYNAMIC+M/S"));
            proc.uiScale = scale;
            proc.latencyMode = row.staticPan ? 0 : 2;
            setPlain (proc, "pan_mode", row.staticPan ? 1.0f : 0.0f);
            setPlain (proc, "stereo_mode", row.dual ? 1.0f : 0.0f);
            setPlain (proc, "zone_fx_enabled", 1.0f);
            auto editor = open();
            editor->setSelectedZone (1);

            auto expect = [&] (juce::Component& c, Rect logical)
            {
                EXPECT_TRUE (c.isVisible()) << c.getComponentID();
                EXPECT_EQ (c.getBounds(), logical) << c.getComponentID();
                const auto shown = inWindow (*editor, c);
                EXPECT_NEAR (shown.getX(), logical.getX() * scale, 1.0) << c.getComponentID();
                EXPECT_NEAR (shown.getWidth(), logical.getWidth() * scale, 1.0) << c.getComponentID();
            };

            expect (control<PillToggle> (*editor, "pan_mode"), { row.panMode, 478, 129, 33 });
            expect (control<juce::Slider> (*editor, "master_pan"), { row.pan, 439, 56, 56 });
            expect (control<juce::Button> (*editor, "flip_lr"), { row.flip, 484, 50, 20 });
            expect (control<juce::Slider> (*editor, "pan_hardness"), { row.hard, 439, 56, 56 });
            expect (control<PillToggle> (*editor, "stereo_mode"), { row.stereo, 478, 129, 33 });
            if (row.glide < 0)
                EXPECT_FALSE (control<juce::Slider> (*editor, "pan_glide").isVisible());
            else
                expect (control<juce::Slider> (*editor, "pan_glide"), { row.glide, 439, 56, 56 });
            if (row.width < 0)
                EXPECT_FALSE (control<juce::Slider> (*editor, "stereo_width").isVisible());
            else
                expect (control<juce::Slider> (*editor, "stereo_width"), { row.width, 439, 56, 56 });

            // Top bar: the key box at 590 in STUDIO, 660 in MELODY with the melody pick.
            expect (control<juce::ComboBox> (*editor, "presets"), { 148, 13, 110, 21 });
            expect (control<juce::ComboBox> (*editor, "key"), { row.staticPan ? 590 : 660, 13, 68, 21 });
            EXPECT_EQ (control<juce::ComboBox> (*editor, "melody").isVisible(), ! row.staticPan);
            expect (control<juce::Button> (*editor, "menu"), { 910, 12, 22, 22 });

            // The MID zone (53 .. 59, middle note G#3 at y 333 on the default view): its panel
            // at y 291.
            expect (control<juce::Slider> (*editor, "zone_1_volume"), { 171, 312, 41, 41 });
            expect (control<juce::Slider> (*editor, "zone_1_delay_mix"), { 540, 312, 41, 41 });
            expect (control<juce::Button> (*editor, "zone_1_solo"), { 143, 298, 20, 14 });
            expect (control<juce::Slider> (*editor, "reverb_size"), { 707, 312, 41, 41 });
            EXPECT_FALSE (control<juce::Slider> (*editor, "zone_0_volume").isVisible());
        }
}

TEST_F (Editor, ZonePanelShowsOnlyWithZoneEffectsOnAndItsDelayControlBySync)
{
    auto editor = open();
    auto& volume = control<juce::Slider> (*editor, "zone_2_volume");
    auto& time = control<juce::Slider> (*editor, "zone_2_delay_time");
    auto& division = control<juce::ComboBox> (*editor, "zone_2_division");
    auto& mix = control<juce::Slider> (*editor, "reverb_mix");

    editor->setSelectedZone (2);
    EXPECT_FALSE (volume.isVisible());   // zone effects off
    EXPECT_FALSE (mix.isVisible());

    click (control<juce::Button> (*editor, "zone_fx_enabled"));
    EXPECT_TRUE (volume.isVisible());
    EXPECT_TRUE (time.isVisible());
    EXPECT_FALSE (division.isVisible());
    EXPECT_TRUE (mix.isVisible());

    click (control<juce::Button> (*editor, "zone_2_sync"));
    EXPECT_FALSE (time.isVisible());
    EXPECT_TRUE (division.isVisible());
    EXPECT_EQ (division.getBounds().getX(), 443);

    // Host automation turns zone effects off: the panel goes at the next tick.
    setPlain (proc, "zone_fx_enabled", 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return ! volume.isVisible(); }));
    EXPECT_FALSE (division.isVisible());
    EXPECT_FALSE (mix.isVisible());
}


TEST_F (Editor, ZoneMarkersOpenAndCloseThePanels)
{
    setPlain (proc, "zone_fx_enabled", 1.0f);
    auto editor = open();
    auto& canvas = editor->getCanvas();
    // Default split notes 52, 62, 76 on the default view: markers at y 356, 306 and 239.
    canvas.mouseDown (canvasEvent (*editor, { 822, 356 }));
    EXPECT_EQ (editor->getSelectedZone(), 0);
    canvas.mouseDown (canvasEvent (*editor, { 832, 251 }));   // 244 squared units away: still on it
    EXPECT_EQ (editor->getSelectedZone(), 2);
    canvas.mouseDown (canvasEvent (*editor, { 822, 239 }));
    EXPECT_EQ (editor->getSelectedZone(), -1);
    canvas.mouseDown (canvasEvent (*editor, { 822, 306 }, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (editor->getSelectedZone(), -1);   // a pop-up-menu click does nothing
    canvas.mouseDown (canvasEvent (*editor, { 839, 306 }));
    EXPECT_EQ (editor->getSelectedZone(), -1);   // 289 squared units away: too far

    // With zone effects off the markers do nothing.
    setPlain (proc, "zone_fx_enabled", 0.0f);
    canvas.mouseDown (canvasEvent (*editor, { 822, 306 }));
    EXPECT_EQ (editor->getSelectedZone(), -1);

    // The title corner opens the about box; its own click hides it.
    canvas.mouseDown (canvasEvent (*editor, { 40, 20 }));
    auto* about = canvas.getChildren().getLast();
    ASSERT_NE (dynamic_cast<VarelleEditor::AboutOverlay*> (about), nullptr);
    EXPECT_TRUE (about->isVisible());
    EXPECT_EQ (about->getBounds(), Rect (0, 0, 940, 520));
}

//==============================================================================
// Every parameter and the control that sets it. Host-only parameters have none in the window
// (the README lists them).
namespace
{
enum class Kind { knob, toggle, pill, keyBox, menu, hostOnly };

struct Binding
{
    const char* id;
    Kind kind;
};

std::vector<Binding> bindings()
{
    std::vector<Binding> list = {
        { "pan_enabled", Kind::toggle },       { "pan_mode", Kind::pill },           { "pan_hardness", Kind::knob },
        { "pan_glide", Kind::knob },           { "pan_spread", Kind::hostOnly },     { "pan_low_note", Kind::hostOnly },
        { "pan_center_note", Kind::hostOnly }, { "pan_high_note", Kind::hostOnly },  { "stereo_mode", Kind::pill },
        { "stereo_width", Kind::knob },        { "output_width", Kind::hostOnly },   { "master_pan", Kind::knob },
        { "flip_lr", Kind::toggle },           { "output_gain_db", Kind::knob },     { "wet_dry_mix", Kind::knob },
        { "reverb_mix", Kind::knob },          { "reverb_size", Kind::knob },        { "zone_fx_enabled", Kind::toggle },
        { "midi_offset", Kind::hostOnly },     { "auto_key", Kind::keyBox },         { "detection_engine", Kind::menu },
        { "detection_preset", Kind::menu },
    };
    static std::vector<std::string> zoneIDs;
    zoneIDs.clear();
    for (int z = 0; z < 3; ++z)
        for (int s = 0; s < 8; ++s)
            zoneIDs.push_back (varelle::params::zoneParamID (z, s));
    for (const auto& id : zoneIDs)
        list.push_back ({ id.c_str(), Kind::knob });
    return list;
}

/** The ticked item ids of the window's "⋮" menu. */
std::vector<int> tickedMenuItems (VarelleEditor& editor)
{
    const auto menu = editor.createMainMenu();
    std::vector<int> ticked;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().isTicked)
            ticked.push_back (it.getItem().itemID);
    return ticked;
}
} // namespace

TEST_F (Editor, EveryParameterIsBoundBothWays)
{
    const auto list = bindings();
    ASSERT_EQ (list.size(), 46u);
    for (auto* param : proc.getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        EXPECT_TRUE (std::any_of (list.begin(), list.end(), [&id] (const Binding& b) { return id == b.id; })) << id;
    }

    prepare (proc, 2, 256);
    auto editor = open();
    HostListener host (proc);

    for (const auto& binding : list)
    {
        const juce::String id (binding.id);
        SCOPED_TRACE (id);
        auto* param = proc.valueTreeState.getParameter (id);
        const int index = param->getParameterIndex();
        host.clear();

        // The control moves: the parameter follows, as one gesture the host records.
        switch (binding.kind)
        {
            case Kind::hostOnly:
                EXPECT_EQ (findById (*editor, id), nullptr);
                continue;

            case Kind::knob:
            {
                auto& slider = control<juce::Slider> (*editor, id);
                const double target = param->convertFrom0to1 (param->convertTo0to1 (param->convertFrom0to1 (0.35f)));
                slider.setValue (target, juce::sendNotificationSync);
                EXPECT_NEAR (plainValue (proc, id), target, 1e-4);
                break;
            }
            case Kind::toggle:
            {
                auto& button = control<juce::Button> (*editor, id);
                const bool was = plainValue (proc, id) >= 0.5f;
                click (button);
                EXPECT_EQ (plainValue (proc, id) >= 0.5f, ! was);
                break;
            }
            case Kind::pill:
            {
                auto& pill = control<PillToggle> (*editor, id);
                const float was = plainValue (proc, id);
                click (pill);
                EXPECT_EQ (plainValue (proc, id), 1.0f - was);
                break;
            }
            case Kind::keyBox:
            {
                auto& key = control<juce::ComboBox> (*editor, "key");
                key.setSelectedId (5, juce::sendNotificationSync);   // "D#": a fixed key
                EXPECT_EQ (plainValue (proc, id), 0.0f);
                host.clear();
                key.setSelectedId (1, juce::sendNotificationSync);   // "Auto"
                EXPECT_EQ (plainValue (proc, id), 1.0f);
                break;
            }
            case Kind::menu:
            {
                const int base = id == "detection_engine" ? 2000 : 3000;
                editor->applyMainMenuChoice (base + 2);
                EXPECT_EQ (plainValue (proc, id), 2.0f);
                break;
            }
        }
        EXPECT_GE (host.changes[index], 1);
        // A drag on a knob is framed by the attachment itself (drag start and end); the writes
        // of buttons, pills, the key box and the menu are one gesture each.
        if (binding.kind != Kind::knob)
        {
            EXPECT_EQ (host.gestureBegins[index], 1);
            EXPECT_EQ (host.gestureEnds[index], 1);
        }

        // The host moves the parameter: the control follows (pills, the key box and menu
        // ticks at the window's next tick; the key box after the block that copies "auto_key").
        switch (binding.kind)
        {
            case Kind::knob:
            {
                param->setValueNotifyingHost (0.8f);
                EXPECT_NEAR (control<juce::Slider> (*editor, id).getValue(), param->convertFrom0to1 (0.8f), 1e-4);
                break;
            }
            case Kind::toggle:
            {
                const bool now = plainValue (proc, id) >= 0.5f;
                param->setValueNotifyingHost (now ? 0.0f : 1.0f);
                EXPECT_EQ (control<juce::Button> (*editor, id).getToggleState(), ! now);
                break;
            }
            case Kind::pill:
            {
                const bool now = plainValue (proc, id) >= 0.5f;
                param->setValueNotifyingHost (now ? 0.0f : 1.0f);
                pumpMessages (80);
                EXPECT_EQ (control<PillToggle> (*editor, id).getState(), ! now);
                break;
            }
            case Kind::keyBox:
            {
                param->setValueNotifyingHost (0.0f);
                runBlock (proc);
                pumpMessages (80);
                // Automatic detection off with no fixed key yet: the box stays on "Auto" until
                // a key is chosen; with one, it shows it.
                proc.setKey (7, 0);
                pumpMessages (80);
                EXPECT_EQ (control<juce::ComboBox> (*editor, "key").getSelectedId(), 9);
                param->setValueNotifyingHost (1.0f);
                runBlock (proc);
                pumpMessages (80);
                EXPECT_EQ (control<juce::ComboBox> (*editor, "key").getSelectedId(), 1);
                break;
            }
            case Kind::menu:
            {
                param->setValueNotifyingHost (param->convertTo0to1 (1.0f));
                const int base = id == "detection_engine" ? 2000 : 3000;
                const auto ticked = tickedMenuItems (*editor);
                EXPECT_NE (std::find (ticked.begin(), ticked.end(), base + 1), ticked.end());
                EXPECT_EQ (std::find (ticked.begin(), ticked.end(), base + 2), ticked.end());
                break;
            }
            case Kind::hostOnly:
                break;
        }
    }
}

TEST_F (Editor, DirectWritesReachTheProcessor)
{
    auto editor = open();

    // Zone panel: SYNC, the division, the solo button and a knob's record field.
    click (control<juce::Button> (*editor, "zone_1_sync"));
    EXPECT_TRUE (proc.zones[1].delaySync.load());
    control<juce::ComboBox> (*editor, "zone_1_division").setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (proc.zones[1].delaySyncDiv.load(), 5);
    click (control<juce::Button> (*editor, "zone_2_solo"));
    EXPECT_TRUE (proc.zoneSoloed[2].load());
    EXPECT_FALSE (proc.zoneSoloed[1].load());
    control<juce::Slider> (*editor, "zone_0_eq_mid").setValue (5.0, juce::sendNotificationSync);
    EXPECT_EQ (proc.zones[0].eqMidGain.load(), 5.0f);
    control<juce::Slider> (*editor, "zone_2_delay_time").setValue (120.0, juce::sendNotificationSync);
    EXPECT_EQ (proc.zones[2].delayTimeMs.load(), 120.0f);

    // Both pills write the audio thread's copy at once.
    click (control<PillToggle> (*editor, "pan_mode"));
    EXPECT_EQ (proc.snapshot.getInt (Param::panMode), 0);
    click (control<PillToggle> (*editor, "stereo_mode"));
    EXPECT_EQ (proc.snapshot.getInt (Param::stereoMode), 0);

    // Flip, pan power and zone effects: the per-block copies, and the flip caption.
    auto& flip = control<juce::Button> (*editor, "flip_lr");
    click (flip);
    EXPECT_TRUE (proc.snapshot.getBool (Param::flipLR));
    EXPECT_EQ (flip.getButtonText(), "R>L");
    click (control<juce::Button> (*editor, "pan_enabled"));
    EXPECT_FALSE (proc.snapshot.getBool (Param::panEnabled));
    click (control<juce::Button> (*editor, "zone_fx_enabled"));
    EXPECT_TRUE (proc.snapshot.getBool (varelle::params::Param::zoneFxEnabled));

    // Key box and quality button.
    auto& key = control<juce::ComboBox> (*editor, "key");
    auto& quality = control<juce::Button> (*editor, "key_quality");
    EXPECT_FALSE (quality.isEnabled());
    EXPECT_FLOAT_EQ (quality.getAlpha(), 0.4f);   // automatic key when the window opened
    click (quality);
    EXPECT_EQ (quality.getButtonText(), "Minor");
    EXPECT_TRUE (proc.autoKeyEnabled.load());     // no key chosen yet: the quality alone changes nothing
    key.setSelectedId (4, juce::sendNotificationSync);   // "D"
    EXPECT_FALSE (proc.autoKeyEnabled.load());
    EXPECT_EQ (plainValue (proc, "auto_key"), 0.0f);
    EXPECT_EQ (proc.getKeyRoot(), 2);
    EXPECT_EQ (proc.getKeyQuality(), 1);
    EXPECT_EQ (proc.getNoteSeparator().chordDetector.keyRoot.load(), 2);
    EXPECT_TRUE (quality.isEnabled());
    EXPECT_FLOAT_EQ (quality.getAlpha(), 1.0f);
    click (quality);
    EXPECT_EQ (quality.getButtonText(), "Major");
    EXPECT_EQ (proc.getKeyRoot(), 2);
    EXPECT_EQ (proc.getKeyQuality(), 0);
    key.setSelectedId (1, juce::sendNotificationSync);   // "Auto"
    EXPECT_TRUE (proc.autoKeyEnabled.load());
    EXPECT_EQ (plainValue (proc, "auto_key"), 1.0f);
    // The key is the audio thread's to clear, at its next block; the display hides it now.
    EXPECT_EQ (proc.getKeyRoot(), 2);
    EXPECT_TRUE (proc.isKeyDetectionRestartPending());
    prepare (proc, 2, 256);
    runBlock (proc);
    EXPECT_EQ (proc.getKeyRoot(), -1);
    EXPECT_EQ (proc.getNoteSeparator().chordDetector.keyRoot.load(), -1);
    EXPECT_FALSE (quality.isEnabled());
    EXPECT_FLOAT_EQ (quality.getAlpha(), 0.6f);

    // The latency mode cycles; MELODY shows the melody pick, which writes its choice.
    auto& latency = control<juce::Button> (*editor, "latency_mode");
    EXPECT_FALSE (latency.isVisible());
    latency.onClick();
    EXPECT_EQ (proc.latencyMode.load(), 1);
    EXPECT_TRUE (proc.latencyChangePending.load());
    EXPECT_EQ (latency.getButtonText(), "LIVE");
    latency.onClick();
    EXPECT_EQ (latency.getButtonText(), "MELODY");
    auto& melody = control<juce::ComboBox> (*editor, "melody");
    EXPECT_TRUE (melody.isVisible());
    EXPECT_EQ (key.getX(), 660);
    melody.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (proc.melodySelection.load(), 2);
    melody.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (proc.melodySelection.load(), 1);
    latency.onClick();
    EXPECT_EQ (proc.latencyMode.load(), 0);
    EXPECT_FALSE (melody.isVisible());
    EXPECT_EQ (key.getX(), 590);
}

TEST_F (Editor, RestoredStateBringsEveryControlBack)
{
    VarelleProcessor source;
    source.setParameterPlain ("pan_mode", 0.0f);
    source.setParameterPlain ("stereo_mode", 0.0f);
    source.setParameterPlain ("flip_lr", 1.0f);
    source.setParameterPlain ("pan_enabled", 0.0f);
    source.setParameterPlain ("zone_fx_enabled", 1.0f);
    source.setParameterPlain ("master_pan", 0.25f);
    source.setParameterPlain ("output_gain_db", -6.0f);
    source.setParameterPlain ("zone_2_delay_feedback", 0.6f);
    source.setParameterPlain ("auto_key", 0.0f);
    source.autoKeyEnabled = false;
    source.setKey (11, 1);
    source.latencyMode = 2;
    source.zones[0].delaySync = true;
    source.zones[0].delaySyncDiv = 7;
    const auto block = stateOf (source);

    auto editor = open();
    proc.setStateInformation (block.getData(), (int) block.getSize());
    pumpMessages (80);

    EXPECT_FALSE (control<PillToggle> (*editor, "pan_mode").getState());
    EXPECT_FALSE (control<PillToggle> (*editor, "stereo_mode").getState());
    EXPECT_TRUE (control<juce::Slider> (*editor, "pan_glide").isVisible());
    EXPECT_TRUE (control<juce::Slider> (*editor, "stereo_width").isVisible());
    EXPECT_TRUE (control<juce::Button> (*editor, "flip_lr").getToggleState());
    EXPECT_EQ (control<juce::Button> (*editor, "flip_lr").getButtonText(), "R>L");
    EXPECT_FALSE (control<juce::Button> (*editor, "pan_enabled").getToggleState());
    EXPECT_TRUE (control<juce::Button> (*editor, "zone_fx_enabled").getToggleState());
    EXPECT_NEAR (control<juce::Slider> (*editor, "master_pan").getValue(), 0.25, 1e-6);
    EXPECT_NEAR (control<juce::Slider> (*editor, "output_gain_db").getValue(), -6.0, 1e-6);
    EXPECT_NEAR (control<juce::Slider> (*editor, "zone_2_delay_feedback").getValue(), 0.6, 1e-6);
    EXPECT_EQ (control<juce::ComboBox> (*editor, "key").getSelectedId(), 13);   // "B"
    EXPECT_EQ (control<juce::Button> (*editor, "key_quality").getButtonText(), "Minor");
    EXPECT_TRUE (control<juce::Button> (*editor, "key_quality").isEnabled());
    EXPECT_EQ (control<juce::Button> (*editor, "latency_mode").getButtonText(), "MELODY");
    EXPECT_TRUE (control<juce::ComboBox> (*editor, "melody").isVisible());
    EXPECT_EQ (control<juce::ComboBox> (*editor, "key").getX(), 660);
    EXPECT_TRUE (control<juce::Button> (*editor, "zone_0_sync").getToggleState());
    EXPECT_EQ (control<juce::ComboBox> (*editor, "zone_0_division").getSelectedId(), 8);
}

//==============================================================================
TEST_F (Editor, OpeningChangesNothingHeardOrSavedAndTellsTheHostNothing)
{
    proc.setParameterPlain ("master_pan", 0.1f);
    proc.setParameterPlain ("zone_fx_enabled", 1.0f);
    proc.setParameterPlain ("auto_key", 0.0f);
    proc.autoKeyEnabled = false;
    proc.setKey (3, 0);
    proc.latencyMode = 1;
    proc.uiScale = 1.5f;
    proc.panSide = false;
    const auto before = stateOf (proc);

    HostListener host (proc);

    // A window that never runs (a plug-in build describing its interface) does not touch the
    // presets folder.
    open().reset();
    EXPECT_FALSE (home.presets().exists());

    {
        auto editor = open();
        pumpMessages (150);   // a few ticks of the timer
        EXPECT_EQ (control<juce::ComboBox> (*editor, "presets").getNumItems(), 8);   // "Default" and the seven
        EXPECT_EQ (host.stateChanges, 0);
        EXPECT_EQ (host.otherChanges, 0);
        EXPECT_EQ (host.total (host.changes), 0);
        EXPECT_EQ (host.total (host.gestureBegins), 0);
    }

    // The factory presets went to the empty folder as files; the instance kept every setting
    // (zone ranges included).
    EXPECT_EQ (juce::StringArray (proc.getPresetList()),
               juce::StringArray ({ "Centered", "Dynamic Spread", "Hard L-R", "M-S Wide", "Wide Open", "Zone Delay", "Zone EQ Shape" }));
    EXPECT_EQ (stateOf (proc), before);
}

TEST_F (Editor, FactoryPresetFilesMatchTheOnesTheInstanceWouldWrite)
{
    proc.latencyMode = 2;
    proc.uiScale = 1.25f;
    proc.setParameterPlain ("auto_key", 0.0f);
    proc.autoKeyEnabled = false;
    proc.setKey (5, 1);
    proc.presets.installFactoryPresetFiles();

    std::map<juce::String, juce::MemoryBlock> written;
    for (const auto& name : proc.getPresetList())
    {
        auto file = home.presets().getChildFile (name + ".xml");
        file.loadFileAsData (written[name]);
        file.deleteFile();
    }
    ASSERT_EQ (written.size(), 7u);

    proc.installFactoryPresets();
    for (const auto& [name, content] : written)
    {
        juce::MemoryBlock direct;
        home.presets().getChildFile (name + ".xml").loadFileAsData (direct);
        EXPECT_EQ (direct, content) << name;
    }
}

TEST_F (Editor, AbSlotsKeepWhatTheUserHears)
{
    // A window opening while slot B is active stores into B and leaves A alone.
    proc.setParameterPlain ("master_pan", 0.3f);
    proc.abActiveSlot = 1;
    proc.state.storeActiveAbSlot();
    proc.abSlots[0] = stateOf (proc);
    const auto slotA = proc.abSlots[0];
    proc.setParameterPlain ("master_pan", 0.6f);

    auto editor = open();
    EXPECT_EQ (proc.abSlots[0], slotA);
    EXPECT_EQ (proc.abSlots[1], stateOf (proc));
    EXPECT_EQ (control<juce::Button> (*editor, "ab").getButtonText(), "B");

    // "A>B" copies what is heard now.
    proc.setParameterPlain ("master_pan", 0.8f);
    control<juce::Button> (*editor, "ab_copy").onClick();
    EXPECT_EQ (proc.abSlots[0], stateOf (proc));

    // Swapping to a slot with other split notes: the zone ranges follow them at once.
    proc.setParameterPlain ("pan_low_note", 45.0f);
    proc.setParameterPlain ("pan_high_note", 80.0f);
    auto& ab = control<juce::Button> (*editor, "ab");
    ab.onClick();   // B keeps 45 / 80; A comes back with the default 52 / 76
    EXPECT_EQ (ab.getButtonText(), "A");
    EXPECT_EQ (proc.zones[0].highNote.load(), 52);
    EXPECT_EQ (proc.zones[1].highNote.load(), 76);
    ab.onClick();   // back to B
    EXPECT_EQ (ab.getButtonText(), "B");
    EXPECT_EQ (zoneRanges (proc), (std::vector<int> { 21, 45, 46, 80, 81, 108 }));
}

TEST_F (Editor, HostHearsOfEachSettingChangeOnce)
{
    prepare (proc, 2, 256);
    auto editor = open();
    HostListener host (proc);

    // Automation playback, and a key that detection moves: parameters notify the host
    // themselves; no state-change notification on top.
    for (int i = 0; i < 6; ++i)
    {
        for (const char* id : { "master_pan", "pan_mode", "stereo_mode", "zone_fx_enabled", "zone_1_volume" })
            proc.valueTreeState.getParameter (id)->setValueNotifyingHost ((float) (i % 2));
        proc.setKey (i, i % 2);
        runBlock (proc);
        pumpMessages (40);
    }
    EXPECT_EQ (host.stateChanges, 0);
    EXPECT_EQ (host.total (host.gestureBegins), 0);

    // A latency mode change: exactly one.
    host.clear();
    control<juce::Button> (*editor, "latency_mode").onClick();
    pumpMessages (150);
    EXPECT_EQ (host.stateChanges, 1);

    // A zone solo is not saved: nothing. Delay sync is: one.
    host.clear();
    click (control<juce::Button> (*editor, "zone_0_solo"));
    pumpMessages (80);
    EXPECT_EQ (host.stateChanges, 0);
    click (control<juce::Button> (*editor, "zone_0_sync"));
    pumpMessages (80);
    EXPECT_EQ (host.stateChanges, 1);

    // A new size from the menu: stored, and one notification.
    host.clear();
    editor->applyMainMenuChoice (150);
    pumpMessages (80);
    EXPECT_EQ (editor->getWidth(), 1410);
    EXPECT_EQ (editor->getHeight(), 780);
    EXPECT_EQ (proc.uiScale.load(), 1.5f);
    EXPECT_EQ (host.stateChanges, 1);
    const auto ticked = tickedMenuItems (*editor);
    EXPECT_NE (std::find (ticked.begin(), ticked.end(), 150), ticked.end());
}

//==============================================================================
TEST_F (Editor, SnapshotsAtBothScales)
{
    const struct { float scale; int width, height; } cases[] = { { 1.0f, 940, 520 }, { 2.0f, 1880, 1040 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        proc.setParameterPlain ("pan_enabled", 1.0f);
        auto image = EditorSnapshot::draw (proc, c.scale);
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // The pan power button's centre dot at (900, 465) of the canvas: green when on, red off.
        const auto on = image.getPixelAt ((int) (900 * c.scale), (int) (465 * c.scale));
        EXPECT_GT (on.getGreen(), 200);
        EXPECT_LT (on.getRed(), 100);
        proc.setParameterPlain ("pan_enabled", 0.0f);
        const auto off = EditorSnapshot::draw (proc, c.scale).getPixelAt ((int) (900 * c.scale), (int) (465 * c.scale));
        EXPECT_GT (off.getRed(), 150);
        EXPECT_LT (off.getGreen(), 100);
        // The picture leaves the stored scale alone.
        EXPECT_EQ (proc.uiScale.load(), 1.0f);
    }

    const auto png = home.home.getChildFile ("window.png");
    EXPECT_TRUE (EditorSnapshot::writePng (proc, png, 2.0f, [] (VarelleEditor& e) { e.showAbout(); }));
    const auto loaded = juce::ImageFileFormat::loadFrom (png);
    EXPECT_EQ (loaded.getWidth(), 1880);
    // The about card's body at its centre: 0xFF222222 under the text lines' gaps.
    EXPECT_EQ (loaded.getPixelAt (2 * 470, 2 * 400).getARGB(), 0xFF222222u);

    EXPECT_FALSE (EditorSnapshot::writePng (proc, home.home.getChildFile ("other.png"), 1.5f));
    EXPECT_FALSE (home.home.getChildFile ("other.png").exists());
    EXPECT_FALSE (EditorSnapshot::writePng (proc, home.home.getChildFile ("no/such/folder/window.png"), 1.0f));
}
