#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Reads WAV files of 64-bit IEEE floats (format tag 3, or the extensible format with the float
    sub-format), which the framework's WAV reader refuses. Samples are delivered as 32-bit
    floats. Like the framework's readers it trusts the data chunk's size and reads zeros past
    the end of the file; AudioInput finds the length the file really holds. */
class Float64WavReader : public juce::AudioFormatReader
{
public:
    static constexpr const char* formatName = "WAV file (64-bit float)";

    /** A reader if the stream holds a 64-bit float WAV file, else nullptr (the stream is then
        left to the caller). On success the reader owns the stream. */
    static std::unique_ptr<Float64WavReader> create (juce::InputStream* stream);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    Float64WavReader (juce::InputStream* stream, juce::int64 dataStart, juce::int64 dataLength, int channels, double rate);

    juce::int64 dataStart = 0;
    juce::HeapBlock<char> scratch;
    static constexpr int scratchFrames = 1024;
};
