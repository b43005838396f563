#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** An audio file opened by its content (WAV of any width the framework reads or 64-bit float,
    AIFF, FLAC, Ogg Vorbis), read front to back in blocks. Memory does not depend on the file's
    length, and never on the length its header claims: the length that counts is the one the
    file holds, found when it is opened. */
class AudioInput
{
public:
    /** Throws RenderFailure when the file cannot be read, naming what it is when it is not
        audio, or when it is not mono or stereo or its rate is outside 8 to 384 kHz. */
    explicit AudioInput (const juce::File& file);
    ~AudioInput();

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Frames the file holds. */
    juce::int64 getLength() const noexcept { return length; }

    /** Frames its header claims; more than getLength() for a truncated file. */
    juce::int64 getClaimedLength() const noexcept { return claimedLength; }

    /** Copies the next n frames into channels 0 .. getNumChannels() - 1 of dest, from its
        first sample on; zeros past the end. Throws RenderFailure on a read error. */
    void readNext (juce::AudioBuffer<float>& dest, int n);

private:
    class CountingStream;

    juce::int64 findLinearLength();
    juce::int64 scanFlacLength() const;

    juce::File file;
    CountingStream* stream = nullptr;   // owned by the reader
    std::unique_ptr<juce::AudioFormatReader> reader;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0, claimedLength = 0;

    juce::AudioBuffer<float> chunk;
    juce::int64 chunkStart = 0, position = 0;
    int chunkFrames = 0;
};
