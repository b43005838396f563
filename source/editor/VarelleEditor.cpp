#include "VarelleEditor.h"

#include "AboutOverlay.h"
#include "ControlStyle.h"
#include "EditorBackdrop.h"
#include "LiveReadouts.h"
#include "NoteDisplay.h"
#include "PianoStrip.h"
#include "VarelleProcessor.h"

#include <algorithm>

namespace p = varelle::params;

namespace
{
using LnF = VarelleLookAndFeel;

const juce::Colour transparent = juce::Colours::transparentBlack;

const char* const latencyModeNames[] = { "STUDIO", "LIVE", "MELODY" };

// The display's animation advances 2 pi / 50 per tick: a cycle in 50 ticks.
constexpr float kPhaseStep = 0.1256636f;
constexpr float kFullCycle = 6.28318f;

void setToggle (juce::Button& button, bool on, bool& changed)
{
    if (button.getToggleState() != on)
    {
        button.setToggleState (on, juce::dontSendNotification);
        changed = true;
    }
}

void setText (juce::Button& button, const juce::String& text, bool& changed)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        changed = true;
    }
}
} // namespace

//==============================================================================
VarelleEditor::VarelleEditor (VarelleProcessor& proc)
    : juce::AudioProcessorEditor (proc), processor (proc)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);

    canvas.onPaint = [this] (juce::Graphics& g) { paintCanvas (g); };
    canvas.onMouseDown = [this] (const juce::MouseEvent& e) { canvasMouseDown (e); };
    canvas.onMouseMove = [this] (const juce::MouseEvent& e) { canvasMouseMove (e); };
    canvas.onMouseDrag = [this] (const juce::MouseEvent& e) { canvasMouseDrag (e); };
    canvas.onMouseUp = [this] (const juce::MouseEvent& e) { canvasMouseUp (e); };
    addAndMakeVisible (canvas);

    setUpTopBar();
    setUpViewButtons();
    setUpBottomRow();

    for (int z = 0; z < p::kNumZones; ++z)
    {
        zoneControls[(size_t) z] = std::make_unique<ZoneControls> (processor, z, canvas, EditorBackdrop::zoneColour (z));
        zoneControls[(size_t) z]->onLayoutChange = [this] { resized(); repaint(); };
    }
    // Shown with a zone panel only.
    addKnob (reverbMixKnob, p::Param::reverbMix);
    addKnob (reverbSizeKnob, p::Param::reverbSize);

    setUpHiddenControls();

    // The A/B slot the user is on holds what they hear when the window opens.
    processor.state.storeActiveAbSlot();

    createAttachments();

    // The key controls: a fixed key shows in the box with its quality; otherwise "Auto", and
    // the quality button has nothing to act on.
    const int root = processor.getKeyRoot();
    if (processor.autoKeyEnabled.load() || root < 0 || root > 11)
    {
        keyBox.setSelectedId (kAutoKeyItemId, juce::dontSendNotification);
        showKeyControlsEnabled (false, processor.autoKeyEnabled.load() ? 0.4f : 0.6f);
    }
    refreshKeyControls();

    // The zone ranges stay as they are: opening the window changes nothing the user hears.
    refreshControlsFromProcessor();
    lastSettingsText = processor.state.settingsText();
    startTimer (33);

    setResizeLimits (EditorLayout::kWidth, EditorLayout::kHeight, 2 * EditorLayout::kWidth, 2 * EditorLayout::kHeight);
    getConstrainer()->setFixedAspectRatio ((double) EditorLayout::kWidth / (double) EditorLayout::kHeight);
    setResizable (true, false);
    const auto size = EditorLayout::windowBounds (processor.uiScale.load());
    setBounds (getX(), getY(), size.getWidth(), size.getHeight());
    ready = true;
}

VarelleEditor::~VarelleEditor()
{
    // Nothing this window opened outlives it: its menus go (their answers then find no window;
    // JUCE has no call for one menu, and while one of ours is open it is the one on screen),
    // the save dialog goes before the look and feel it draws with, and a drag ends its gesture.
    if (openMenus > 0)
        juce::PopupMenu::dismissAllActiveMenus();
    saveDialog.reset();
    endDragGesture();
    setLookAndFeel (nullptr);
    stopTimer();
}

