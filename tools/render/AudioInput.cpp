/*
 * Opens an audio file by probing its bytes with the framework's registered formats and then the
 * 64-bit float WAV reader. When nothing takes the file, it throws a RenderFailure that describes
 * what the file is. It then settles how many frames the file really holds. The reader owns a
 * CountingStream whose short-read flag lets findLinearLength binary-search for the last whole
 * frame of WAV and AIFF data, while FLAC is decoded again through a stream that hides the header's
 * sample total. readNext serves frames in order from a chunk of at most 32768 frames, reloading it
 * only when the position runs past it, and pads with silence after the length found.
 */
#include "AudioInput.h"

#include "Float64WavReader.h"
#include "RenderFailure.h"

#include <sys/stat.h>

/** The file's stream, counting the bytes asked for and the bytes delivered: for a format whose
    frames are stored one after the other, a read that comes back short shows where the data
    really ends. */
class AudioInput::CountingStream : public juce::InputStream
{
public:
    explicit CountingStream (const juce::File& f) : in (f) {}

    bool openedOk() const { return in.openedOk(); }
    // Called before each probe read so that cameShort() reflects that read alone.
    void resetCounts() noexcept { requested = delivered = 0; }
    bool cameShort() const noexcept { return delivered < requested; }

    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    bool isExhausted() override { return in.isExhausted(); }
    juce::int64 getPosition() override { return in.getPosition(); }
    bool setPosition (juce::int64 pos) override { return in.setPosition (pos); }

    int read (void* dest, int bytes) override
    {
        const int got = in.read (dest, bytes);
        // Negative requests and results count as zero, so a failed read counts as delivering
        // nothing against what was asked.
        requested += juce::jmax (0, bytes);
        delivered += juce::jmax (0, got);
        return got;
    }

private:
    juce::FileInputStream in;
    juce::int64 requested = 0, delivered = 0;
};

namespace
{
// Frames per block held in chunk; for stereo floats this is 32768 × 2 × 4 = 256 KiB whatever the
// file's length.
constexpr int chunkSize = 32768;

/** The file seen through a FLAC decoder that is told the stream's length is unknown (the
    STREAMINFO total zeroed), so that it counts the samples it can actually decode. */
class UnknownLengthFlacStream : public juce::InputStream
{
public:
    explicit UnknownLengthFlacStream (const juce::File& f) : in (f) {}

    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    bool isExhausted() override { return in.isExhausted(); }
    juce::int64 getPosition() override { return in.getPosition(); }
    bool setPosition (juce::int64 pos) override { return in.setPosition (pos); }

    int read (void* dest, int bytes) override
    {
        const auto start = in.getPosition();
        const int got = in.read (dest, bytes);
        // "fLaC", the STREAMINFO block header, then 36 bits of total samples ending at byte 26.
        auto* b = static_cast<unsigned char*> (dest);
        // Only the bytes of this read that fall at file offsets 21..25 are touched, wherever the
        // read starts: a 10-byte read from offset 23 clears b[0]..b[2], and one from offset 30
        // changes nothing. Byte 21 keeps its high four bits, which belong to the sample width.
        for (juce::int64 pos = juce::jmax<juce::int64> (start, 21); pos < juce::jmin<juce::int64> (start + got, 26); ++pos)
            b[pos - start] = pos == 21 ? (unsigned char) (b[pos - start] & 0xf0) : (unsigned char) 0;
        return got;
    }

private:
    juce::FileInputStream in;
};

// Empty for a regular file (stat follows links, so a link to one passes); otherwise the reason it
// cannot be an input, tested in the order below.
juce::String fileKind (const juce::File& file)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "no such file";
    if (S_ISDIR (info.st_mode))
        return "it is a folder";
    if (S_ISFIFO (info.st_mode))
        return "it is a pipe, not a file";
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return "it is a device, not a file";
    if (! S_ISREG (info.st_mode))
        return "it is not a regular file";
    return {};
}

/** What the first bytes of a file say it is, for the message when it is no audio this program
    reads; empty when they say nothing known. */
