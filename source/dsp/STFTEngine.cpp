#include "STFTEngine.h"

#include "PianoKeys.h"
#include "ReserveTouched.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace varelle
{

void STFTEngine::Side::size (int n, int accLength)
{
    ring.assign ((size_t) n, 0.0f);
    accumulators.assign ((size_t) kNumChannels * (size_t) accLength, 0.0f);
    frame.assign ((size_t) (2 * n), 0.0f);
    spectra.assign ((size_t) kNumChannels * (size_t) (n + 2), 0.0f);
    scratch.assign ((size_t) (2 * n), 0.0f);
    synthesis.assign ((size_t) kReuseSlots * (size_t) n, 0.0f);
}

void STFTEngine::Side::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (accumulators.begin(), accumulators.end(), 0.0f);
}

STFTEngine::STFTEngine (int initialOrder)
    : fftOrder (initialOrder), fftSize (1 << initialOrder), hopSize (hopOf (1 << initialOrder)),
      accumulatorLength ((1 << initialOrder) + 1)
{
}

STFTEngine::~STFTEngine() = default;

void STFTEngine::reserve (int order, int maxBlockSize)
{
    order = std::clamp (order, 2, (int) ffts.size() - 1);
    if (ffts[(size_t) order] == nullptr)
        ffts[(size_t) order] = std::make_unique<RealFFT> (order);

    const size_t n = (size_t) 1 << order;
    const size_t accLength = n + (size_t) std::max (1, maxBlockSize);

    for (auto* side : { &left, &right })
    {
        reserveTouched (side->ring, n);
        reserveTouched (side->accumulators, (size_t) kNumChannels * accLength);
        reserveTouched (side->frame, 2 * n);
        reserveTouched (side->spectra, (size_t) kNumChannels * (n + 2));
        reserveTouched (side->scratch, 2 * n);
        reserveTouched (side->synthesis, (size_t) kReuseSlots * n);
    }
    reserveTouched (window, n);
    reserveTouched (synthesisWindow, n);
}

void STFTEngine::prepare (int order, int maxBlockSize)
{
    reserve (order, maxBlockSize);
    order = std::clamp (order, 2, (int) ffts.size() - 1);

    fftOrder = order;
    fftSize = 1 << order;
    hopSize = hopOf (fftSize);
    accumulatorLength = fftSize + std::max (1, maxBlockSize);
    fft = ffts[(size_t) order].get();

    window.resize ((size_t) fftSize);
    synthesisWindow.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
    {
        // Periodic Hann: divides by N, so four frames at a hop of N / 4 overlap to a constant.
        window[(size_t) i] = (float) (0.5 * (1.0 - std::cos (2.0 * M_PI * (double) i / (double) fftSize)));
        // The inverse transform runs unscaled; its 1 / N joins the window and the gain.
        synthesisWindow[(size_t) i] = window[(size_t) i] * kOverlapAddGain / (float) fftSize;
    }

    // Both sides are sized here, so the first stereo block needs no allocation.
    left.size (fftSize, accumulatorLength);
    right.size (fftSize, accumulatorLength);
    reset();
}

void STFTEngine::reset() noexcept
{
    left.clear();
    right.clear();
    inputWritePos = 0;
    outputReadPos = 0;
    outputWritePos = fftSize % accumulatorLength;
    hopCountdown = fftSize;
    frameCount = 0;
    lastMask.clear();
    clearSharing();
}

void STFTEngine::clearSharing() noexcept
{
    sharedWith.fill (-1);
    blockSource.fill (-1);
    groupSize.fill (0);
    idleFrames.fill ((uint8_t) kIdleWhenClear);
}

void STFTEngine::processBlock (const float* input, float* const* outputs, int numSamples) noexcept
{
    process<false> (input, nullptr, outputs, nullptr, numSamples);
}

