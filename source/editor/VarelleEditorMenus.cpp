// The window's menus ("⋮" and the preset box) and the save dialog. All answer asynchronously;
// an answer that arrives after the window closed finds no window and does nothing.

#include "VarelleEditor.h"

#include "VarelleProcessor.h"

namespace p = varelle::params;

namespace
{
using LnF = VarelleLookAndFeel;

// Item ids of the "⋮" menu; the sizes are their percentages (100 .. 200).
constexpr int kEngineItem = 2000, kInstrumentItem = 3000;
// Preset names take ids from 2 up; 0 is left for a dismissed menu.
constexpr int kDefaultPresetItem = 1;
} // namespace

juce::PopupMenu VarelleEditor::createMainMenu()
{
    // Plain parameter values cast to an index: the engine choice, and the instrument 0 to 3.
    const int engine = (int) parameterPlain (p::detectionEngine);
    const int instrument = (int) parameterPlain (p::detectionPreset);

    juce::String autoText ("Auto");
    // The resolved engine is shown only when "Auto" is chosen. It comes from the separator's
    // engineSelect, or from its autoEngine when that is also Auto. For example, Auto and Auto with
    // a neural autoEngine reads "Auto (currently Neural)"; any other result reads Classical.
    if (engine == varelle::engineAuto)
    {
        const int select = processor.getNoteSeparator().engineSelect.load();
        const int effective = select == varelle::engineAuto ? processor.getNoteSeparator().autoEngine.load() : select;
        autoText << (effective == varelle::engineNeural ? " (currently Neural)" : " (currently Classical)");
    }

    juce::PopupMenu engines, instruments, sizes;
    // Ids are kEngineItem plus the engine value, so applyMainMenuChoice gets the value back by
    // subtracting 2000. The current choice is ticked.
    engines.addItem (kEngineItem + varelle::engineAuto, autoText, true, engine == varelle::engineAuto);
    engines.addItem (kEngineItem + varelle::engineClassical, "Classical", true, engine == varelle::engineClassical);
    engines.addItem (kEngineItem + varelle::engineNeural, "Neural (Universal, beta)", true, engine == varelle::engineNeural);
    const char* const instrumentNames[] = { "Guitar", "Piano", "Percussive", "Bass" };
    // Instruments take ids 3000 to 3003, the index added to kInstrumentItem.
    for (int i = 0; i < 4; ++i)
        instruments.addItem (kInstrumentItem + i, instrumentNames[i], true, instrument == i);
    // The current scale is the width over the base width. A size is ticked within 0.02 of it: for
    // example, 1175 / 940 = 1.25 ticks "125%". The size ids equal their percentages (100, 125 up
    // to 200), which keeps them apart from the 2000 and 3000 ranges.
    const float scale = (float) getWidth() / (float) EditorLayout::kWidth;
    for (int percent = 100; percent <= 200; percent += 25)
        sizes.addItem (percent, juce::String (percent) + "%", true, std::abs (scale - (float) percent / 100.0f) < 0.02f);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addSubMenu ("Detection Engine", engines);
    menu.addSubMenu ("Instrument", instruments);
    menu.addSubMenu ("Resize", sizes);
    return menu;
}

void VarelleEditor::applyMainMenuChoice (int itemId)
{
    // Scales both sides from the base size and keeps the position: 150 gives 1410 x 780. A
    // dismissed menu answers 0, which matches no branch.
    if (itemId >= 100 && itemId <= 200)
        setBounds (getX(), getY(), (int) ((float) itemId / 100.0f * (float) EditorLayout::kWidth),
                   (int) ((float) itemId / 100.0f * (float) EditorLayout::kHeight));
    else if (itemId >= kEngineItem && itemId <= kEngineItem + varelle::engineNeural)
        processor.setParameterPlainAsGesture (p::detectionEngine, (float) (itemId - kEngineItem));
    else if (itemId >= kInstrumentItem && itemId <= kInstrumentItem + 3)
        processor.setParameterPlainAsGesture (p::detectionPreset, (float) (itemId - kInstrumentItem));
}

void VarelleEditor::showMainMenu()
{
    // Counts open menus. The count is decremented only when the editor still exists to receive the
    // answer.
    ++openMenus;
    createMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                    [safe = juce::Component::SafePointer<VarelleEditor> (this)] (int result)
                                    {
                                        // The SafePointer is null once the editor is deleted, so a
                                        // late answer is dropped.
                                        if (safe == nullptr)
                                            return;
                                        --safe->openMenus;
                                        safe->applyMainMenuChoice (result);
                                    });
}