juce::String describeContent (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    unsigned char h[64] = {};
    // Up to 64 bytes; n may be fewer, or negative on failure, and every test below is bounded by
    // it.
    const int n = in.read (h, (int) sizeof (h));
    auto is = [&] (int offset, const char* magic)
    {
        const int len = (int) std::strlen (magic);
        // A magic that would run past the bytes read never matches.
        return n >= offset + len && std::memcmp (h + offset, magic, (size_t) len) == 0;
    };

    if (n <= 0)                                     return "an empty file";
    if (is (0, "RIFF") && is (8, "WAVE"))
    {
        // The format chunk usually comes first: name its encoding.
        if (is (12, "fmt ") && n >= 36)
        {
            // Little-endian fields of a canonical header: tag at 20, channels at 22, bits per
            // sample at 34; for example bytes 03 00 at offset 20 give tag 3.
            const int tag = h[20] | (h[21] << 8), channels = h[22] | (h[23] << 8), bits = h[34] | (h[35] << 8);
            return "a WAV file in an encoding it cannot read (format tag " + juce::String (tag) + ", "
                   + juce::String (channels) + " channels, " + juce::String (bits) + " bits)";
        }
        return "a WAV file it cannot read (no usable format or data chunk)";
    }
    // Reached only when RIFF was not followed by WAVE; the four bytes at offset 8 name the type.
    if (is (0, "RIFF") && n >= 12)                  return "a RIFF file of type '" + juce::String::fromUTF8 ((const char*) h + 8, 4) + "', not WAV";
    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"))) return "an AIFF file it cannot read";
    if (is (0, "fLaC"))                             return "a FLAC file it cannot read";
    if (is (0, "OggS"))                             return is (28, "OpusHead") ? "an Ogg Opus file" : "an Ogg file that is not Vorbis";
    if (is (0, "ID3") || (n >= 2 && h[0] == 0xff && (h[1] & 0xe0) == 0xe0)) return "an MP3 file";
    if (is (4, "ftyp"))                             return "an MP4 or M4A file";
    if (is (0, "\x1a\x45\xdf\xa3"))                 return "a Matroska or WebM file";
    if (is (0, "MThd"))                             return "a MIDI file";
    if (is (0, "VC2!"))                             return "an ORVEX state block (use --load-state or --preset)";
    if (is (0, "\x89PNG"))                          return "a PNG image";
    if (is (0, "\xff\xd8\xff"))                     return "a JPEG image";
    if (is (0, "%PDF"))                             return "a PDF document";
    if (is (0, "PK\x03\x04"))                       return "a ZIP archive";
    if (is (0, "\x1f\x8b"))                         return "a gzip archive";
    if (is (0, "\x7f" "ELF"))                       return "a program";
    if (is (0, "PNN"))                              return "a note network model";

    // Fallback: the bytes count as text when none is a control character other than tab, newline
    // or carriage return; bytes from 0x80 up pass, so UTF-8 text is named as text too.
    bool text = true;
    for (int i = 0; i < n && text; ++i)
        text = h[i] == '\t' || h[i] == '\n' || h[i] == '\r' || (h[i] >= 0x20 && h[i] != 0x7f);
    if (text)
        return "a text file";
    return {};
}
} // namespace

AudioInput::AudioInput (const juce::File& inputFile) : file (inputFile)
{
    const auto path = file.getFullPathName();
    // Folders, pipes and devices are refused before any open, since opening a pipe for reading can
    // block waiting for a writer.
    if (const auto kind = fileKind (file); kind.isNotEmpty())
        throw RenderFailure { "cannot read input '" + path + "': " + kind };

    auto owned = std::make_unique<CountingStream> (file);
    if (! owned->openedOk())
        throw RenderFailure { "cannot read input '" + path + "': it cannot be opened" };

    // By content, whatever the name: every format the framework reads, then 64-bit float WAV.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (auto* format : formats)
    {
        // A refused probe may have moved the stream, so each one starts from byte 0.
        owned->setPosition (0);
        // With deleteStreamIfOpeningFails false the stream survives a refusal; on success the
        // reader owns it, which is why owned is released below rather than destroyed.
        if (auto* r = format->createReaderFor (owned.get(), false))
        {
            reader.reset (r);
            break;
        }
    }
    if (reader == nullptr)
    {
        owned->setPosition (0);
        reader = Float64WavReader::create (owned.get());
    }
    if (reader == nullptr)
    {
        const auto what = describeContent (file);
        throw RenderFailure { "cannot read input '" + path + "': "
                              + (what.isEmpty() ? juce::String ("not a WAV, AIFF, FLAC or Ogg Vorbis file")
                                                : what + "; orvex-render reads WAV, AIFF, FLAC and Ogg Vorbis") };
    }
    // From here the reader deletes the stream; stream stays a borrowed pointer for the short-read
    // counts and must be set before findLinearLength runs.
    stream = owned.release();

    numChannels = (int) reader->numChannels;
    sampleRate = reader->sampleRate;
    if (numChannels < 1 || numChannels > 2)
        throw RenderFailure { "unsupported channel count " + juce::String (numChannels) + " in '" + file.getFileName() + "' (mono or stereo only)" };
    // Written as a negation so that a NaN rate also fails.
    if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        throw RenderFailure { "unsupported sample rate " + juce::String (sampleRate) + " Hz in '" + file.getFileName() + "'" };

    claimedLength = juce::jmax<juce::int64> (0, reader->lengthInSamples);
    const auto format = reader->getFormatName();
    // Formats whose frames sit back to back are measured by short reads, and FLAC by decoding.
    if (format == "WAV file" || format == "AIFF file" || format == Float64WavReader::formatName)
        length = findLinearLength();
    else if (format == "FLAC file")
        length = juce::jmin (claimedLength, scanFlacLength());
    else
        length = claimedLength;   // Ogg Vorbis: the length comes from the last page there is

    chunk.setSize (numChannels, chunkSize);
}

