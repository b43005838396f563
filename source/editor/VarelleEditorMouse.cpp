// The window's own canvas under the mouse: the title corner, the split tags, the piano strip
// and the zone markers. Clicks on controls go to the controls.

#include "VarelleEditor.h"

#include "AboutOverlay.h"
#include "VarelleProcessor.h"

namespace p = varelle::params;

namespace
{
using Layout = EditorLayout;

// Squared distances from a zone marker's centre: a press within 16 units picks it, the mouse
// within 18 (exclusive) hovers it.
constexpr int kMarkerPressDistance = 256;
constexpr int kMarkerHoverDistance = 325;

const p::Param splitNoteParameters[] = { p::Param::panLowNote, p::Param::panCenterNote, p::Param::panHighNote };
} // namespace

void VarelleEditor::setSelectedZone (int zone)
{
    selectedZone = juce::jlimit (-1, p::kNumZones - 1, zone);
    resized();
    repaint();
}

void VarelleEditor::showAbout()
{
    if (about == nullptr)
    {
        about = std::make_unique<AboutOverlay>();
        canvas.addChildComponent (*about);
    }
    about->setBounds (0, 0, EditorLayout::kWidth, EditorLayout::kHeight);
    about->setVisible (true);
    about->toFront (false);
}

std::array<juce::Point<int>, 3> VarelleEditor::zoneMarkerCentres()
{
    return zoneMarkerCentres (displayFrame());
}

std::array<juce::Point<int>, 3> VarelleEditor::zoneMarkerCentres (const DisplayState::Frame& f) const
{
    std::array<juce::Point<int>, 3> centres;
    const int notes[] = { f.panLowNote, f.panCenterNote, f.panHighNote };
    for (size_t k = 0; k < centres.size(); ++k)
        centres[k] = { Layout::kZoneMarkerX, Layout::midiToY (notes[k], viewLowNote, viewRange, Layout::kLaneTop, Layout::kLaneBottom) };
    return centres;
}

std::array<juce::Rectangle<int>, 3> VarelleEditor::splitTagAreas()
{
    // Where the display draws the tags: beside the lines of the notes it shows.
    std::array<juce::Rectangle<int>, 3> tags;
    const auto centres = zoneMarkerCentres();
    for (size_t k = 0; k < tags.size(); ++k)
        tags[k] = Layout::splitTag (centres[k].y);
    return tags;
}

int VarelleEditor::zoneMarkerAt (juce::Point<int> point, int squaredDistance, bool strictlyBelow)
{
    if (! parameterOn (p::zoneFxEnabled))
        return -1;
    const auto centres = zoneMarkerCentres();
    for (int k = 0; k < p::kNumZones; ++k)
    {
        const auto d = point - centres[(size_t) k];
        const int distance = d.x * d.x + d.y * d.y;
        if (strictlyBelow ? distance < squaredDistance : distance <= squaredDistance)
            return k;
    }
    return -1;
}

void VarelleEditor::canvasMouseDown (const juce::MouseEvent& e)
{
    const auto at = e.getPosition();
    // A context-menu click, as on every platform: the right button, or ctrl held.
    const bool popupClick = e.mods.isRightButtonDown() || e.mods.isCtrlDown();

    // The preset box lets presses through to here: its menu.
    if (presetBox.getBounds().contains (at))
    {
        if (! popupClick)
            showPresetMenu();
        return;
    }
    if (popupClick)
        return;

    if (aboutHitArea().contains (at))
    {
        showAbout();
        return;
    }

    // A split tag: the drag starts; the note moves with the first motion.
    const auto tags = splitTagAreas();
    for (int i = 0; i < 3; ++i)
        if (tags[(size_t) i].contains (at))
        {
            dragHandle = i;
            return;
        }

    if (Layout::onPianoStrip (at))
    {
        soloFromStrip (at, e.mods.isShiftDown());
        return;
    }

    // A zone marker opens its zone's panel, or closes it when it is open.
    const int marker = zoneMarkerAt (at, kMarkerPressDistance, false);
    if (marker >= 0)
        setSelectedZone (marker == selectedZone ? -1 : marker);
}

void VarelleEditor::canvasMouseMove (const juce::MouseEvent& e)
{
    if (! parameterOn (p::zoneFxEnabled))
    {
        hoveredZoneMarker = -1;
        return;
    }
    const int marker = zoneMarkerAt (e.getPosition(), kMarkerHoverDistance, true);
    if (marker != hoveredZoneMarker)
    {
        hoveredZoneMarker = marker;
        canvas.repaint();
    }
}

void VarelleEditor::canvasMouseDrag (const juce::MouseEvent& e)
{
    if (dragHandle >= 0)
        dragSplitTag (e.getPosition().y);
}

void VarelleEditor::canvasMouseUp (const juce::MouseEvent&)
{
    dragHandle = -1;
    endDragGesture();
}

void VarelleEditor::dragSplitTag (int y)
{
    auto& copies = processor.snapshot;
    const int low = copies.getInt (p::Param::panLowNote), split = copies.getInt (p::Param::panCenterNote),
              high = copies.getInt (p::Param::panHighNote);
    const int offset = processor.snapshot.getInt (p::Param::midiOffset);
    const int note = Layout::nearestNote (y, offset, false, viewLowNote, viewRange);
    const int value = Layout::draggedSplitNote (dragHandle, note, low, split, high, offset);

    const auto dragged = splitNoteParameters[dragHandle];
    if (value == copies.getInt (dragged))
        return;

    // The whole drag is one gesture, which hosts record as one automation pass.
    if (dragParameter == nullptr)
    {
        dragParameter = processor.valueTreeState.getParameter (p::spec (dragged).id);
        dragParameter->beginChangeGesture();
    }
    copies.set (dragged, (float) value);
    processor.setParameterPlain (p::spec (dragged).id, (float) value);

    // The zone ranges follow the low and high notes.
    syncAllControlsFromProcessor();
}

void VarelleEditor::endDragGesture()
{
    if (dragParameter != nullptr)
    {
        dragParameter->endChangeGesture();
        dragParameter = nullptr;
    }
}

void VarelleEditor::soloFromStrip (juce::Point<int> at, bool toggle)
{
    const int offset = processor.snapshot.getInt (p::Param::midiOffset);
    const int note = Layout::nearestNote (at.y, offset, ! Layout::pianoStripPicksBlackKeys (at.x), viewLowNote, viewRange);
    const size_t k = (size_t) juce::jlimit (0, varelle::kNumKeys - 1, varelle::keyOfNote (note - offset));
    auto& solos = processor.noteSoloed;

    if (toggle)
    {
        solos[k] = ! solos[k].load();
    }
    else
    {
        // A click on a soloed key clears every key solo; on any other key, soloes it alone.
        const bool clearAll = solos[k].load();
        for (size_t i = 0; i < (size_t) varelle::kNumKeys; ++i)
            solos[i] = ! clearAll && i == k;
    }
    repaint();
}
