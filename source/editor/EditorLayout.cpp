/*
 * Computes, as pure functions, where the window's controls and the note display's keys sit in
 * canvas units, and maps between notes and positions. midiToY is the shared note-to-height rule:
 * nearestNote inverts it by search, and pianoStripKeys draws keys with the same white-key spacing.
 * Row and panel layouts shift with the settings that hide controls, and the drag and view helpers
 * keep notes and views within the keyboard range. An empty rectangle marks a hidden control.
 */
#include "EditorLayout.h"

#include "PianoKeys.h"
#include "VarelleSettings.h"

#include <array>
#include <limits>

bool EditorLayout::isBlackKey (int note)
{
    // The double modulo folds negative notes into 0 .. 11, so -1 maps to 11 (B, white).
    switch (((note % 12) + 12) % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}

EditorLayout::Rect EditorLayout::windowBounds (float storedScale)
{
    const float s = VarelleSettings::clampedScale (storedScale);
    return { 0, 0, (int) ((float) kWidth * s), (int) ((float) kHeight * s) };
}

EditorLayout::TopBar EditorLayout::topBar (int latencyMode)
{
    const bool melody = latencyMode == 2;
    // In MELODY mode the key box sits at 660 instead of 590 and the mode button at 728 instead of
    // 658, making room for the melody pick at 392.
    const int t = melody ? 462 : 392;

    TopBar bar;
    bar.presetBox = { 148, 13, 110, 21 };
    bar.save = { 258, 13, 46, 21 };
    bar.ab = { 312, 13, 30, 21 };
    bar.abCopy = { 342, 13, 38, 21 };
    bar.melody = melody ? Rect (392, 13, 68, 21) : Rect();
    bar.key = { t + 198, 13, 68, 21 };
    bar.mode = { t + 266, 13, 52, 21 };
    bar.menu = { 910, 12, 22, 22 };
    bar.outputGain = { 761, 61, 75, 16 };
    bar.wetDry = { 636, 61, 75, 16 };
    return bar;
}

EditorLayout::ViewButtons EditorLayout::viewButtons()
{
    return { { 46, 65, 28, 16 }, { 32, 452, 56, 20 }, { 32, 475, 56, 20 } };
}

EditorLayout::BottomRow EditorLayout::bottomRow (bool staticPan, bool dualStereo)
{
    // Each hidden knob takes its 72 units out of the row, which stays centred.
    const int g = (712 - (staticPan ? 72 : 0) - (dualStereo ? 72 : 0)) / 2;
    const int h = staticPan ? 642 - g : 714 - g;

    BottomRow row;
    row.panMode = { 505 - g, 478, 129, 33 };
    row.glide = staticPan ? Rect() : Rect (642 - g, 439, 56, 56);
    row.pan = { h, 439, 56, 56 };
    row.flip = { h + 72, 484, 50, 20 };
    row.hard = { h + 130, 439, 56, 56 };
    row.stereoMode = { h + 202, 478, 129, 33 };
    row.width = dualStereo ? Rect() : Rect (h + 343, 439, 56, 56);
    row.zoneFx = { 779, 442, 84, 20 };
    row.panPower = { 880, 445, 40, 40 };
    return row;
}

EditorLayout::ZonePanel EditorLayout::zonePanel (int centreY)
{
    // Near the top (centreY below 122) the panel is pinned at kPanelLaneTop 80. Otherwise its top
    // is 42 above the note, with centreY capped at 393, so the 84-tall panel ends no lower than
    // 351 + 84 = 435, kPanelLaneBottom. At 122 both rules give 80.
    const int p = centreY < 122 ? 80 : juce::jmin (centreY, 393) - 42;
    const int r = p + 21;
    auto knob = [r] (int x) { return Rect (x, r, 41, 41); };

    ZonePanel panel;
    panel.panel = { 127, p, 660, 84 };
    panel.solo = { 143, p + 7, 20, 14 };
    panel.volume = knob (171);
    panel.eqLow = knob (244);
    panel.eqMid = knob (291);
    panel.eqHigh = knob (338);
    panel.sync = { 411, p + 29, 30, 16 };
    panel.delayTime = knob (443);
    // The division box uses the delay time knob's x, so only one of the two is meant to show at a
    // time.
    panel.division = { 443, p + 29, 42, 16 };
    panel.feedback = knob (493);
    panel.delayMix = knob (540);
    panel.send = knob (613);
    panel.reverbMix = knob (660);
    panel.reverbSize = knob (707);
    return panel;
}

int EditorLayout::midiToY (int note, int viewLowNote, int viewRange, int top, int bottom)
{
    const int lo = viewLowNote;
    // The counted view ends at 109 at most; an empty view puts every note at top.
    const int end = juce::jmin (viewLowNote + viewRange, 109);
    if (end <= lo)
        return top;

    int whites = 0;
    for (int m = lo; m < end; ++m)
        whites += isBlackKey (m) ? 0 : 1;
    if (whites == 0)
        return top;

    if (isBlackKey (note))
        return (midiToY (note + 1, viewLowNote, viewRange, top, bottom) + midiToY (note - 1, viewLowNote, viewRange, top, bottom)) / 2;

    // above counts the white keys between this note and the end of the view, so each white key
    // sits at the middle of its slot. With 28 whites on the 352-unit lane, the slot is 12.57 units
    // and the highest white lies at 84 + 6.3 = 90. A note above the view counts 0 and lands on
    // that same height; a note below it also counts the whites under lo and lands past bottom.
    int above = 0;
    for (int m = note + 1; m < end; ++m)
        above += isBlackKey (m) ? 0 : 1;
    return top + (int) ((double) (bottom - top) / (double) whites * ((double) above + 0.5));
}

int EditorLayout::nextViewRange (int range)
{
    // Any range other than 48 or 72 restarts the cycle at 48.
    return range == 48 ? 72 : range == 72 ? varelle::kNumKeys : 48;
}

juce::String EditorLayout::viewRangeText (int range)
{
    return range == varelle::kNumKeys ? "88" : range == 48 ? "4" : "6";
}

int EditorLayout::clampViewLowNote (int lowNote, int range)
{
    // The lower bound is applied last, so it wins when the range is too wide for any low note to
    // fit.
    return juce::jmax (varelle::kLowestKeyNote, juce::jmin (lowNote, varelle::kHighestKeyNote + 1 - range));
}

bool EditorLayout::canMoveViewUp (int lowNote, int range)
{
    // The full keyboard view never moves; otherwise the view must stay inside the keys after a
    // 12-semitone shift.
    return range != varelle::kNumKeys && varelle::kHighestKeyNote + 1 - range >= lowNote + 12;
}

bool EditorLayout::canMoveViewDown (int lowNote, int range)
{
    return range != varelle::kNumKeys && lowNote - 12 >= varelle::kLowestKeyNote;
}

juce::String EditorLayout::pitchName (int pitchClass)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names[((pitchClass % 12) + 12) % 12];
}

