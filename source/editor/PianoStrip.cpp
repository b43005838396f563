/*
 * Draws the keyboard strip in three steps: a stacked black shadow, a dark rounded body, then each
 * key of the view, clipped to that body. Each key gets a gradient fill, edge lines and, on C and
 * E, a name, all chosen by the key's state. keyState derives that state from the frame alone,
 * using the key's slot, the per-key and per-zone solo flags, and the zone whose low..high range
 * holds the note. paint calls keyState once per key from EditorLayout::pianoStripKeys, and colours
 * the key by the zone of its note relative to the frame's pan split notes.
 */
#include "PianoStrip.h"

#include "EditorBackdrop.h"
#include "EditorLayout.h"
#include "VarelleLookAndFeel.h"

#include <algorithm>

namespace
{
using LnF = VarelleLookAndFeel;
using Layout = EditorLayout;

// Takes the alpha as a 0..255 byte; the cast keeps only its low 8 bits.
juce::Colour alpha (juce::Colour c, int byte) { return c.withAlpha ((juce::uint8) byte); }

/** A key's body: square on the left, where it meets the strip's edge, rounded on the right. */
juce::Path keyShape (juce::Rectangle<float> r, float corner)
{
    juce::Path p;
    // The four flags are top-left, top-right, bottom-left and bottom-right, so only the right-hand
    // corners curve.
    p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner, false, true, false, true);
    return p;
}
} // namespace

PianoStrip::KeyState PianoStrip::keyState (const DisplayState::Frame& f, int note)
{
    // keyOfNote can give a slot outside 0..kNumKeys for notes off the keyboard; both lookups check
    // the range first and treat such notes as silent and unsoloed.
    const int k = varelle::keyOfNote (note);
    const bool sounding = k >= 0 && k < varelle::kNumKeys && f.notes[(size_t) k].active;
    const bool anySounding = f.activeCount != 0;

    const bool keySolo = k >= 0 && k < varelle::kNumKeys && f.noteSoloed[(size_t) k];
    const bool anyKeySolo = std::any_of (f.noteSoloed.begin(), f.noteSoloed.end(), [] (bool s) { return s; });
    const bool anyZoneSolo = std::any_of (f.zoneSoloed.begin(), f.zoneSoloed.end(), [] (bool s) { return s; });

    // The first zone whose range holds the note wins, so with overlapping ranges the lower index
    // is used; a note in no range keeps -1 and no zone solo can light it.
    int zone = -1;
    for (int z = 0; z < DisplayState::kNumZones && zone < 0; ++z)
        if (f.zoneLow[(size_t) z] <= note && note <= f.zoneHigh[(size_t) z])
            zone = z;

    const bool highlighted = keySolo || (anyZoneSolo && zone >= 0 && f.zoneSoloed[(size_t) zone]);
    // Dimming only matters for sounding keys: a silent key shows idle or silentWhileOthersSound
    // whatever else is soloed.
    const bool dimmed = ! highlighted && (anyZoneSolo || anyKeySolo);

    // Highlight beats everything else. For example, with note 64 sounding and nothing soloed, a
    // silent note 60 is silentWhileOthersSound; once nothing sounds it is idle.
    if (highlighted)
        return sounding ? KeyState::highlightedSounding : KeyState::highlightedSilent;
    if (! sounding)
        return anySounding ? KeyState::silentWhileOthersSound : KeyState::idle;
    return dimmed ? KeyState::soundingDimmed : KeyState::sounding;
}

