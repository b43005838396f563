#pragma once

#include "ChordDetector.h"
#include "PianoKeys.h"
#include "StageSpec.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace varelle
{

/** Turns the separated key channels into MIDI notes: each key has a smoothed level meter; a key
    whose level rises above 0.08, and whose pitch class fits the held chord (or else the key),
    sends a note-on, and a note-off once its level falls to 0.02 or below.

    Every note-on gets its note-off, on the channel of its note-on: when the switch goes off, at
    a reset (transport start or jump, preparation, release) and when the processor is bypassed. */
class MidiNoteOutput
{
public:

    std::atomic<bool> midiOutputEnabled { false };
    std::atomic<int> midiChannel { 1 };

    float noteLevels[kNumKeys] {};
    bool midiNoteOn[kNumKeys] {};

    /** Nothing depends on the rate or the block sizes: the same as reset. */
    void prepare (const StageSpec&) noexcept { reset(); }

    /** Clears the levels; the notes that sound are ended by note-offs at the start of the next
        block (process or endNotes): reset paths have no MIDI buffer at hand. */
    void reset() noexcept;

    /** Note-offs for every sounding note (and those a reset left waiting) at sampleOffset, and
        the levels cleared: for blocks that do not run process (bypass). */
    void endNotes (juce::MidiBuffer& midi, int sampleOffset) noexcept;

    /** Pitch classes allowed to sound: the chord's tones when a chord of score 0.3 or more is
        held, else the key's scale, else all twelve. */
    static uint16_t allowedPitchClasses (const ChordResult& chord, int keyRoot, int keyQuality) noexcept;

    /** One block: keyChannels holds the 88 key channels' (left) outputs; messages go into midi
        at sampleOffset. The same as startBlock, measure and finishBlock. */
    void process (const float* const* keyChannels, int numSamples, const ChordResult& chord,
                  int keyRoot, int keyQuality, juce::MidiBuffer& midi, int sampleOffset) noexcept;

    /** A block starts: reads the switch (off clears the levels and note flags). */
    void startBlock() noexcept;

    /** Takes the block's next numSamples samples of the 88 key channels into their levels; a
        block may come in several parts. */
    void measure (const float* const* keyChannels, int numSamples) noexcept;

    /** The block is over: updates the levels from what was measured and sends the note
        changes into midi at sampleOffset. */
    void finishBlock (const ChordResult& chord, int keyRoot, int keyQuality, juce::MidiBuffer& midi, int sampleOffset) noexcept;

    /** Note-offs for the notes a reset or the switch ended, at sampleOffset. */
    void sendPendingNoteOffs (juce::MidiBuffer& midi, int sampleOffset) noexcept;

private:
    bool noteOffPending[kNumKeys] {};
    int noteChannel[kNumKeys] {};   // channel of each sounding or pending note's note-on

    bool measuring = false;
    int measuredSamples = 0;
    double sumOfSquares[kNumKeys] {};
};

} // namespace varelle