//==============================================================================
bool VarelleEditor::parameterOn (const char* id) const
{
    return parameterPlain (id) >= 0.5f;
}

float VarelleEditor::parameterPlain (const char* id) const
{
    const auto* value = processor.valueTreeState.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

void VarelleEditor::syncAllControlsFromProcessor()
{
    const int low = processor.snapshot.getInt (p::Param::panLowNote), high = processor.snapshot.getInt (p::Param::panHighNote);
    const int offset = processor.snapshot.getInt (p::Param::midiOffset);
    auto& zones = processor.zones;
    zones[0].lowNote = offset + varelle::kLowestKeyNote;
    zones[0].highNote = low;
    zones[1].lowNote = low + 1;
    zones[1].highNote = high;
    zones[2].lowNote = high + 1;
    zones[2].highNote = offset + varelle::kHighestKeyNote;

    refreshControlsFromProcessor();
    resized();
    repaint();
}

void VarelleEditor::refreshControlsFromProcessor()
{
    bool changed = false;

    setText (flipButton, parameterOn (p::flipLR) ? "R>L" : "L>R", changed);

    for (auto* pill : { &panModePill, &stereoModePill })
    {
        const bool on = (int) parameterPlain (pill == &panModePill ? p::panMode : p::stereoMode) == 1;
        if (pill->getState() != on)
        {
            pill->setState (on);
            changed = true;
        }
    }

    const int mode = processor.latencyMode.load();
    setText (latencyButton, latencyModeNames[juce::jlimit (0, 2, mode)], changed);
    latencyButton.setColour (juce::TextButton::buttonColourId,
                             mode == 1 ? juce::Colour (0x262288DD) : mode == 2 ? juce::Colour (0x26DD8822) : transparent);

    const int melodyId = juce::jlimit (0, 2, processor.melodySelection.load()) + 1;
    if (melodyBox.getSelectedId() != melodyId)
        melodyBox.setSelectedId (melodyId, juce::dontSendNotification);

    changed = refreshKeyControls() || changed;

    for (auto& zone : zoneControls)
        changed = zone->refreshFromProcessor() || changed;

    setText (abButton, processor.abActiveSlot == 0 ? "A" : "B", changed);

    if (changed || ! (currentLayoutInputs() == laidOut))
    {
        resized();
        repaint();
    }
}

bool VarelleEditor::refreshKeyControls()
{
    bool changed = false;
    int id = kAutoKeyItemId;
    if (! processor.autoKeyEnabled.load())
    {
        const int root = processor.getKeyRoot();
        if (root >= 0 && root <= 11)
            id = root + 2;
        const bool minor = processor.getKeyQuality() == 1;
        setToggle (modeButton, minor, changed);
        setText (modeButton, minor ? "Minor" : "Major", changed);
    }

    if (keyBox.getSelectedId() != id)
    {
        // Between "Auto" and a fixed key (host automation of "auto_key", a restore) the quality
        // button follows: it acts only on a fixed key.
        if ((keyBox.getSelectedId() > kAutoKeyItemId) != (id > kAutoKeyItemId))
            showKeyControlsEnabled (id > kAutoKeyItemId, id > kAutoKeyItemId ? 1.0f : 0.6f);
        keyBox.setSelectedId (id, juce::dontSendNotification);
        changed = true;
    }
    return changed;
}

void VarelleEditor::showKeyControlsEnabled (bool enabled, float alpha)
{
    modeButton.setEnabled (enabled);
    modeButton.setAlpha (alpha);
}

void VarelleEditor::onKeyChosen()
{
    const int id = keyBox.getSelectedId();
    if (id == kAutoKeyItemId)
    {
        processor.autoKeyEnabled = true;
        processor.setParameterPlainAsGesture (p::autoKey, 1.0f);
        // The audio thread clears the key at its next block; the display goes blank now and
        // stays so until detection publishes a key.
        processor.restartKeyDetection();
        keyHidden = true;
        showKeyControlsEnabled (false, 0.6f);
    }
    else if (id > kAutoKeyItemId && id <= kAutoKeyItemId + 12)
    {
        applyFixedKey (id - 2);
    }
    repaint();
}

void VarelleEditor::applyFixedKey (int root)
{
    const int quality = modeButton.getToggleState() ? 1 : 0;
    processor.autoKeyEnabled = false;
    processor.setParameterPlainAsGesture (p::autoKey, 0.0f);
    processor.setKey (root, quality);
    keyHidden = false;
    showKeyControlsEnabled (true, 1.0f);
}

void VarelleEditor::cycleLatencyMode()
{
    processor.requestLatencyMode ((processor.latencyMode.load() + 1) % 3);
    refreshControlsFromProcessor();
}

void VarelleEditor::fillPresetBox()
{
    presetBox.clear (juce::dontSendNotification);
    presetBox.addItem ("Default", 1);
    presetBox.addItemList (processor.getPresetList(), 2);
}

//==============================================================================
bool VarelleEditor::LayoutInputs::operator== (const LayoutInputs& o) const
{
    return latencyMode == o.latencyMode && selectedZone == o.selectedZone && viewLowNote == o.viewLowNote
        && viewRange == o.viewRange && staticPan == o.staticPan && dualStereo == o.dualStereo && zoneFx == o.zoneFx
        && delaySync == o.delaySync && zoneMiddle == o.zoneMiddle && splitNotes == o.splitNotes && midiOffset == o.midiOffset;
}

VarelleEditor::LayoutInputs VarelleEditor::currentLayoutInputs() const
{
    LayoutInputs in;
    in.latencyMode = processor.latencyMode.load();
    in.selectedZone = selectedZone;
    in.viewLowNote = viewLowNote;
    in.viewRange = viewRange;
    in.staticPan = (int) parameterPlain (p::panMode) == 1;
    in.dualStereo = (int) parameterPlain (p::stereoMode) == 1;
    in.zoneFx = parameterOn (p::zoneFxEnabled);
    for (size_t z = 0; z < in.delaySync.size(); ++z)
    {
        in.delaySync[z] = zoneControls[z]->sync.getToggleState();
        in.zoneMiddle[z] = (processor.zones[z].lowNote.load() + processor.zones[z].highNote.load()) / 2;
    }
    in.splitNotes = { processor.snapshot.getInt (p::Param::panLowNote), processor.snapshot.getInt (p::Param::panCenterNote),
                      processor.snapshot.getInt (p::Param::panHighNote) };
    in.midiOffset = (int) parameterPlain (p::midiOffset);
    return in;
}

void VarelleEditor::resized()
{
    const float s = (float) getWidth() / (float) EditorLayout::kWidth;
    // Sizes the host or the menu choose are kept; the window opening at a stored scale beyond
    // 1 .. 2 leaves the stored value alone.
    if (ready && EditorLayout::windowBounds (processor.uiScale.load()).getWidth() != getWidth())
        processor.uiScale = s;
    canvas.setScale (s);

    const auto in = currentLayoutInputs();

    // View buttons.
    const auto view = EditorLayout::viewButtons();
    rangeButton.setBounds (view.range);
    octaveUpButton.setBounds (view.octaveUp);
    octaveDownButton.setBounds (view.octaveDown);
    const bool up = EditorLayout::canMoveViewUp (viewLowNote, viewRange);
    const bool down = EditorLayout::canMoveViewDown (viewLowNote, viewRange);
    octaveUpButton.setEnabled (up);
    octaveUpButton.setAlpha (up ? 1.0f : 0.3f);
    octaveDownButton.setEnabled (down);
    octaveDownButton.setAlpha (down ? 1.0f : 0.3f);

    // Top bar.
    const auto top = EditorLayout::topBar (in.latencyMode);
    presetBox.setBounds (top.presetBox);
    saveButton.setBounds (top.save);
    abButton.setBounds (top.ab);
    abCopyButton.setBounds (top.abCopy);
    ControlStyle::place (melodyBox, top.melody);
    keyBox.setBounds (top.key);
    modeButton.setBounds (top.mode);
    menuButton.setBounds (top.menu);
    outputGain.setBounds (top.outputGain);
    wetDry.setBounds (top.wetDry);

    // Bottom row.
    const auto row = EditorLayout::bottomRow (in.staticPan, in.dualStereo);
    panModePill.setBounds (row.panMode);
    ControlStyle::place (glideKnob, row.glide);
    panKnob.setBounds (row.pan);
    flipButton.setBounds (row.flip);
    hardKnob.setBounds (row.hard);
    stereoModePill.setBounds (row.stereoMode);
    ControlStyle::place (widthKnob, row.width);
    zoneFxButton.setBounds (row.zoneFx);
    panPowerButton.setBounds (row.panPower);

    // The open zone panel, beside the zone's middle note.
    const bool panelOpen = in.zoneFx && selectedZone >= 0;
    EditorLayout::ZonePanel panel;
    if (panelOpen)
        panel = EditorLayout::zonePanel (EditorLayout::midiToY (in.zoneMiddle[(size_t) selectedZone], viewLowNote, viewRange,
                                                                EditorLayout::kPanelLaneTop, EditorLayout::kPanelLaneBottom));
    for (int z = 0; z < p::kNumZones; ++z)
        zoneControls[(size_t) z]->place (panelOpen && z == selectedZone ? &panel : nullptr);
    ControlStyle::place (reverbMixKnob, panelOpen ? panel.reverbMix : juce::Rectangle<int>());
    ControlStyle::place (reverbSizeKnob, panelOpen ? panel.reverbSize : juce::Rectangle<int>());

    if (about != nullptr)
        about->setBounds (0, 0, EditorLayout::kWidth, EditorLayout::kHeight);

    laidOut = in;
}

//==============================================================================
void VarelleEditor::paint (juce::Graphics& g)
{
    // Seen only beside an unscaled canvas in a window up to 1 % wider than it.
    g.fillAll (LnF::kBg);
}

void VarelleEditor::paintCanvas (juce::Graphics& g)
{
    const auto& frame = displayFrame();
    const auto top = EditorLayout::topBar (laidOut.latencyMode);

    EditorBackdrop::Scene scene;
    scene.top = top;
    scene.bottom = EditorLayout::bottomRow (laidOut.staticPan, laidOut.dualStereo);
    scene.view = EditorLayout::viewButtons();
    scene.midiOffset = laidOut.midiOffset;
    scene.wetDry = wetDry.getValue();
    scene.outputGainDb = outputGain.getValue();
    scene.markers = laidOut.zoneFx;
    const auto markers = zoneMarkerCentres (frame);
    for (size_t k = 0; k < markers.size(); ++k)
        scene.markerY[k] = markers[k].y;
    scene.hoveredMarker = hoveredZoneMarker;
    if (laidOut.zoneFx && selectedZone >= 0)
    {
        scene.zone = selectedZone;
        scene.panel = EditorLayout::zonePanel (EditorLayout::midiToY (laidOut.zoneMiddle[(size_t) selectedZone], viewLowNote, viewRange,
                                                                      EditorLayout::kPanelLaneTop, EditorLayout::kPanelLaneBottom));
        scene.delaySync = laidOut.delaySync[(size_t) selectedZone];
    }

    NoteDisplay::Scene notes { frame };
    notes.viewLowNote = viewLowNote;
    notes.viewRange = viewRange;
    notes.masterPan = parameterPlain (p::masterPan);
    notes.hardness = parameterPlain (p::panHardness);
    notes.panEnabled = parameterOn (p::panEnabled);
    notes.staticPan = laidOut.staticPan;
    notes.animPhase = animPhase;

    const auto readouts = readoutsFor (frame);
    LiveReadouts::Scene status;
    status.balance = frame.balance;
    status.animPhase = animPhase;
    status.keyRoot = readouts.keyRoot;
    status.keyQuality = readouts.keyQuality;
    status.keyTextRight = top.mode.getRight();

    g.saveState();
    g.reduceClipRegion (0, 0, EditorLayout::kWidth, EditorLayout::kHeight);
    EditorBackdrop::paintUnder (g, scene);
    NoteDisplay::paint (g, notes);
    PianoStrip::paint (g, frame, viewLowNote, viewRange);
    EditorBackdrop::paintOver (g, scene);
    LiveReadouts::paintBalanceMeter (g, status);
    LiveReadouts::paintBadgeAndKey (g, status);
    g.restoreState();

    paintedReadouts = readouts;
}

const DisplayState::Frame& VarelleEditor::displayFrame()
{
    if (frozenFrame)
        return *frozenFrame;

    shownFrame = processor.getDisplayState().latest();

    // What this window writes itself shows at once, also while no audio runs.
    auto& f = shownFrame;
    f.panLowNote = processor.snapshot.getInt (p::Param::panLowNote);
    f.panCenterNote = processor.snapshot.getInt (p::Param::panCenterNote);
    f.panHighNote = processor.snapshot.getInt (p::Param::panHighNote);
    f.midiOffset = processor.snapshot.getInt (p::Param::midiOffset);
    for (size_t z = 0; z < (size_t) p::kNumZones; ++z)
    {
        f.zoneLow[z] = processor.zones[z].lowNote.load();
        f.zoneHigh[z] = processor.zones[z].highNote.load();
        f.zoneSoloed[z] = processor.zoneSoloed[z].load();
    }
    for (size_t c = 0; c < f.noteSoloed.size(); ++c)
        f.noteSoloed[c] = processor.noteSoloed[c].load();
    return shownFrame;
}

void VarelleEditor::showFrame (const DisplayState::Frame& frame)
{
    frozenFrame = frame;
    keyHidden = false;
    repaint();
}

VarelleEditor::Readouts VarelleEditor::readoutsFor (const DisplayState::Frame& frame) const
{
    Readouts r;
    if (! keyHidden && frame.keyRoot >= 0 && frame.keyRoot <= 11)
    {
        r.keyRoot = frame.keyRoot;
        r.keyQuality = frame.keyQuality;
    }
    // The balance bar as drawn, in whole units with its side.
    const float v = frame.balance;
    if (std::abs (v) > 0.01f)
        r.balanceBar = (v >= 0.0f ? 1 : -1) * juce::roundToInt (juce::jmax (3.0f, 113.0f * std::abs (v)));
    return r;
}

bool VarelleEditor::displayNeedsRepaint()
{
    const auto& frame = displayFrame();

    // "Auto" was chosen: once the audio thread has cleared the key, detection shows again.
    if (keyHidden && (frame.keyRoot < 0 || frame.keyRoot > 11))
        keyHidden = false;

    // Notes sounding or just gone, an open zone panel or the zone markers move; the key and
    // the balance bar may change while nothing sounds.
    const int count = frame.activeCount;
    const bool moving = count > 0 || lastNoteCount > 0 || selectedZone >= 0 || parameterOn (p::zoneFxEnabled);
    lastNoteCount = count;
    return moving || readoutsFor (frame) != paintedReadouts;
}

void VarelleEditor::timerCallback()
{
    // The presets are written from a scratch instance: this one keeps every setting. Not in the
    // constructor: a window that never runs does not touch the presets folder.
    if (! factoryPresetsChecked)
    {
        factoryPresetsChecked = true;
        processor.presets.installFactoryPresetFiles();
        fillPresetBox();
    }

    // Parameters tell the host of their changes themselves; the settings that are not
    // parameters are compared here, so that host automation never marks the project changed.
    auto settings = processor.state.settingsText();
    if (settings != lastSettingsText)
    {
        lastSettingsText = std::move (settings);
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    }

    animPhase += kPhaseStep;
    if (animPhase > kFullCycle)
        animPhase -= kFullCycle;

    const bool zoneFx = parameterOn (p::zoneFxEnabled);
    if (zoneFxButton.getToggleState() != zoneFx)
        zoneFxButton.setToggleState (zoneFx, juce::dontSendNotification);

    refreshControlsFromProcessor();

    if (displayNeedsRepaint())
        canvas.repaint();
}
