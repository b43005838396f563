#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>

/** Writes a standard MIDI file (type 1, one track, one tick per millisecond) event by event, in
    the byte layout of the framework's MidiFile: a note-on that follows a note-on of the same
    key gets a note-off just before it, and notes still on at the end are ended there. Nothing
    is held in memory but the state of the 128 x 16 keys. */
class MidiFileWriter
{
public:
    /** file: where the bytes go (an output's temporary file); target names it in messages.
        Throws RenderFailure when it cannot be opened. */
    MidiFileWriter (const juce::File& file, const juce::File& target);
    ~MidiFileWriter();

    /** Appends an event at a time in seconds; times never decrease. */
    void add (const juce::MidiMessage& message, double seconds);

    /** Ends the notes still on at endSeconds, closes the track and checks the file; throws
        RenderFailure if it could not be written. */
    void finish (double endSeconds);

private:
    void writeEvent (const juce::uint8* data, int size, int tick);
    void writeVariableLength (juce::uint32 value);
    [[noreturn]] void fail() const;

    juce::File file, target;
    std::unique_ptr<juce::FileOutputStream> out;
    juce::int64 trackStart = 0;
    int lastTick = 0;
    juce::uint8 lastStatus = 0;
    bool firstEvent = true;
    std::array<std::array<bool, 16>, 128> on {};
};
