// The window's controls: how each is made, styled and bound to its parameter. Built once, in
// the constructor; the layout places them (resized) and the timer refreshes them.

#include "VarelleEditor.h"

#include "ControlStyle.h"
#include "VarelleProcessor.h"

namespace p = varelle::params;

namespace
{
using LnF = VarelleLookAndFeel;

// Shorthand for the look and feel's white at an alpha byte: 0xA6 for dim captions, 0xBF or 0xD9
// for brighter ones.
juce::Colour white (int alpha) { return VarelleLookAndFeel::whiteAt (alpha); }

const juce::Colour transparent = juce::Colours::transparentBlack;
} // namespace

void VarelleEditor::setUpTopBar()
{
    using Style = ControlStyle;

    presetBox.setTextWhenNothingSelected ("Presets...");
    Style::comboBox (presetBox, transparent, white (0xA6), transparent);
    // Clicks go through to the canvas, which opens the preset menu. The box is filled at the
    // first tick, with the factory presets.
    presetBox.setInterceptsMouseClicks (false, false);
    presetBox.setComponentID ("presets");
    canvas.addAndMakeVisible (presetBox);

    Style::button (saveButton, { transparent, {}, LnF::kAccent.withAlpha ((juce::uint8) 0xBF), {} }, 11.0, false, false);
    saveButton.setComponentID ("save");
    saveButton.onClick = [this] { showSaveDialog(); };
    canvas.addAndMakeVisible (saveButton);

    Style::button (abButton, { transparent, {}, LnF::kAccent.withAlpha ((juce::uint8) 0xBF), {} }, 11.0, false, false);
    abButton.setComponentID ("ab");
    abButton.onClick = [this]
    {
        // The swap replaces many settings at once. Attachments follow the tree by themselves, but
        // the pills, boxes and zone panels do not, so the sync must run after the swap to read the
        // newly active slot.
        processor.state.swapAbSlots();
        syncAllControlsFromProcessor();
    };
    canvas.addAndMakeVisible (abButton);

    Style::button (abCopyButton, { transparent, {}, white (0xA6), {} }, 11.0, false, false);
    abCopyButton.setComponentID ("ab_copy");
    // Unlike the swap, no controls are refreshed here.
    abCopyButton.onClick = [this] { processor.state.copyAbSlotToOther(); };
    canvas.addAndMakeVisible (abCopyButton);

    // Item ids start at 1: HIGHEST 1, LOWEST 2, LOUDEST 3.
    melodyBox.addItemList ({ "HIGHEST", "LOWEST", "LOUDEST" }, 1);
    Style::comboBox (melodyBox, white (0x0A), white (0xA6), white (0x14));
    melodyBox.setComponentID ("melody");
    melodyBox.onChange = [this]
    {
        const int id = melodyBox.getSelectedId();
        // Maps the ids to melodySelection 0 to 2. Id 2 gives 1 and id 3 gives 2; id 1, or 0 when
        // nothing is selected, gives 0.
        processor.melodySelection = id == 2 ? 1 : id == 3 ? 2 : 0;
    };
    // Added without being made visible; its visibility is set elsewhere.
    canvas.addChildComponent (melodyBox);

    keyBox.addItem ("Auto", kAutoKeyItemId);
    // Each pitch class pc gets id pc + 2, so ids 2 to 13 follow "Auto" (1), and a key's root is
    // its id minus 2.
    for (int pc = 0; pc < 12; ++pc)
        keyBox.addItem (EditorLayout::pitchName (pc), pc + 2);
    Style::comboBox (keyBox, transparent, white (0xBF), transparent);
    keyBox.setComponentID ("key");
    keyBox.onChange = [this] { onKeyChosen(); };
    canvas.addAndMakeVisible (keyBox);

    const auto accent = LnF::kAccent.withAlpha ((juce::uint8) 0xBF);
    Style::button (modeButton, { transparent, transparent, accent, accent }, 11.0, false, true);
    modeButton.setComponentID ("key_quality");
    modeButton.onClick = [this]
    {
        // The caption follows the toggle state: on reads "Minor", off reads "Major".
        modeButton.setButtonText (modeButton.getToggleState() ? "Minor" : "Major");
        // Only a fixed key is applied again with the new quality. For example, id 5 applies root
        // 3. With "Auto" (1) or nothing selected (0), only the caption changes.
        if (keyBox.getSelectedId() > kAutoKeyItemId)
            applyFixedKey (keyBox.getSelectedId() - 2);
        repaint();
    };
    canvas.addAndMakeVisible (modeButton);

    Style::button (menuButton, { transparent, transparent, LnF::kAccent.withAlpha ((juce::uint8) 0xB2), LnF::kAccent }, 16.0, false, false);
    menuButton.setComponentID ("menu");
    menuButton.onClick = [this] { showMainMenu(); };
    canvas.addAndMakeVisible (menuButton);

    for (auto* fader : { &outputGain, &wetDry })
    {
        fader->setSliderStyle (juce::Slider::LinearHorizontal);
        fader->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        fader->setPopupDisplayEnabled (false, false, nullptr);
        // The backdrop writes the faders' values beside them.
        fader->onValueChange = [this] { canvas.repaint(); };
        canvas.addAndMakeVisible (*fader);
    }
    outputGain.getProperties().set ("centerArc", true);
    outputGain.setTextValueSuffix (" dB");
    // Range, step and default come from the parameter's spec. A double-click or an alt-click
    // returns the fader to the default.
    for (auto [fader, parameter] : { std::pair { &outputGain, p::Param::outputGainDb }, std::pair { &wetDry, p::Param::wetDryMix } })
    {
        const auto& spec = p::spec (parameter);
        fader->setRange (spec.min, spec.max, spec.step);
        // No notification, so this sets no parameter and triggers no repaint. The attachments made
        // later set the fader to the parameter's value.
        fader->setValue (spec.defaultValue, juce::dontSendNotification);
        fader->setDoubleClickReturnValue (true, spec.defaultValue, juce::ModifierKeys::altModifier);
        // The component ID is the parameter's ID.
        fader->setComponentID (spec.id);
    }
}

