/*
 * Writes the JSON analysis report in two phases. During the render, addFrame stores each frame's
 * index, engine and active MIDI notes as raw 32-bit integers in one scratch file, and addBlock
 * appends finished chord and key JSON entries to a second one, timed by the latest frame. finish
 * closes both scratch files, writes the header, reads the frames back as JSON while dropping those
 * past the input, copies the block text unchanged, and checks the result on disk. Write errors in
 * addFrame are only recorded; finish turns them into a RenderFailure.
 */
#include "ReportWriter.h"

#include "DetectionEngine.h"
#include "PianoKeys.h"
#include "RenderFailure.h"

namespace
{
// A result that is not a chord becomes JSON null; the score keeps four decimals.
juce::String chordJson (const varelle::ChordResult& c)
{
    if (! c.isChord())
        return "null";
    const auto name = juce::String (varelle::pitchClassName (c.root)) + " " + varelle::ChordDetector::typeName (c.type);
    return "{\"root\": " + juce::String (c.root) + ", \"type\": " + juce::String (c.type) + ", \"name\": \""
           + name + "\", \"score\": " + juce::String (c.score, 4) + "}";
}

// A root outside 0..11 gives null; quality 1 is minor, and any other value is written as major
// with quality 0.
juce::String keyJson (int root, int quality)
{
    if (root < 0 || root > 11)
        return "null";
    const auto name = juce::String (varelle::pitchClassName (root)) + (quality == 1 ? " minor" : " major");
    return "{\"root\": " + juce::String (root) + ", \"quality\": " + juce::String (quality == 1 ? 1 : 0)
           + ", \"name\": \"" + name + "\"}";
}

std::unique_ptr<juce::FileOutputStream> openFresh (const juce::File& f)
{
    auto stream = std::make_unique<juce::FileOutputStream> (f);
    // Rewinding and truncating keeps an existing file's old bytes from trailing after shorter new
    // content.
    if (! stream->openedOk() || ! stream->setPosition (0) || stream->truncate().failed())
        return nullptr;
    return stream;
}

/** The centre of the window a frame's notes describe, in samples. */
double centreOf (int frameIndex, int fftSize)
{
    // With hop H and fftSize 4096, frame 3 is centred at 3H + 2048 samples; the half size uses
    // integer division.
    return (double) frameIndex * varelle::hopOf (fftSize) + fftSize / 2;
}
} // namespace

ReportWriter::ReportWriter (const juce::File& f, const juce::File& t)
    : file (f), target (t), framesScratch (t.getSiblingFile (t.getFileName() + "-frames")),
      blocksScratch (t.getSiblingFile (t.getFileName() + "-blocks"))
{
    frames = openFresh (framesScratch.getFile());
    blocks = openFresh (blocksScratch.getFile());
    if (frames == nullptr || blocks == nullptr)
        fail();
}

ReportWriter::~ReportWriter() = default;

void ReportWriter::fail() const
{
    throw RenderFailure { "cannot write report '" + target.getFullPathName() + "'" };
}

void ReportWriter::addFrame (const varelle::SeparationFrame& frame, int index, int engine)
{
    // Index, engine, note count and the notes, as 32-bit integers.
    int notes[varelle::kNumKeys];
    // At most kNumKeys notes are kept, so the array cannot overrun; finish rejects any larger
    // count read back.
    int count = 0;
    for (const auto& slot : frame.notes)
        if (slot.active && count < varelle::kNumKeys)
            notes[count++] = slot.midiNote;

    bool ok = frames->writeInt (index) && frames->writeInt (engine) && frames->writeInt (count);
    for (int i = 0; i < count && ok; ++i)
        ok = frames->writeInt (notes[i]);
    // Once set, failed stays set, so a single bad write is reported by finish.
    failed = failed || ! ok;
    lastFrameIndex = index;
    anyFrame = true;
}

void ReportWriter::addBlock (const varelle::ChordResult& chord, int keyRoot, int keyQuality, int fftSize, double sampleRate)
{
    // A block's chord and key come from the notes of the latest frame: they carry its time.
    if (! anyFrame)
        return;
    // Dividing by the sample rate gives the latest frame's centre in seconds.
    const double t = centreOf (lastFrameIndex, fftSize) / sampleRate;
    *blocks << (anyBlock ? ",\n" : "\n") << "  {\"t\": " << juce::String (t, 6) << ", \"chord\": " << chordJson (chord)
            << ", \"key\": " << keyJson (keyRoot, keyQuality) << "}";
    anyBlock = true;
}

void ReportWriter::finish (double sampleRate, int fftSize, int latency, juce::int64 inputLength)
{
    frames->flush();
    blocks->flush();
    // The flushes come first so that the status reflects buffered bytes; resetting the streams
    // then closes the files before they are read back.
    if (failed || frames->getStatus().failed() || blocks->getStatus().failed())
        fail();
    frames.reset();
    blocks.reset();

    auto out = openFresh (file);
    if (out == nullptr)
        fail();

    const int hop = varelle::hopOf (fftSize);
    juce::String header;
    header << "{\"sampleRate\": " << sampleRate << ", \"fftSize\": " << fftSize << ", \"hop\": " << hop
           << ", \"latency\": " << latency << ", \"frames\": [";
    *out << header;

    juce::FileInputStream in (framesScratch.getFile());
    if (! in.openedOk())
        fail();
    bool first = true;
    while (! in.isExhausted())
    {
        const int index = in.readInt();
        const int engine = in.readInt();
        const int count = in.readInt();
        // A count outside 0..kNumKeys means the scratch data is unreadable, and it would overrun
        // notes.
        if (count < 0 || count > varelle::kNumKeys)
            fail();
        int notes[varelle::kNumKeys];
        for (int i = 0; i < count; ++i)
            notes[i] = in.readInt();

        // Frames of the zero padding that aligns the output describe no input.
        if (index < 0 || centreOf (index, fftSize) >= (double) (inputLength + (engine == varelle::engineNeural ? varelle::lookaheadSamples (fftSize) : 0)))
            continue;

        // first changes only for frames that are written, so skipped frames leave no stray comma.
        juce::String line;
        line << (first ? "\n" : ",\n") << "  {\"t\": " << juce::String (centreOf (index, fftSize) / sampleRate, 6) << ", \"notes\": [";
        for (int i = 0; i < count; ++i)
            line << (i ? ", " : "") << notes[i];
        line << "], \"engine\": " << engine << "}";
        *out << line;
        first = false;
    }

    *out << "\n], \"blocks\": [";
    juce::FileInputStream blockText (blocksScratch.getFile());
    if (! blockText.openedOk())
        fail();
    // A length of -1 copies the whole block text, which already carries its own separators.
    out->writeFromInputStream (blockText, -1);
    *out << "\n]}\n";

    out->flush();
    const auto size = out->getPosition();
    const bool writeFailed = out->getStatus().failed();
    out.reset();
    // A short write, as on a full disk, shows only as a file size below the stream's final
    // position.
    if (writeFailed || file.getSize() != size)
        fail();
}