void STFTEngine::processBlockStereo (const float* inL, const float* inR,
                                     float* const* outL, float* const* outR, int numSamples) noexcept
{
    process<true> (inL, inR, outL, outR, numSamples);
}

template <bool stereo>
void STFTEngine::process (const float* inL, const float* inR, float* const* outL, float* const* outR, int numSamples) noexcept
{
    if (numSamples < 1 || fft == nullptr)
        return;

    // Works in runs that end at the next frame boundary. Within a run every sample is written
    // to the ring and every output slot is read and cleared; a frame adds only into slots
    // ahead of the current read position, so handling it after the run's reads is the same as
    // handling it just before the read of the run's last sample.
    blockSource = sharedWith;

    int done = 0;
    while (done < numSamples)
    {
        const int run = std::min (numSamples - done, hopCountdown);

        for (int i = 0; i < run;)
        {
            const int chunk = std::min (run - i, fftSize - inputWritePos);
            std::memcpy (left.ring.data() + inputWritePos, inL + done + i, sizeof (float) * (size_t) chunk);
            if constexpr (stereo)
                std::memcpy (right.ring.data() + inputWritePos, inR + done + i, sizeof (float) * (size_t) chunk);
            inputWritePos = (inputWritePos + chunk) % fftSize;
            i += chunk;
        }

        readOutputs (left, outL, done, run);
        if constexpr (stereo)
            readOutputs (right, outR, done, run);
        outputReadPos = (outputReadPos + run) % accumulatorLength;

        hopCountdown -= run;
        done += run;

        if (hopCountdown <= 0)
        {
            processFrame<stereo>();
            hopCountdown = hopSize;
        }
    }
}

void STFTEngine::readOutputs (Side& side, float* const* outputs, int offset, int count) noexcept
{
    const int first = std::min (count, accumulatorLength - outputReadPos);
    const int second = count - first;

    for (int c = 0; c < kNumChannels; ++c)
    {
        float* out = outputs[c] + offset;
        if (const int source = sharedWith[(size_t) c]; source >= 0)
        {
            // The group's lowest channel comes first and was read just now.
            std::memcpy (out, outputs[source] + offset, sizeof (float) * (size_t) count);
            continue;
        }

        float* acc = side.accumulators.data() + (size_t) c * (size_t) accumulatorLength;

        std::memcpy (out, acc + outputReadPos, sizeof (float) * (size_t) first);
        std::memset (acc + outputReadPos, 0, sizeof (float) * (size_t) first);
        if (second > 0)
        {
            std::memcpy (out + first, acc, sizeof (float) * (size_t) second);
            std::memset (acc, 0, sizeof (float) * (size_t) second);
        }
    }
}

void STFTEngine::analyse (Side& side) noexcept
{
    // Oldest sample first: the ring's write position holds the oldest sample.
    float* frame = side.frame.data();
    const float* ring = side.ring.data();
    const int firstPart = fftSize - inputWritePos;

    for (int k = 0; k < firstPart; ++k)
        frame[k] = ring[inputWritePos + k] * window[(size_t) k];
    for (int k = firstPart; k < fftSize; ++k)
        frame[k] = ring[k - firstPart] * window[(size_t) k];

    std::fill (side.frame.begin() + fftSize, side.frame.end(), 0.0f);
    fft->forward (frame);

    if (! callbacksFillFlaggedSpectra)
        std::fill (side.spectra.begin(), side.spectra.end(), 0.0f);
}

int STFTEngine::frameSource (int c, const ChannelMask& mask) const noexcept
{
    // The channel whose spectrum a flagged channel carries in this frame: a declared repeat
    // of an earlier flagged channel takes that channel's, along the chain; -1 when unflagged.
    if (! mask.test (c))
        return -1;
    int from = c;
    while (spectrumSources[(size_t) from] >= 0 && spectrumSources[(size_t) from] < from
           && mask.test (spectrumSources[(size_t) from]))
        from = spectrumSources[(size_t) from];
    return from;
}