AudioInput::~AudioInput() = default;

// Returns claimedLength when the last claimed frame reads whole, otherwise binary-searches for the
// first missing frame. Example: claimed 100 with frames 0..59 on disk; frame 99 is short, mid 49
// is present (lo 50), mid 74 is missing (hi 74), and so on until lo and hi meet at 60, the result.
juce::int64 AudioInput::findLinearLength()
{
    // Frame k is there when reading it alone comes back whole; the frames present are a prefix.
    int scratch[2] = {};
    // Two slots suffice because the constructor allows at most two channels.
    int* channels[2] = { scratch, scratch + 1 };
    auto present = [&] (juce::int64 k)
    {
        stream->resetCounts();
        // The decoded values are ignored; only the byte counts of this one-frame read matter.
        reader->read (channels, numChannels, k, 1, false);
        return ! stream->cameShort();
    };

    if (claimedLength == 0 || present (claimedLength - 1))
        return claimedLength;

    juce::int64 lo = 0, hi = claimedLength - 1;   // the first missing frame lies in [lo, hi]
    while (lo < hi)
    {
        const auto mid = lo + (hi - lo) / 2;
        if (present (mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Gives the samples a full decode finds, or claimedLength when the file does not start with fLaC
// and a STREAMINFO block or the decoder refuses it; the constructor keeps the smaller of this and
// the claim.
juce::int64 AudioInput::scanFlacLength() const
{
    unsigned char head[5] = {};
    {
        juce::FileInputStream in (file);
        // The low seven bits of head[4] are the first block's type, which must be 0 (STREAMINFO)
        // for offsets 21..25 to hold its total.
        if (in.read (head, 5) != 5 || std::memcmp (head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0)
            return claimedLength;   // no STREAMINFO in front: trust the reader
    }

    juce::FlacAudioFormat flac;
    // Passing true hands the new stream to the reader, which deletes it, or has it deleted if
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> scan (flac.createReaderFor (new UnknownLengthFlacStream (file), true));
    return scan != nullptr ? scan->lengthInSamples : claimedLength;
}

// position is where the next call starts and keeps counting past length; chunk holds frames
// [chunkStart, chunkStart + chunkFrames). With length 70000, the chunk loads at 0, 32768 and
// 65536, the last with 4464 frames, and zeros follow.
void AudioInput::readNext (juce::AudioBuffer<float>& dest, int n)
{
    for (int done = 0; done < n;)
    {
        // Past the end, the rest of this request is zero-filled at once, and position still
        // advances so that later calls stay past the end.
        if (position >= length)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                dest.clear (ch, done, n - done);
            position += n - done;
            return;
        }

        // Reloads only when position has left the chunk; the first call always reloads because
        // chunkFrames starts at 0.
        if (position >= chunkStart + chunkFrames)
        {
            chunkStart = position;
            chunkFrames = (int) juce::jmin<juce::int64> (chunkSize, length - position);
            // Channel 0 is always filled, channel 1 only for stereo.
            if (! reader->read (&chunk, 0, chunkFrames, chunkStart, true, numChannels > 1))
                throw RenderFailure { "cannot read input '" + file.getFullPathName() + "': read error" };
        }

        const int offset = (int) (position - chunkStart);
        // Whatever remains of the request or of the chunk, whichever is less.
        const int count = juce::jmin (n - done, chunkFrames - offset);
        for (int ch = 0; ch < numChannels; ++ch)
            dest.copyFrom (ch, done, chunk, ch, offset, count);
        done += count;
        position += count;
    }
}