juce::String EditorLayout::noteName (int note)
{
    // Octaves count from C, also below MIDI note 0 (-1 is B-2, one below C-1).
    const int octave = note >= 0 ? note / 12 - 1 : (note - 11) / 12 - 1;
    return pitchName (note) + juce::String (octave);
}

int EditorLayout::noteX (int note, int lowNote, int splitNote, int highNote, float hardness, float masterPan, bool panEnabled)
{
    constexpr double reach = 0.35;   // of the 860-unit pan width each side
    double target = 0.0, p = 0.0;
    // Notes at or below lowNote keep p and target at 0 and stay on the master pan. From low to
    // split, p ramps toward -reach; above split it ramps toward +reach over split .. high, held at
    // reach past high or when split is not below high. Hardness then pulls p toward its target.
    // For low 40, split 60, note 50, hardness 0.5 and master pan 0.5: p is -0.175, moves to
    // -0.2625, and x is (int) (470 - 225.75) = 244.
    if (note > lowNote && note <= splitNote)
    {
        target = -reach;
        p = -reach * (double) (note - lowNote) / (double) (splitNote - lowNote);
    }
    else if (note > splitNote)
    {
        target = reach;
        const double f = splitNote < highNote ? (double) (note - splitNote) / (double) (highNote - splitNote) : 1.0;
        p = f < 0.0 ? 0.0 : reach * juce::jmin (f, 1.0);
    }
    p += (target - p) * (double) hardness;
    if (! panEnabled)
        p = 0.0;
    // masterPan is a fraction of the canvas width; the result is truncated, not rounded.
    return (int) ((double) masterPan * kWidth + 860.0 * p);
}

int EditorLayout::noteColourZone (int note, int lowNote, int splitNote)
{
    // Zone 0 takes notes up to and including lowNote, zone 1 takes notes up to splitNote, and zone
    // 2 takes the rest.
    return note <= lowNote ? 0 : note <= splitNote ? 1 : 2;
}

