#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** Writes a stereo 32-bit float WAV file block by block (the output and the stems). */
class WavFileWriter
{
public:
    /** file: where the bytes go (an output's temporary file); target and what name it in
        messages. Throws RenderFailure when the file cannot be opened. */
    WavFileWriter (const juce::File& file, double sampleRate, const juce::File& target, const juce::String& what);
    ~WavFileWriter();

    /** Appends n frames. Throws RenderFailure on a write error. */
    void write (const float* left, const float* right, int n);

    /** Writes what is buffered and the final header, closes the file and checks that every
        byte reached the disk; throws RenderFailure if not. */
    void finish();

    juce::int64 getFramesWritten() const noexcept { return framesWritten; }

private:
    struct Status;
    class CheckedStream;

    void flushBuffer();
    [[noreturn]] void fail() const;

    juce::File file, target;
    juce::String what;
    std::shared_ptr<Status> status;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> buffer;
    int buffered = 0;
    juce::int64 framesWritten = 0;
};
