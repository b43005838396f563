/*
 * Recognises a RIFF/WAVE stream whose fmt chunk declares 64-bit IEEE float samples and builds a
 * reader over its data chunk; any refusal restores the stream position and yields nullptr. create
 * walks the chunks and needs fmt before data. The constructor derives the frame count from the
 * data size and allocates a fixed scratch block. readSamples converts interleaved little-endian
 * doubles to floats in blocks of at most scratchFrames frames.
 */
#include "Float64WavReader.h"

namespace
{
// Packs four characters little-endian, so that it equals what readInt() returns for those bytes as
// stored in the file.
constexpr juce::uint32 fourCC (const char* s)
{
    return (juce::uint32) (unsigned char) s[0] | ((juce::uint32) (unsigned char) s[1] << 8)
           | ((juce::uint32) (unsigned char) s[2] << 16) | ((juce::uint32) (unsigned char) s[3] << 24);
}

constexpr int maxChannels = 64;
} // namespace

std::unique_ptr<Float64WavReader> Float64WavReader::create (juce::InputStream* stream)
{
    if (stream == nullptr)
        return nullptr;
    const auto start = stream->getPosition();
    // Every refusal goes through here, so the caller can offer the stream to another reader from
    // where it was.
    auto fail = [stream, start]
    {
        stream->setPosition (start);
        return std::unique_ptr<Float64WavReader>();
    };

    if ((juce::uint32) stream->readInt() != fourCC ("RIFF"))
        return fail();
    // The RIFF size is skipped; the walk below is bounded by the stream instead.
    stream->readInt();
    if ((juce::uint32) stream->readInt() != fourCC ("WAVE"))
        return fail();

    int channels = 0;
    double rate = 0.0;
    bool float64 = false;

    // Chunks in any order; a chunk's size is only a claim, the stream's end bounds the walk.
    while (! stream->isExhausted())
    {
        const auto id = (juce::uint32) stream->readInt();
        // Read as unsigned, so sizes up to 4 GiB stay positive.
        const auto size = (juce::int64) (juce::uint32) stream->readInt();
        const auto body = stream->getPosition();
        // A data chunk whose header ends the stream is still accepted; its frames turn out missing
        // when AudioInput measures the length.
        if (stream->isExhausted() && id != fourCC ("data"))
            break;

        if (id == fourCC ("fmt "))
        {
            if (size < 16)
                return fail();
            const int tag = (juce::uint16) stream->readShort();
            channels = (juce::uint16) stream->readShort();
            rate = (double) (juce::uint32) stream->readInt();
            stream->readInt();                                   // bytes per second
            const int blockAlign = (juce::uint16) stream->readShort();
            const int bits = (juce::uint16) stream->readShort();
            bool isFloat = tag == 3;
            if (tag == 0xfffe && size >= 40)
            {
                stream->skipNextBytes (8);                       // extension size, valid bits, channel mask
                isFloat = (juce::uint16) stream->readShort() == 3;   // first field of the sub-format GUID
            }
            // Requires interleaved 8-byte samples with no padding; for example, 2 channels need a
            // block align of 16.
            float64 = isFloat && bits == 64 && channels > 0 && channels <= maxChannels && blockAlign == 8 * channels;
        }
        else if (id == fourCC ("data"))
        {
            // A data chunk met before a usable fmt chunk fails the whole file.
            if (! float64 || rate <= 0.0)
                return fail();
            return std::unique_ptr<Float64WavReader> (new Float64WavReader (stream, body, size, channels, rate));
        }

        // Chunks are padded to even length: a 5-byte body puts the next header at body + 6.
        if (! stream->setPosition (body + size + (size & 1)))
            break;
    }
    return fail();
}

Float64WavReader::Float64WavReader (juce::InputStream* stream, juce::int64 start, juce::int64 dataLength, int channels, double rate)
    : juce::AudioFormatReader (stream, formatName), dataStart (start)
{
    sampleRate = rate;
    numChannels = (unsigned int) channels;
    bitsPerSample = 64;
    usesFloatingPointData = true;
    // Whole frames of the claimed size: 1600 bytes at 2 channels give 100 frames, and a trailing
    // partial frame is dropped.
    lengthInSamples = dataLength / (8 * channels);
    scratch.malloc ((size_t) (scratchFrames * 8 * channels));
}

bool Float64WavReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples)
{
    // Trims numSamples to the frames before lengthInSamples and clears the rest of the
    // destination.
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);
    if (numSamples <= 0)
        return true;

    const int channels = (int) numChannels;
    const int frameBytes = 8 * channels;
    input->setPosition (dataStart + startSampleInFile * frameBytes);

    while (numSamples > 0)
    {
        const int frames = juce::jmin (scratchFrames, numSamples);
        const int wanted = frames * frameBytes;
        const int got = juce::jmax (0, input->read (scratch.get(), wanted));
        // Missing bytes become zeros; the short read itself is what AudioInput's counting stream
        // notices.
        if (got < wanted)
            std::memset (scratch.get() + got, 0, (size_t) (wanted - got));

        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (destChannels[ch] == nullptr)
                continue;
            // With usesFloatingPointData set, the int buffers hold floats.
            auto* dest = reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer;
            if (ch >= channels)
            {
                std::memset (dest, 0, sizeof (float) * (size_t) frames);
                continue;
            }
            for (int i = 0; i < frames; ++i)
            {
                // Channel ch of frame i sits at i * frameBytes + ch * 8; copying the bits avoids
                // reading a double through a char pointer.
                const auto bits = juce::ByteOrder::littleEndianInt64 (scratch.get() + i * frameBytes + ch * 8);
                double v;
                std::memcpy (&v, &bits, sizeof (v));
                dest[i] = (float) v;
            }
        }
        startOffsetInDestBuffer += frames;
        numSamples -= frames;
    }
    return true;
}
