/*
 * Turns the 88 key channels into MIDI notes. Each block runs startBlock, then measure once or
 * more, then finishBlock. measure sums squares per key, and finishBlock turns those sums into
 * smoothed levels, which are gated by thresholds and allowed pitch classes into note-ons and
 * note-offs. reset cannot send messages, so it only marks sounding notes as pending;
 * sendPendingNoteOffs emits them later, on each note's own channel.
 */
#include "MidiNoteOutput.h"

#include <algorithm>
#include <cmath>

namespace varelle
{

void MidiNoteOutput::reset() noexcept
{
    for (int i = 0; i < kNumKeys; ++i)
    {
        noteLevels[i] = 0.0f;
        // The OR keeps a note pending across repeated resets until its note-off is sent.
        noteOffPending[i] = noteOffPending[i] || midiNoteOn[i];
        midiNoteOn[i] = false;
    }
}

void MidiNoteOutput::sendPendingNoteOffs (juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    for (int i = 0; i < kNumKeys; ++i)
        if (noteOffPending[i])
        {
            // noteChannel is the channel of the note-on, so the note-off still matches it after
            // midiChannel changes.
            midi.addEvent (juce::MidiMessage::noteOff (noteChannel[i], noteOfKey (i), (juce::uint8) 0), sampleOffset);
            noteOffPending[i] = false;
        }
}

void MidiNoteOutput::endNotes (juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    // reset first turns every sounding note into a pending one, so one pass sends them all.
    reset();
    sendPendingNoteOffs (midi, sampleOffset);
}

uint16_t MidiNoteOutput::allowedPitchClasses (const ChordResult& chord, int keyRoot, int keyQuality) noexcept
{
    // A weak or empty chord falls through to the key's scale; any quality other than 1 counts as
    // major, and no key allows all twelve bits.
    if (chord.type != 0 && chord.root >= 0 && chord.score >= 0.3f)
        return chord.chordPitchClasses;
    if (keyRoot >= 0 && keyRoot <= 11)
        return scaleMaskForKey (keyRoot, keyQuality == 1 ? 1 : 0);
    return 0x0FFF;
}

void MidiNoteOutput::process (const float* const* keyChannels, int n, const ChordResult& chord,
                              int keyRoot, int keyQuality, juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    startBlock();
    measure (keyChannels, n);
    finishBlock (chord, keyRoot, keyQuality, midi, sampleOffset);
}

void MidiNoteOutput::startBlock() noexcept
{
    // The switch is read once, so one block measures and finishes under the same setting.
    measuring = midiOutputEnabled.load (std::memory_order_relaxed);
    measuredSamples = 0;
    std::fill (std::begin (sumOfSquares), std::end (sumOfSquares), 0.0);
    // With the switch off, sounding notes become pending and finishBlock sends their note-offs.
    if (! measuring)
        reset();
}

void MidiNoteOutput::measure (const float* const* keyChannels, int n) noexcept
{
    if (! measuring || n <= 0)
        return;
    for (int i = 0; i < kNumKeys; ++i)
    {
        // Sums accumulate in double across a block's parts.
        double sum = sumOfSquares[i];
        const float* x = keyChannels[i];
        for (int s = 0; s < n; ++s)
            sum += (double) x[s] * x[s];
        sumOfSquares[i] = sum;
    }
    measuredSamples += n;
}

void MidiNoteOutput::finishBlock (const ChordResult& chord, int keyRoot, int keyQuality, juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    // Note-offs that a reset or the switch left waiting go out first, also while the switch is off.
    sendPendingNoteOffs (midi, sampleOffset);
    if (! measuring)
        return;
    // A second finishBlock without startBlock changes nothing.
    measuring = false;

    for (int i = 0; i < kNumKeys; ++i)
    {
        // With nothing measured the max gives a divisor of 1 and an rms of 0, so levels just
        // decay.
        const float rms = (float) std::sqrt (sumOfSquares[i] / std::max (measuredSamples, 1));
        // Rising goes 15 % of the way per block (level 0, rms 0.2 gives 0.03); falling loses 1.5 %
        // per block.
        noteLevels[i] = rms > noteLevels[i] ? 0.85f * noteLevels[i] + 0.15f * rms : noteLevels[i] * 0.985f;
    }

    const uint16_t allowed = allowedPitchClasses (chord, keyRoot, keyQuality);
    const int channel = juce::jlimit (1, 16, midiChannel.load (std::memory_order_relaxed));

    for (int i = 0; i < kNumKeys; ++i)
    {
        const int note = noteOfKey (i);
        // Hysteresis: starting needs more level than keeping.
        const float threshold = midiNoteOn[i] ? 0.02f : 0.08f;
        const bool sound = ((allowed >> (note % 12)) & 1u) != 0 && noteLevels[i] > threshold;

        if (sound && ! midiNoteOn[i])
        {
            // Level times 1500, kept within 40 .. 127: a level of 0.05 gives 75.
            const int velocity = (int) std::min (std::max (noteLevels[i] * 1500.0f, 40.0f), 127.0f);
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity), sampleOffset);
            midiNoteOn[i] = true;
            // The channel is kept for the matching note-off.
            noteChannel[i] = channel;
        }
        else if (! sound && midiNoteOn[i])
        {
            midi.addEvent (juce::MidiMessage::noteOff (noteChannel[i], note, (juce::uint8) 0), sampleOffset);
            midiNoteOn[i] = false;
        }
    }
}

} // namespace varelle
