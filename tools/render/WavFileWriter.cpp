#include "WavFileWriter.h"

#include "RenderFailure.h"

namespace
{
constexpr int bufferFrames = 16384;
}

/** What the file stream saw, kept beyond the stream's life: the audio writer owns and deletes
    its stream, and writes the final header only then. */
struct WavFileWriter::Status
{
    bool failed = false;
    juce::String error;     // the system's word for the first failure, if it gave one
    juce::int64 size = 0;   // the end of the furthest write

    void check (const juce::FileOutputStream& out, bool ok = true)
    {
        if (! ok || out.getStatus().failed())
        {
            if (! failed && out.getStatus().failed())
                error = out.getStatus().getErrorMessage();
            failed = true;
        }
    }
};

/** The file's stream, recording failures and the size the file must reach. */
class WavFileWriter::CheckedStream : public juce::OutputStream
{
public:
    CheckedStream (const juce::File& f, std::shared_ptr<Status> s) : out (f), status (std::move (s))
    {
        status->check (out, out.openedOk() && out.setPosition (0) && out.truncate().wasOk());
    }

    ~CheckedStream() override
    {
        out.flush();
        status->check (out);
    }

    void flush() override
    {
        out.flush();
        status->check (out);
    }

    bool setPosition (juce::int64 pos) override
    {
        const bool ok = out.setPosition (pos);
        status->check (out, ok);
        return ok;
    }

    juce::int64 getPosition() override { return out.getPosition(); }

    bool write (const void* data, size_t bytes) override
    {
        const bool ok = out.write (data, bytes);
        status->check (out, ok);
        status->size = juce::jmax (status->size, out.getPosition());
        return ok;
    }

private:
    juce::FileOutputStream out;
    std::shared_ptr<Status> status;
};

WavFileWriter::WavFileWriter (const juce::File& f, double sampleRate, const juce::File& t, const juce::String& w)
    : file (f), target (t), what (w), status (std::make_shared<Status>()), buffer (2, bufferFrames)
{
    auto stream = std::make_unique<CheckedStream> (file, status);
    if (status->failed)
        fail();

    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    if (writer == nullptr)
        fail();
    stream.release();   // the writer owns the stream now
}

WavFileWriter::~WavFileWriter() = default;

void WavFileWriter::write (const float* left, const float* right, int n)
{
    while (n > 0)
    {
        const int count = juce::jmin (n, bufferFrames - buffered);
        buffer.copyFrom (0, buffered, left, count);
        buffer.copyFrom (1, buffered, right, count);
        buffered += count;
        left += count;
        right += count;
        n -= count;
        if (buffered == bufferFrames)
            flushBuffer();
    }
}

void WavFileWriter::flushBuffer()
{
    if (buffered > 0 && ! writer->writeFromAudioSampleBuffer (buffer, 0, buffered))
        status->failed = true;
    framesWritten += buffered;
    buffered = 0;
    if (status->failed)
        fail();
}

void WavFileWriter::finish()
{
    flushBuffer();
    writer.reset();   // writes the final header and closes the file

    // A short write of the stream's buffer (a full disk) shows only in the size on disk.
    if (status->failed || file.getSize() != status->size)
        fail();
}

void WavFileWriter::fail() const
{
    throw RenderFailure { "cannot write " + what + " '" + target.getFullPathName() + "'"
                          + (status->error.isNotEmpty() ? ": " + status->error : juce::String()) };
}
