#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "DisplayState.h"
#include "EditorCanvas.h"
#include "EditorLayout.h"
#include "PillToggle.h"
#include "VarelleLookAndFeel.h"
#include "VarelleParameters.h"
#include "ZoneControls.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class VarelleProcessor;

/** The plug-in window: a fixed 940 x 520 canvas, scaled as a whole from 1x to 2x, with every
    control bound to its parameter or processor setting.

    It reaches the processor through the parameter tree (attachments, and
    VarelleProcessor::setParameterPlainAsGesture for the writes of pills and menus), the
    VarelleSettings record, setKey / restartKeyDetection, the A/B operations, the presets and
    state.settingsText(). Opening it changes nothing the user hears or has saved, and the host is
    not told of any change. At its first timer tick it writes the factory presets into an empty
    presets folder (files only) and lists the folder: a window that never runs, such as the one
    a plug-in build creates to describe its interface, or one drawn off-screen for a picture,
    does not touch the folder.

    Its 33 ms timer tells the host when a setting that is not a parameter changed (parameters
    notify the host themselves), keeps the controls that are not attachments in line with
    the processor, so they follow host automation, restores and presets, and animates the note
    display while anything moves on it (an idle window repaints nothing).

    The note display shows what the audio thread published at the end of its latest block
    (DisplayState), with the settings this window writes itself (split notes, zone ranges,
    solos) as they stand, so a drag or a click shows at once, with or without audio.

    Menus and the save dialog answer later; an answer that comes after the window closed is
    dropped, and closing the window dismisses them. */
class VarelleEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    class AboutOverlay;

    explicit VarelleEditor (VarelleProcessor&);
    ~VarelleEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Puts every control back in line with the processor after a change of many settings at
        once (A/B, presets, note handles): the zone ranges are first derived from the split
        notes (zone LOW up to the low note, MID up to the high note, HIGH above), then every
        control is refreshed and the layout redone. */
    void syncAllControlsFromProcessor();

    /** Shows the about box over the whole canvas (created on first use). */
    void showAbout();

    /** The view state of the note display and zone panels (not saved). */
    int getSelectedZone() const noexcept { return selectedZone; }
    void setSelectedZone (int zone);
    int getViewLowNote() const noexcept { return viewLowNote; }
    int getViewRange() const noexcept { return viewRange; }

    /** The "⋮" menu: "Detection Engine", "Instrument" and "Resize", each with the current
        choice ticked; and what choosing one of its items does (100 to 200: the window at that
        percentage; 2000 to 2002: "detection_engine"; 3000 to 3003: "detection_preset"). */
    juce::PopupMenu createMainMenu();
    void applyMainMenuChoice (int itemId);

    /** The preset menu (a press on the preset box): "Default" (1), then these names (2, 3, ...),
        as the presets folder listed them when the menu opened; and what choosing one does: 1
        resets to the defaults, r >= 2 loads names[r - 2]; then the controls follow and the box
        shows the name (even of a preset whose file is gone). */
    juce::PopupMenu createPresetMenu (const juce::StringArray& names);
    void applyPresetChoice (int itemId, const juce::StringArray& names);

    /** "SAVE": the "Save Preset" dialog, asking for a name (the current preset's, else
        "My Preset"). Its "Save" stores the preset under the trimmed name, unless that is empty
        or "Default" in any letter case, and lists the folder again. */
    void showSaveDialog();
    juce::AlertWindow* getSaveDialog() noexcept { return saveDialog.get(); }
    void finishSaveDialog (int result);

    /** What the note display shows now: the published frame of the latest block, with the
        window's own settings as they stand (or the frame showFrame froze it on). */
    const DisplayState::Frame& displayFrame();

    /** Freezes the display on a published frame: a picture of one moment of a render. */
    void showFrame (const DisplayState::Frame&);

    /** The note display's view state, as the mouse and the timer leave it. */
    std::array<juce::Rectangle<int>, 3> splitTagAreas();
    std::array<juce::Point<int>, 3> zoneMarkerCentres();
    int getDragHandle() const noexcept { return dragHandle; }
    int getHoveredZoneMarker() const noexcept { return hoveredZoneMarker; }
    float getAnimPhase() const noexcept { return animPhase; }

    /** The canvas every control is a child of, in canvas units. */
    juce::Component& getCanvas() noexcept { return canvas; }

    /** The fixed hit area over the title that opens the about box. */
    static juce::Rectangle<int> aboutHitArea() { return { 0, 0, 90, 47 }; }