void PianoStrip::paint (juce::Graphics& g, const DisplayState::Frame& f, int viewLowNote, int viewRange)
{
    // Shadow, then the body.
    const juce::uint8 shadows[] = { 0x06, 0x0D, 0x13, 0x1A, 0x20, 0x26, 0x2D };
    // Layer i starts 0.5·i further up and left and is i smaller in width and height, with alpha
    // rising from 0x06 to 0x2D.
    for (int i = 0; i < 7; ++i)
    {
        const float inset = 0.5f * (float) i;
        g.setColour (juce::Colours::black.withAlpha (shadows[i]));
        g.fillRoundedRectangle (25.5f - inset, 87.5f - inset, 87.0f - (float) i, 359.0f - (float) i, 3.0f);
    }
    const juce::Rectangle<float> strip ((float) Layout::kStripX, (float) Layout::kLaneTop, (float) Layout::kStripWidth,
                                        (float) (Layout::kLaneBottom - Layout::kLaneTop));
    g.setColour (juce::Colour (0xFF080808));
    g.fillRoundedRectangle (strip, 4.0f);

    // The key clip uses a corner of 3 inside the body's 4 and is undone at restoreState, so later
    // layers draw unclipped.
    g.saveState();
    juce::Path clip;
    clip.addRoundedRectangle (strip, 3.0f);
    g.reduceClipRegion (clip);

    const juce::Colour orange (kSoloOrange);
    for (const auto& key : Layout::pianoStripKeys (viewLowNote, viewRange))
    {
        const auto state = keyState (f, key.note);
        const auto z = EditorBackdrop::zoneColour (Layout::noteColourZone (key.note, f.panLowNote, f.panCenterNote));

        juce::Rectangle<float> r;
        if (key.black)
        {
            // Black key heights are truncated to whole pixels and their tops snapped too; a key
            // that truncates to 0 is skipped.
            const int h = (int) key.height;
            if (h <= 0)
                continue;
            r = { (float) Layout::kStripX, (float) (int) key.y, 55.0f, (float) h };
        }
        else
        {
            // White keys lose 0.75 at top and bottom, leaving a 1.5 gap between neighbours; a key
            // no taller than that gap is skipped.
            if (key.height - 1.5f <= 0.0f)
                continue;
            r = { (float) Layout::kStripX, key.y + 0.75f, (float) Layout::kStripWidth, key.height - 1.5f };
        }

        // Fill colours (left to right unless the state lights the key from the top) and the
        // right-hand bar of white keys.
        juce::Colour c0, c1, bar;
        // A default juce::Colour is transparent black, so states that leave bar unset draw no
        // right-hand bar.
        bool topToBottom = false;
        switch (state)
        {
            case KeyState::highlightedSounding: c0 = alpha (orange, 0xE6); c1 = alpha (z, 0x80); bar = LnF::whiteAt (0x4C); break;
            case KeyState::highlightedSilent:   c0 = alpha (orange, 0x66); c1 = alpha (orange, 0x1F); break;
            case KeyState::silentWhileOthersSound:
                topToBottom = true;
                c0 = juce::Colour (key.black ? 0xFF141418 : 0xFF383842);
                c1 = juce::Colour (key.black ? 0xFF0C0C10 : 0xFF2C2C34);
                break;
            case KeyState::sounding:
                c0 = alpha (z, key.black ? 0xCC : 0xB2);
                c1 = alpha (z, key.black ? 0x4C : 0x40);
                bar = alpha (z, 0x66);
                break;
            case KeyState::soundingDimmed: c0 = alpha (z, 0x26); c1 = alpha (z, 0x0D); bar = alpha (z, 0x66); break;
            case KeyState::idle:
                c0 = alpha (z, key.black ? 0x61 : 0x47);
                c1 = alpha (z, key.black ? 0x26 : 0x1A);
                break;
        }

        // The horizontal gradient runs from the strip's left edge to x 77 on black keys and x 102
        // on white ones.
        const float right = key.black ? 77.0f : 102.0f;
        g.setGradientFill (topToBottom ? juce::ColourGradient (c0, 0.0f, r.getY(), c1, 0.0f, r.getBottom(), false)
                                       : juce::ColourGradient (c0, (float) Layout::kStripX, 0.0f, c1, right, 0.0f, false));
        g.fillPath (keyShape (r, key.black ? 3.0f : 3.5f));

        // These three states are the ones that do not sound; only black keys use this flag.
        const bool silent = state == KeyState::highlightedSilent || state == KeyState::silentWhileOthersSound
                         || state == KeyState::idle;
        if (! key.black && ! bar.isTransparent())
        {
            g.setColour (bar);
            // The bar stops 3.5 short of each end of the key.
            g.drawLine (101.0f, r.getY() + 3.5f, 101.0f, r.getBottom() - 3.5f, 1.0f);
        }
        if (! key.black && state == KeyState::silentWhileOthersSound)
        {
            g.setColour (LnF::whiteAt (0x12));
            g.drawLine (24.0f, r.getY() + 0.5f, 98.5f, r.getY() + 0.5f, 0.5f);
        }
        if (key.black && silent)
        {
            g.setColour (LnF::whiteAt (0x0F));
            g.drawLine (24.0f, r.getY() + 0.5f, 74.0f, r.getY() + 0.5f, 0.5f);
        }

        // Names on the C and E keys.
        const int pitchClass = ((key.note % 12) + 12) % 12;
        if (! key.black && (pitchClass == 0 || pitchClass == 4))
        {
            juce::Colour text;
            switch (state)
            {
                case KeyState::highlightedSounding:
                case KeyState::highlightedSilent:       text = alpha (orange, 0xE6); break;
                case KeyState::sounding:
                case KeyState::soundingDimmed:          text = LnF::whiteAt (0xE6); break;
                case KeyState::silentWhileOthersSound:  text = LnF::whiteAt (0x2E); break;
                case KeyState::idle:                    text = alpha (z, 0x59); break;
            }
            g.setFont (LnF::windowFont (8.0f, true));
            g.setColour (text);
            // The name is right-aligned in a 76-wide box starting at the strip's left edge, using
            // the key's whole-pixel top and height.
            g.drawText (Layout::noteName (key.note), juce::Rectangle<int> (Layout::kStripX, (int) key.y, 76, (int) key.height),
                        juce::Justification::centredRight, false);
        }
    }
    g.restoreState();
}