//==============================================================================
juce::PopupMenu VarelleEditor::createPresetMenu (const juce::StringArray& names)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addItem (kDefaultPresetItem, "Default");
    for (int i = 0; i < names.size(); ++i)
        menu.addItem (kDefaultPresetItem + 1 + i, names[i]);
    return menu;
}

void VarelleEditor::applyPresetChoice (int itemId, const juce::StringArray& names)
{
    juce::String name;
    // Id 1 resets, and an id r from 2 up loads names[r - 2]. For example, with names { "Warm",
    // "Wide" }, id 3 loads "Wide". Id 0, or one beyond the list, returns without touching
    // anything.
    if (itemId == kDefaultPresetItem)
    {
        processor.resetToDefaults();
        name = "Default";
    }
    else if (itemId > kDefaultPresetItem && itemId - kDefaultPresetItem - 1 < names.size())
    {
        // A preset whose file went away meanwhile loads nothing, but its name still shows.
        name = names[itemId - kDefaultPresetItem - 1];
        processor.presets.load (name);
    }
    else
    {
        return;   // dismissed
    }

    // The controls are synced first, then the box shows the name without notification, so its
    // onChange does not fire.
    syncAllControlsFromProcessor();
    presetBox.setText (name, juce::dontSendNotification);
    repaint();
}

void VarelleEditor::showPresetMenu()
{
    // The names as they are now: a file saved or removed while the menu is open changes nothing.
    const auto names = processor.getPresetList();
    ++openMenus;
    createPresetMenu (names).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetBox),
                                            [safe = juce::Component::SafePointer<VarelleEditor> (this), names] (int result)
                                            {
                                                if (safe == nullptr)
                                                    return;
                                                --safe->openMenus;
                                                safe->applyPresetChoice (result, names);
                                            });
}

//==============================================================================
void VarelleEditor::showSaveDialog()
{
    // Only one dialog exists at a time; a second SAVE press brings the open one forward.
    if (saveDialog != nullptr)
    {
        saveDialog->toFront (true);
        return;
    }

    const auto current = processor.getCurrentPresetName();
    // The editor is passed as the dialog's associated component.
    saveDialog = std::make_unique<juce::AlertWindow> ("Save Preset", "Enter preset name:", juce::MessageBoxIconType::NoIcon, this);
    auto& dialog = *saveDialog;
    dialog.setLookAndFeel (&lookAndFeel);
    dialog.setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xFF222222));
    dialog.setColour (juce::AlertWindow::textColourId, LnF::whiteAt (0xD9));
    dialog.setColour (juce::AlertWindow::outlineColourId, juce::Colour (0xFF3A3A3A));

    // The current preset's name is offered, or "My Preset" when it is empty.
    dialog.addTextEditor ("name", current.isNotEmpty() ? current : juce::String ("My Preset"));
    if (auto* field = dialog.getTextEditor ("name"))
    {
        field->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF1A1A1A));
        field->setColour (juce::TextEditor::textColourId, juce::Colours::white);
        field->setColour (juce::TextEditor::outlineColourId, juce::Colour (0xFF3A3A3A));
        field->applyColourToAllText (juce::Colours::white);
    }

    dialog.addButton ("Save", 1);
    dialog.addButton ("Cancel", 0);
    // Styles every TextButton child, which includes the Save and Cancel buttons just added.
    for (auto* child : dialog.getChildren())
    {
        auto* button = dynamic_cast<juce::TextButton*> (child);
        if (button == nullptr)
            continue;
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF0E0E0E));
        button->setColour (juce::TextButton::textColourOffId, LnF::whiteAt (0xA6));
        button->getProperties().set ("roundedPill", true);
    }

    // The window owns the dialog: closing the window deletes it, which answers 0 (nothing saved).
    dialog.enterModalState (true, juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<VarelleEditor> (this)] (int result)
                                                                       {
                                                                           if (safe != nullptr)
                                                                               safe->finishSaveDialog (result);
                                                                       }),
                            false);
}

void VarelleEditor::finishSaveDialog (int result)
{
    // Moving the pointer out releases the dialog on every return path, so the next SAVE builds a
    // new one. A Cancel (0), or a call with no dialog open, returns here.
    const std::unique_ptr<juce::AlertWindow> dialog (std::move (saveDialog));
    if (result != 1 || dialog == nullptr)
        return;

    // Trimmed; an empty name or "Default" (the reset entry) saves nothing.
    const auto name = PresetLibrary::nameFromUserInput (dialog->getTextEditorContents ("name"));
    if (name.isEmpty())
        return;
    // After saving, the box is refilled, so the new name appears in the list.
    processor.savePreset (name);
    fillPresetBox();
}
