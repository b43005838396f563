/*
 * A stereo ring buffer that delays the input by a settable number of samples. write appends each
 * segment and records where it began, so that delayedSegmentStart and readDelayedMid can then read
 * that same segment as it was delay samples earlier. process instead delays a block in place,
 * reading each sample before overwriting it. write and process share writePos, so a processed
 * block and a bypassed block continue one stream.
 */
#include "LatencyLine.h"

#include <algorithm>
#include <cmath>

namespace varelle
{

void LatencyLine::prepare (const StageSpec& spec)
{
    maxDelay = std::max (0, spec.largestLatency);
    // Room for the largest delay plus one segment; the max with 1 keeps the line non-empty when
    // the segment size is zero.
    const size_t length = (size_t) (maxDelay + std::max (1, spec.maxSegmentSize));
    for (auto& line : lines)
    {
        line.reserve (length);
        line.assign (length, 0.0f);
    }
    // Comes after maxDelay is set, because setDelay clamps to it.
    setDelay (spec.frameSize);
    writePos = 0;
    segmentStart = 0;
}

void LatencyLine::reset() noexcept
{
    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);
}

void LatencyLine::setDelay (int samples) noexcept
{
    delay = std::clamp (samples, 0, maxDelay);
}

void LatencyLine::write (const float* left, const float* right, int n) noexcept
{
    const int length = getLength();
    if (length == 0)
        return;
    // Reads of this segment start from here, shifted back by delay.
    segmentStart = writePos;
    for (int i = 0; i < n; ++i)
    {
        lines[0][(size_t) writePos] = left[i];
        lines[1][(size_t) writePos] = right[i];
        writePos = (writePos + 1) % length;
    }
}

int LatencyLine::delayedSegmentStart() const noexcept
{
    const int length = getLength();
    // The outer modulo makes a negative difference positive: segmentStart 10, delay 100, length
    // 1000 gives -90, then 910.
    return length == 0 ? 0 : ((segmentStart - delay) % length + length) % length;
}

void LatencyLine::readDelayedMid (float* dest, int n) const noexcept
{
    const int length = getLength();
    if (length == 0)
    {
        std::fill (dest, dest + n, 0.0f);
        return;
    }
    int pos = delayedSegmentStart();
    for (int i = 0; i < n; ++i)
    {
        const float x = 0.5f * (lines[0][(size_t) pos] + lines[1][(size_t) pos]);
        dest[i] = std::isfinite (x) ? x : 0.0f;
        pos = pos + 1 == length ? 0 : pos + 1;
    }
}

void LatencyLine::process (float* left, float* right, bool monoInput, int n) noexcept
{
    // Without a delay the input is the output, on both sides.
    if (n > 0 && delay <= 0 && monoInput && right != nullptr)
        std::copy (left, left + n, right);

    const int length = getLength();
    // No delay, or a line too short to hold it, leaves the block as it came and the line
    // unwritten.
    if (n <= 0 || delay <= 0 || length <= delay)
        return;

    // Sample by sample, read before write: a block longer than the line's spare room reads
    // what its own first samples wrote.
    int d = writePos;
    for (int i = 0; i < n; ++i)
    {
        const int readPos = (d - delay + length) % length;
        const float in0 = left[i];
        // A mono input is written to both lines, so a later stereo read has the same signal on
        // both sides.
        const float in1 = right != nullptr && ! monoInput ? right[i] : in0;

        left[i] = lines[0][(size_t) readPos];
        if (right != nullptr)
            right[i] = lines[1][(size_t) readPos];

        lines[0][(size_t) d] = in0;
        lines[1][(size_t) d] = in1;
        d = (d + 1) % length;
    }
    // The next write or process carries on from where this block ended.
    writePos = d;
}

} // namespace varelle
