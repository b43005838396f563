/*
 * Streams MIDI events to disk as they are added. The constructor writes the file header and a
 * track header with a zero length. add and writeEvent append delta-timed events with running
 * status while tracking which keys are on. finish ends hanging notes, appends end-of-track and
 * patches the track length at trackStart - 4, then checks the closed file's size against the bytes
 * written; every error becomes a RenderFailure naming the target.
 */
#include "MidiFileWriter.h"

#include "RenderFailure.h"

#include <cmath>

namespace
{
// 25 frames of 40 ticks a second: one tick per millisecond.
constexpr int framesPerSecond = 25, ticksPerFrame = 40;

int tickOf (double seconds)
{
    // Rounds to the nearest millisecond, halves away from zero: 1.2345 s gives tick 1235.
    return juce::roundToInt (std::round (seconds * 1000.0));
}
} // namespace

MidiFileWriter::MidiFileWriter (const juce::File& f, const juce::File& t) : file (f), target (t)
{
    out = std::make_unique<juce::FileOutputStream> (file);
    // Truncating drops anything left in the file from before, which the size check in finish
    // relies on.
    if (! out->openedOk() || ! out->setPosition (0) || out->truncate().failed())
        fail();

    // (231 << 8) | 40 = 0xE728.
    const auto timeFormat = (short) (((256 - framesPerSecond) << 8) | ticksPerFrame);   // SMPTE: -25 in the high byte
    const bool ok = out->writeIntBigEndian ((int) juce::ByteOrder::bigEndianInt ("MThd"))
                    && out->writeIntBigEndian (6)
                    && out->writeShortBigEndian (1)       // type 1
                    && out->writeShortBigEndian (1)       // one track
                    && out->writeShortBigEndian (timeFormat)
                    && out->writeIntBigEndian ((int) juce::ByteOrder::bigEndianInt ("MTrk"))
                    && out->writeIntBigEndian (0);        // the track's length, written at the end
    if (! ok)
        fail();
    // Just past the zero length field, which finish overwrites.
    trackStart = out->getPosition();
}

MidiFileWriter::~MidiFileWriter() = default;

void MidiFileWriter::fail() const
{
    throw RenderFailure { "cannot write MIDI file '" + target.getFullPathName() + "'" };
}

void MidiFileWriter::writeVariableLength (juce::uint32 value)
{
    // Builds the 7-bit groups lowest first in buffer, setting the continuation bit on all but the
    // lowest, then writes them highest first; 200 becomes bytes 0x81 0x48.
    auto buffer = value & 0x7f;
    while ((value >>= 7) != 0)
    {
        buffer <<= 8;
        buffer |= ((value & 0x7f) | 0x80);
    }
    for (;;)
    {
        out->writeByte ((char) buffer);
        if ((buffer & 0x80) == 0)
            break;
        buffer >>= 8;
    }
}

void MidiFileWriter::writeEvent (const juce::uint8* data, int size, int tick)
{
    // A tick earlier than the last one becomes a delta of zero.
    writeVariableLength ((juce::uint32) juce::jmax (0, tick - lastTick));
    lastTick = tick;

    const auto status = data[0];
    // Only channel messages that repeat the previous status byte drop it; system and meta messages
    // always carry theirs.
    if (status == lastStatus && (status & 0xf0) != 0xf0 && size > 1 && ! firstEvent)
    {
        ++data;   // running status
        --size;
    }
    else if (status == 0xf0)
    {
        // Written as the F0 byte, then the length of the rest as a variable-length number, then
        // the rest.
        out->writeByte ((char) status);
        ++data;
        --size;
        writeVariableLength ((juce::uint32) size);
    }
    if (! out->write (data, (size_t) size))
        fail();
    lastStatus = status;
    firstEvent = false;
}

void MidiFileWriter::add (const juce::MidiMessage& message, double seconds)
{
    const int tick = tickOf (seconds);
    // With the framework's defaults, a note-on of velocity 0 is not a note-on but a note-off here,
    // so it clears the key.
    if (message.isNoteOn() || message.isNoteOff())
    {
        // Channels 1..16 become indexes 0..15 of the key table.
        const int note = message.getNoteNumber(), ch = message.getChannel() - 1;
        if (message.isNoteOn())
        {
            // A second note-on of a key without a note-off between them ends the first.
            if (on[(size_t) note][(size_t) ch])
            {
                const auto off = juce::MidiMessage::noteOff (ch + 1, note);
                writeEvent (off.getRawData(), off.getRawDataSize(), tick);
            }
            on[(size_t) note][(size_t) ch] = true;
        }
        else
            on[(size_t) note][(size_t) ch] = false;
    }
    writeEvent (message.getRawData(), message.getRawDataSize(), tick);
}

void MidiFileWriter::finish (double endSeconds)
{
    const int endTick = tickOf (endSeconds);
    for (int note = 0; note < 128; ++note)
        for (int ch = 0; ch < 16; ++ch)
            if (on[(size_t) note][(size_t) ch])
            {
                const auto off = juce::MidiMessage::noteOff (ch + 1, note);
                writeEvent (off.getRawData(), off.getRawDataSize(), endTick);
            }

    const auto end = juce::MidiMessage::endOfTrack();
    // Delta zero: end-of-track lands at the tick of the last event, written directly rather than
    // through writeEvent.
    out->writeByte (0);
    out->write (end.getRawData(), (size_t) end.getRawDataSize());

    const auto size = out->getPosition();
    // The length counts the bytes after the length field.
    if (! out->setPosition (trackStart - 4) || ! out->writeIntBigEndian ((int) (size - trackStart)))
        fail();
    out->flush();
    const bool failed = out->getStatus().failed();
    out.reset();
    // A size that differs from the position reached shows bytes that never reached the disk.
    if (failed || file.getSize() != size)
        fail();
}