void VarelleEditor::setUpViewButtons()
{
    using Style = ControlStyle;
    const auto body = juce::Colour (0xFF0E0E0E);

    Style::button (rangeButton, { body, {}, white (0x8C), white (0xD9) }, 10.0, true, false);
    rangeButton.setComponentID ("view_range");
    rangeButton.onClick = [this]
    {
        // The range steps to the next value, and the low note is clamped so the view fits the new
        // range. Both are layout inputs, so resized runs here rather than waiting for the timer.
        viewRange = EditorLayout::nextViewRange (viewRange);
        rangeButton.setButtonText (EditorLayout::viewRangeText (viewRange));
        viewLowNote = EditorLayout::clampViewLowNote (viewLowNote, viewRange);
        resized();
        repaint();
    };
    canvas.addAndMakeVisible (rangeButton);

    for (auto* button : { &octaveUpButton, &octaveDownButton })
    {
        Style::button (*button, { body, {}, white (0xA6), white (0xD9) }, 14.0, true, false);
        // One octave per press. For example, a low note of 36 becomes 48 before clamping.
        const int step = button == &octaveUpButton ? 12 : -12;
        button->onClick = [this, step]
        {
            viewLowNote = EditorLayout::clampViewLowNote (viewLowNote + step, viewRange);
            // viewLowNote is a layout input, so the note display and its tags are placed again at
            // once.
            resized();
            repaint();
        };
        canvas.addAndMakeVisible (*button);
    }
    octaveUpButton.setComponentID ("view_up");
    octaveDownButton.setComponentID ("view_down");
}

void VarelleEditor::setUpBottomRow()
{
    using Style = ControlStyle;
    const auto body = juce::Colour (0xFF0E0E0E);

    setUpModePill (panModePill, p::Param::panMode);
    addKnob (glideKnob, p::Param::panGlide);
    panKnob.getProperties().set ("centerArc", true);
    addKnob (panKnob, p::Param::masterPan);

    Style::button (flipButton, { body, {}, white (0xA6), white (0xD9) }, 11.0, true, true);
    flipButton.setComponentID (p::flipLR);
    // Clicks and host changes alike (the attachment clicks it): the audio thread's copy and
    // the caption follow.
    flipButton.onClick = [this]
    {
        // Because the attachment also clicks the button when the parameter changes, this updates
        // the audio thread's copy on both paths, and the caption follows the same toggle state.
        processor.snapshot.set (p::Param::flipLR, flipButton.getToggleState());
        flipButton.setButtonText (flipButton.getToggleState() ? "R>L" : "L>R");
    };
    canvas.addAndMakeVisible (flipButton);

    addKnob (hardKnob, p::Param::panHardness);
    setUpModePill (stereoModePill, p::Param::stereoMode);
    addKnob (widthKnob, p::Param::stereoWidth);

    Style::button (zoneFxButton, { body, {}, white (0xA6), white (0xD9) }, 11.0, true, true);
    zoneFxButton.setComponentID (p::zoneFxEnabled);
    zoneFxButton.onClick = [this]
    {
        // Zone FX is a layout input, and the zone markers show only while it is on, so the canvas
        // is laid out again and repainted.
        processor.snapshot.set (varelle::params::Param::zoneFxEnabled, (zoneFxButton.getToggleState()) ? 1.0f : 0.0f);
        resized();
        repaint();
    };
    canvas.addAndMakeVisible (zoneFxButton);

    Style::button (panPowerButton, { juce::Colour (0xFFFF2222), LnF::kAccent, juce::Colours::white, juce::Colours::white }, 0.0, false, true);
    panPowerButton.setComponentID (p::panEnabled);
    // Only the audio thread's copy is set here; power on or off changes no layout.
    panPowerButton.onClick = [this] { processor.snapshot.set (p::Param::panEnabled, panPowerButton.getToggleState()); };
    canvas.addAndMakeVisible (panPowerButton);
}

