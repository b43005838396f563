#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "EditorCanvas.h"
#include "EditorLayout.h"
#include "PillToggle.h"
#include "VarelleLookAndFeel.h"
#include "VarelleParameters.h"
#include "ZoneControls.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class VarelleProcessor;

/** The plug-in window: a fixed 940 x 520 canvas, scaled as a whole from 1x to 2x, with every
    control bound to its parameter or processor setting.

    It reaches the processor through the parameter tree (attachments, and
    VarelleProcessor::setParameterPlainAsGesture for the writes of pills and menus), the
    VarelleSettings record, setKey / restartKeyDetection, the A/B operations, the presets and
    getSavedSettingsText. Opening it changes nothing the user hears or has saved, and the host is
    not told of any change. At its first timer tick it writes the factory presets into an empty
    presets folder (files only) and lists the folder: a window that never runs, such as the one
    a plug-in build creates to describe its interface, or one drawn off-screen for a picture,
    does not touch the folder.

    Its 33 ms timer tells the host when a setting that is not a parameter changed (parameters
    notify the host themselves), and keeps the controls that are not attachments in line with
    the processor, so they follow host automation, restores and presets. */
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

    /** The canvas every control is a child of, in canvas units. */
    juce::Component& getCanvas() noexcept { return canvas; }

    /** The fixed hit area over the title that opens the about box. */
    static juce::Rectangle<int> aboutHitArea() { return { 0, 0, 90, 47 }; }

private:
    void timerCallback() override;

    void paintCanvas (juce::Graphics&);
    void canvasMouseDown (const juce::MouseEvent&);
    void canvasMouseMove (const juce::MouseEvent&);

    /** The zone marker (0 .. 2) within the squared distance of a point, or -1; markers show
        only with zone effects on. */
    int zoneMarkerAt (juce::Point<int>, int squaredDistance) const;
    std::array<int, varelle::params::kNumZones> zoneMarkerYs() const;

    void setUpTopBar();
    void setUpViewButtons();
    void setUpBottomRow();
    void setUpHiddenControls();
    void addKnob (juce::Slider&, double defaultValue, const char* parameterID);
    void setUpModePill (PillToggle&, const char* parameterID, std::atomic<int>& blockCopy);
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

    bool parameterOn (const char* id) const;
    float parameterPlain (const char* id) const;

    /** What the layout depends on besides the window size; the timer re-lays out when it changes. */
    struct LayoutInputs
    {
        int latencyMode = -1, selectedZone = -1, viewLowNote = 0, viewRange = 0;
        bool staticPan = false, dualStereo = false, zoneFx = false;
        std::array<bool, varelle::params::kNumZones> delaySync {};
        std::array<int, varelle::params::kNumZones> zoneMiddle {};
        std::array<int, varelle::params::kNumZones> markerY {};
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
    juce::String lastSettingsText;
    LayoutInputs laidOut;
    bool ready = false;   // constructed: a size change is then the user's or host's
    bool factoryPresetsChecked = false;

    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;

    std::unique_ptr<AboutOverlay> about;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarelleEditor)
};