void STFTEngine::updateSharing (const ChannelMask& mask) noexcept
{
    // Runs before the frame's spectra are added. Two channels may share an accumulator while
    // every frame adds the same samples to both: both unflagged, or both carrying the
    // spectrum of the same channel.
    std::array<int16_t, kNumChannels> source;
    for (int c = 0; c < kNumChannels; ++c)
        source[(size_t) c] = (int16_t) frameSource (c, mask);

    auto copyAccumulator = [this] (int from, int to)
    {
        for (auto* side : { &left, &right })
        {
            float* acc = side->accumulators.data();
            std::memcpy (acc + (size_t) to * (size_t) accumulatorLength, acc + (size_t) from * (size_t) accumulatorLength,
                         sizeof (float) * (size_t) accumulatorLength);
        }
    };

    // Members whose spectra part from their group's lowest channel leave it. Those that leave
    // one group with the same source stay together: the first takes a copy of the accumulator
    // and the others share it.
    std::array<int16_t, kNumChannels> departedFrom;
    departedFrom.fill (-1);
    for (int c = 0; c < kNumChannels; ++c)
    {
        const int lead = sharedWith[(size_t) c];
        if (lead < 0 || (shareEqualChannels && source[(size_t) c] == source[(size_t) lead]))
            continue;

        --groupSize[(size_t) lead];
        int newLead = -1;
        for (int p = lead + 1; p < c && newLead < 0 && shareEqualChannels; ++p)
            if (departedFrom[(size_t) p] == lead && source[(size_t) p] == source[(size_t) c])
                newLead = p;

        if (newLead >= 0)
        {
            sharedWith[(size_t) c] = (int16_t) newLead;
            ++groupSize[(size_t) newLead];
        }
        else
        {
            copyAccumulator (lead, c);
            sharedWith[(size_t) c] = -1;
            departedFrom[(size_t) c] = (int16_t) lead;
        }
    }

    // Flagged channels whose accumulators are clear (everything added has been read out)
    // and that carry the same spectrum start sharing: all of them hold the same samples from
    // now on. A channel that leads a group already stays its lead.
    if (shareEqualChannels)
    {
        std::array<int16_t, kNumChannels> leadOf;
        leadOf.fill (-1);
        for (int c = 0; c < kNumChannels; ++c)
        {
            const int from = source[(size_t) c];
            if (from < 0 || sharedWith[(size_t) c] >= 0 || idleFrames[(size_t) c] < kIdleWhenClear)
                continue;
            if (leadOf[(size_t) from] < 0)
                leadOf[(size_t) from] = (int16_t) c;
            else if (groupSize[(size_t) c] == 0)
            {
                sharedWith[(size_t) c] = leadOf[(size_t) from];
                ++groupSize[(size_t) leadOf[(size_t) from]];
            }
        }
    }

    for (int c = 0; c < kNumChannels; ++c)
    {
        idleFrames[(size_t) c] = source[(size_t) c] >= 0 ? 0 : (uint8_t) std::min (idleFrames[(size_t) c] + 1, kIdleWhenClear);
        if (blockSource[(size_t) c] != sharedWith[(size_t) c])
            blockSource[(size_t) c] = -1;
    }
}