void VarelleEditor::addKnob (juce::Slider& knob, p::Param parameter)
{
    // The spec's default goes to the knob's double-click, so it returns to the parameter's own
    // default.
    ControlStyle::knob (knob, p::spec (parameter).defaultValue, canvas);
    knob.setComponentID (p::spec (parameter).id);
    canvas.addAndMakeVisible (knob);
}

void VarelleEditor::setUpModePill (PillToggle& pill, p::Param parameter)
{
    // The audio thread's copy at once, the parameter as one gesture; the bottom row closes up
    // around the knob the mode hides.
    const char* const parameterID = p::spec (parameter).id;
    pill.setComponentID (parameterID);
    // The pill is a member of this editor, so capturing it by reference lives exactly as long as
    // the editor.
    pill.onToggle = [this, &pill, parameter, parameterID]
    {
        const bool on = pill.getState();
        // The snapshot is written before the parameter, so the audio thread uses the new mode at
        // once. The parameter is written as one gesture, so the host records a single change. Both
        // take 1 for on and 0 for off.
        processor.snapshot.set (parameter, on ? 1.0f : 0.0f);
        processor.setParameterPlainAsGesture (parameterID, on ? 1.0f : 0.0f);
        // The mode decides which knob shows, so the bottom row is laid out again.
        resized();
        repaint();
    };
    canvas.addAndMakeVisible (pill);
}

void VarelleEditor::setUpHiddenControls()
{
    ControlStyle::button (latencyButton, {}, 0.0, false, false);
    latencyButton.setComponentID ("latency_mode");
    latencyButton.onClick = [this] { cycleLatencyMode(); };
    // Placed outside the canvas. It is added as a child without being made visible, yet it still
    // carries the mode's name and tint.
    latencyButton.setBounds (-100, -100, 1, 1);
    canvas.addChildComponent (latencyButton);
}

void VarelleEditor::createAttachments()
{
    auto& tree = processor.valueTreeState;
    // Eight sliders, each paired with its parameter ID. The output and wet/dry faders are among
    // them but get no knob text below, because the backdrop draws their values.
    const std::pair<const char*, juce::Slider*> sliders[] = {
        { p::outputGainDb, &outputGain }, { p::wetDryMix, &wetDry }, { p::panGlide, &glideKnob }, { p::masterPan, &panKnob },
        { p::panHardness, &hardKnob }, { p::stereoWidth, &widthKnob }, { p::reverbMix, &reverbMixKnob }, { p::reverbSize, &reverbSizeKnob },
    };
    // The attachments are members declared after every slider and button, so they are destroyed
    // before the controls they are bound to.
    for (const auto& [id, slider] : sliders)
        sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, id, *slider));
    for (auto* knob : { &glideKnob, &panKnob, &hardKnob, &widthKnob, &reverbMixKnob, &reverbSizeKnob })
        ControlStyle::knobText (*knob);

    // Toggle attachments keep each button's state in line with its parameter and click it on a
    // change, which runs the onClick handlers set above.
    const std::pair<const char*, juce::Button*> buttons[] = {
        { p::flipLR, &flipButton }, { p::zoneFxEnabled, &zoneFxButton }, { p::panEnabled, &panPowerButton },
    };
    for (const auto& [id, button] : buttons)
        buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, id, *button));
}
