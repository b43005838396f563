#include "EditorLayout.h"

#include "VarelleSettings.h"

namespace
{
bool isBlack (int note)
{
    switch (((note % 12) + 12) % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}
} // namespace

EditorLayout::Rect EditorLayout::windowBounds (float storedScale)
{
    const float s = VarelleSettings::clampedScale (storedScale);
    return { 0, 0, (int) ((float) kWidth * s), (int) ((float) kHeight * s) };
}

EditorLayout::TopBar EditorLayout::topBar (int latencyMode)
{
    const bool melody = latencyMode == 2;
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
    const int end = juce::jmin (viewLowNote + viewRange, 109);
    if (end <= lo)
        return top;

    int whites = 0;
    for (int m = lo; m < end; ++m)
        whites += isBlack (m) ? 0 : 1;
    if (whites == 0)
        return top;

    if (isBlack (note))
        return (midiToY (note + 1, viewLowNote, viewRange, top, bottom) + midiToY (note - 1, viewLowNote, viewRange, top, bottom)) / 2;

    int above = 0;
    for (int m = note + 1; m < end; ++m)
        above += isBlack (m) ? 0 : 1;
    return top + (int) ((double) (bottom - top) / (double) whites * ((double) above + 0.5));
}

int EditorLayout::nextViewRange (int range)
{
    return range == 48 ? 72 : range == 72 ? 88 : 48;
}

juce::String EditorLayout::viewRangeText (int range)
{
    return range == 88 ? "88" : range == 48 ? "4" : "6";
}

int EditorLayout::clampViewLowNote (int lowNote, int range)
{
    return juce::jmax (21, juce::jmin (lowNote, 109 - range));
}

bool EditorLayout::canMoveViewUp (int lowNote, int range)
{
    return range != 88 && 109 - range >= lowNote + 12;
}

bool EditorLayout::canMoveViewDown (int lowNote, int range)
{
    return range != 88 && lowNote > 32;
}

juce::String EditorLayout::noteName (int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int pitchClass = ((note % 12) + 12) % 12;
    const int octave = note >= 0 ? note / 12 - 1 : (note - 11) / 12 - 1;
    return juce::String (names[pitchClass]) + juce::String (octave);
}