void STFTEngine::synthesise (Side& side, const ChannelMask& mask) noexcept
{
    const int spectrumSize = fftSize + 2;
    const size_t spectrumBytes = sizeof (float) * (size_t) spectrumSize;
    float* scratch = side.scratch.data();

    // Many channels often carry bit-for-bit the same spectrum: every key before the first note,
    // and afterwards every key that has not sounded since, since their masks go through the same
    // steps. Equal spectra give equal samples, so a few recent inverse transforms are kept and
    // reused, already windowed; the output is exactly what a fresh transform would give.
    // Slots are replaced least recently used first: the keys that never sounded form one large
    // class that is hit again and again between the distinct spectra of sounding keys.
    std::array<int, kReuseSlots> sourceChannel, lastUse;
    sourceChannel.fill (-1);
    lastUse.fill (-1);
    int lastHit = 0;

    for (int c = 0; c < kNumChannels; ++c)
    {
        // Channels that share an accumulator get their samples through their group's lead.
        if (! mask.test (c) || sharedWith[(size_t) c] >= 0)
            continue;

        // A declared repeat takes its source's spectrum; otherwise equal spectra are found by
        // comparison, unless the callbacks declare every repeat.
        const int from = frameSource (c, mask);
        const float* spectrum = side.spectra.data() + (size_t) from * (size_t) spectrumSize;

        int slot = -1;
        for (int i = 0; i < kReuseSlots && slot < 0; ++i)
            if (sourceChannel[(size_t) i] == from)
                slot = i;

        for (int i = 0; i < kReuseSlots && slot < 0 && ! callbacksDeclareRepeats; ++i)
        {
            const int candidate = (lastHit + i) % kReuseSlots;
            const int source = sourceChannel[(size_t) candidate];
            if (source >= 0
                && std::memcmp (side.spectra.data() + (size_t) source * (size_t) spectrumSize, spectrum, spectrumBytes) == 0)
                slot = candidate;
        }

        if (slot < 0)
        {
            slot = (int) (std::min_element (lastUse.begin(), lastUse.end()) - lastUse.begin());
            // Channel spectra sit at a stride that breaks SIMD alignment; an aligned copy lets
            // the fastest plan run (the transform also overwrites its input).
            std::memcpy (scratch, spectrum, spectrumBytes);
            float* samples = side.synthesis.data() + (size_t) slot * (size_t) fftSize;
            fft->inverseUnscaled (scratch, samples);
            const float* win = synthesisWindow.data();
            for (int k = 0; k < fftSize; ++k)
                samples[k] *= win[k];
            sourceChannel[(size_t) slot] = from;
        }
        lastHit = slot;
        lastUse[(size_t) slot] = c;

        const float* windowed = side.synthesis.data() + (size_t) slot * (size_t) fftSize;
        float* acc = side.accumulators.data() + (size_t) c * (size_t) accumulatorLength;
        const int first = std::min (fftSize, accumulatorLength - outputWritePos);

        float* dst = acc + outputWritePos;
        for (int k = 0; k < first; ++k)
            dst[k] += windowed[k];
        for (int k = first; k < fftSize; ++k)
            acc[k - first] += windowed[k];
    }
}

template <bool stereo>
void STFTEngine::processFrame() noexcept
{
    const int numBins = getNumBins();
    ChannelMask mask;

    spectrumSources.fill (-1);
    analyse (left);
    if constexpr (stereo)
    {
        analyse (right);
        if (stereoFrameCallback)
            stereoFrameCallback (left.frame.data(), right.frame.data(), numBins,
                                 left.spectra.data(), right.spectra.data(), mask);
    }
    else
    {
        if (frameCallback)
        {
            frameCallback (left.frame.data(), numBins, left.spectra.data(), mask);
        }
        else
        {
            std::memcpy (left.spectra.data(), left.frame.data(), sizeof (float) * (size_t) (fftSize + 2));
            mask.set (0);
        }
    }

    // Bits beyond the last channel never count.
    mask.words[1] &= ((uint64_t) 1 << (kNumChannels - 64)) - 1;
    lastMask = mask;

    updateSharing (mask);
    synthesise (left, mask);
    if constexpr (stereo)
        synthesise (right, mask);

    outputWritePos = (outputWritePos + hopSize) % accumulatorLength;
    if (frameCount < INT_MAX)
        ++frameCount;
}

template void STFTEngine::process<false> (const float*, const float*, float* const*, float* const*, int) noexcept;
template void STFTEngine::process<true> (const float*, const float*, float* const*, float* const*, int) noexcept;

} // namespace varelle