EditorLayout::Rect EditorLayout::splitTag (int y)
{
    const int centre = juce::jlimit (kLaneTop, kLaneBottom, y);
    // The 20-tall tag is centred on y, and its top is kept between the lane top and 20 above the
    // lane bottom.
    return { kTagX, juce::jlimit (kLaneTop, kLaneBottom - 20, centre - 10), 80, 20 };
}

int EditorLayout::nearestNote (int y, int midiOffset, bool whiteOnly, int viewLowNote, int viewRange)
{
    // The scan covers every key shifted by midiOffset and measures each one's height with the
    // current view. Because the comparison is strict, a tie keeps the lower note.
    int best = midiOffset + varelle::kLowestKeyNote, bestDistance = std::numeric_limits<int>::max();
    for (int n = midiOffset + varelle::kLowestKeyNote; n <= midiOffset + varelle::kHighestKeyNote; ++n)
    {
        if (whiteOnly && isBlackKey (n))
            continue;
        const int distance = std::abs (midiToY (n, viewLowNote, viewRange, kLaneTop, kLaneBottom) - y);
        if (distance < bestDistance)
        {
            best = n;
            bestDistance = distance;
        }
    }
    return best;
}

int EditorLayout::draggedSplitNote (int tag, int note, int lowNote, int splitNote, int highNote, int midiOffset)
{
    // Each tag keeps at least 2 semitones from its neighbours. For example, the split tag with low
    // 40 and high 80, dragged to 39, becomes max(39, 42) = 42, then min(42, 78) = 42. The final
    // clamp applies the keyboard range without the offset.
    int v = note;
    if (tag == 0)
        v = juce::jmax (midiOffset + varelle::kLowestKeyNote, juce::jmin (note, splitNote - 2));
    else if (tag == 1)
        v = juce::jmin (juce::jmax (note, lowNote + 2), highNote - 2);
    else
        v = juce::jmin (midiOffset + varelle::kHighestKeyNote, juce::jmax (note, splitNote + 2));
    return juce::jlimit (varelle::kLowestKeyNote, varelle::kHighestKeyNote, v);
}

bool EditorLayout::onPianoStrip (juce::Point<int> p)
{
    // Only the strip's right edge bounds x; everything left of it counts.
    return p.x <= kStripX + kStripWidth - 1 && p.y >= kLaneTop && p.y <= kLaneBottom;
}

std::vector<EditorLayout::StripKey> EditorLayout::pianoStripKeys (int viewLowNote, int viewRange)
{
    const int lo = juce::jmax (viewLowNote, varelle::kLowestKeyNote);
    const int hi = juce::jmin (viewLowNote + viewRange, varelle::kHighestKeyNote + 1);

    int whites = 0;
    for (int n = lo; n < hi; ++n)
        whites += isBlackKey (n) ? 0 : 1;
    // The lane height is shared evenly among the shown white keys; jmax avoids dividing by zero
    // when no white key is shown.
    const float wh = (float) (kLaneBottom - kLaneTop) / (float) juce::jmax (1, whites);

    std::vector<StripKey> keys;
    std::array<float, 128> whiteTop {};
    int j = 0;
    // White keys are laid out from the highest note downward, so the top of the lane holds the
    // highest key, matching midiToY. whiteTop is indexed by MIDI note.
    for (int n = hi - 1; n >= lo; --n)
        if (! isBlackKey (n))
        {
            whiteTop[(size_t) n] = (float) kLaneTop + (float) j++ * wh;
            keys.push_back ({ n, whiteTop[(size_t) n], wh, false });
        }

    // A black key's neighbours are white; one outside the view is replaced by the other.
    auto shown = [lo, hi] (int n) { return n >= lo && n < hi; };
    for (int n = hi - 1; n >= lo; --n)
        if (isBlackKey (n))
        {
            // u and l are the centres of the white keys above and below the black key. A black key
            // is 0.6 of a white key tall and centred between them. If the upper neighbour is
            // outside the view, u falls back to the lower white's top edge.
            const float u = shown (n + 1) ? whiteTop[(size_t) (n + 1)] + wh / 2.0f : whiteTop[(size_t) (n - 1)];
            const float l = shown (n - 1) ? whiteTop[(size_t) (n - 1)] + wh / 2.0f : u;
            keys.push_back ({ n, (u + l) / 2.0f - 0.3f * wh, 0.6f * wh, true });
        }
    return keys;
}