private:
    // Key box: "Auto" (this id), then the twelve pitch classes (ids 2 to 13).
    static constexpr int kAutoKeyItemId = 1;

    void timerCallback() override;

    void paintCanvas (juce::Graphics&);
    void canvasMouseDown (const juce::MouseEvent&);
    void canvasMouseMove (const juce::MouseEvent&);
    void canvasMouseDrag (const juce::MouseEvent&);
    void canvasMouseUp (const juce::MouseEvent&);

    /** The zone marker (0 .. 2) within the squared distance of a point (strictly below when
        asked), or -1; markers show only with zone effects on. */
    int zoneMarkerAt (juce::Point<int>, int squaredDistance, bool strictlyBelow);
    std::array<juce::Point<int>, 3> zoneMarkerCentres (const DisplayState::Frame&) const;

    /** A press on the piano strip: solos the key nearest to it (shift: toggles it). */
    void soloFromStrip (juce::Point<int>, bool toggle);

    /** One step of a split tag drag: the dragged note to the processor and its parameter. */
    void dragSplitTag (int y);
    void endDragGesture();

    /** Whether the timer must repaint: something moves or changed on the display. */
    bool displayNeedsRepaint();

    void setUpTopBar();
    void setUpViewButtons();
    void setUpBottomRow();
    void setUpHiddenControls();
    /** A knob of the canvas for a parameter: its ID, and its default on a double-click. */
    void addKnob (juce::Slider&, varelle::params::Param parameter);
    void setUpModePill (PillToggle&, varelle::params::Param);
    void createAttachments();

    /** The controls that are not attachments, from the processor, without notification;
        re-lays out and repaints when anything changed. */
    void refreshControlsFromProcessor();
    bool refreshKeyControls();

    void onKeyChosen();
    void applyFixedKey (int root);
    void showKeyControlsEnabled (bool enabled, float alpha);
    void cycleLatencyMode();
    void fillPresetBox();
    void showMainMenu();
    void showPresetMenu();

    bool parameterOn (const char* id) const;
    float parameterPlain (const char* id) const;

    /** What the layout depends on besides the window size; the timer re-lays out when it changes. */
    struct LayoutInputs
    {
        int latencyMode = -1, selectedZone = -1, viewLowNote = 0, viewRange = 0;
        bool staticPan = false, dualStereo = false, zoneFx = false;
        std::array<bool, varelle::params::kNumZones> delaySync {};
        std::array<int, varelle::params::kNumZones> zoneMiddle {};
        std::array<int, varelle::params::kNumZones> splitNotes {};
        int midiOffset = 0;
        bool operator== (const LayoutInputs&) const;
    };
    LayoutInputs currentLayoutInputs() const;

    VarelleProcessor& processor;
    VarelleLookAndFeel lookAndFeel;
    EditorCanvas canvas;

    // Top bar.
    juce::ComboBox presetBox;
    juce::TextButton saveButton { "SAVE" }, abButton { "A" }, abCopyButton { "A>B" };
    juce::ComboBox melodyBox, keyBox;
    juce::TextButton modeButton { "Major" }, menuButton { juce::String (juce::CharPointer_UTF8 ("\xe2\x8b\xae")) };
    juce::Slider outputGain, wetDry;

    // Note display.
    juce::TextButton rangeButton { "6" }, octaveUpButton { "+" }, octaveDownButton { "-" };

    // Bottom row.
    PillToggle panModePill { "DYN", "STATIC" };
    juce::Slider glideKnob, panKnob;
    juce::TextButton flipButton { "L>R" };
    juce::Slider hardKnob;
    PillToggle stereoModePill { "M/S", "DUAL" };
    juce::Slider widthKnob;
    juce::TextButton zoneFxButton { "ZONE FX" }, panPowerButton;

    // Kept off the canvas: the latency mode has no place in this layout, but its button keeps
    // the mode's name and tint and shows the melody pick in MELODY mode.
    juce::TextButton latencyButton { "STUDIO" };

    // Zone panels and the two global reverb knobs they show.
    std::array<std::unique_ptr<ZoneControls>, varelle::params::kNumZones> zoneControls;
    juce::Slider reverbMixKnob, reverbSizeKnob;

    // View state.
    int viewLowNote = 36;
    int viewRange = 72;
    int selectedZone = -1;
    int hoveredZoneMarker = -1;
    int dragHandle = -1;                              // split tag being dragged: 0 low, 1 split, 2 high
    juce::RangedAudioParameter* dragParameter = nullptr;   // its parameter, once the drag moved it
    float animPhase = 0.0f;
    int lastNoteCount = 0;
    bool keyHidden = false;                           // "Auto" chosen: no key until the audio thread cleared it
    juce::String lastSettingsText;
    LayoutInputs laidOut;
    bool ready = false;   // constructed: a size change is then the user's or host's
    bool factoryPresetsChecked = false;

    // The display: the frame it shows and what the last paint showed of the readouts.
    DisplayState::Frame shownFrame;
    std::optional<DisplayState::Frame> frozenFrame;
    struct Readouts
    {
        int keyRoot = -1, keyQuality = 0, balanceBar = 0;
        bool operator!= (const Readouts& o) const { return keyRoot != o.keyRoot || keyQuality != o.keyQuality || balanceBar != o.balanceBar; }
    };
    Readouts readoutsFor (const DisplayState::Frame&) const;
    Readouts paintedReadouts;

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;

    std::unique_ptr<AboutOverlay> about;

    // Declared after the look and feel it draws with, so it always goes first.
    std::unique_ptr<juce::AlertWindow> saveDialog;
    int openMenus = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarelleEditor)
};
