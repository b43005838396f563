/*
 * Turns each STFT frame into one masked spectrum per separator channel, with an optional delay of
 * up to kLookaheadHops frames. The frame callbacks either analyse and mask the newest frame, or
 * store it in a ring of recent spectra and analyse and mask the one k frames old while the
 * detector still reads the newest. analyze() runs a fixed chain: magnitudes, centroid and
 * automatic engine choice, note detection, harmonic-profile learning, chord filter, mask building.
 * applyStoredMasks() then multiplies a spectrum by the masks that chain left in keyMasks.
 * prepare() must come first; it sizes every buffer so that later calls allocate nothing.
 */
#include "NoteSeparator.h"

#include "AnalysisRate.h"

#include "ReserveTouched.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace varelle
{

namespace
{
constexpr int kLargestReferenceFFTSize = 4096;   // STUDIO's frame at 44.1 kHz
} // namespace

NoteSeparator::NoteSeparator()
{
    // Starts from detection preset 0, so the tracker's release settings and the neural thresholds
    // stored here agree before any preset is chosen.
    applyDetectionPreset (detectionPreset (0));
}

void NoteSeparator::prepare (double newSampleRate, int newFftSize)
{
    // A non-positive rate falls back to 44.1 kHz and the frame to at least 4 samples; at 4096
    // samples and 44.1 kHz this gives 2049 bins of about 10.77 Hz.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    fftSize = std::max (4, newFftSize);
    numBins = fftSize / 2 + 1;
    binHz = (float) (sampleRate / fftSize);

    // Capacity for the largest frame at this rate is taken once, so that re-preparing for
    // another frame size (which happens on the audio thread) never allocates.
    const int largest = std::max (fftSize, AnalysisRate::frameSizeAt (kLargestReferenceFFTSize, sampleRate));
    const size_t maxBins = (size_t) largest / 2 + 1;
    // Called for the largest frame first and then for the frame in use, following the same
    // capacity-then-size pattern as the buffers below.
    tracker.prepare (sampleRate, largest);
    tracker.prepare (sampleRate, fftSize);

    // Capacity goes to the largest frame, then each vector is assigned the current size, which
    // stays within that capacity.
    reserveTouched (magnitudes, maxBins);
    reserveTouched (detectorMagnitudes, maxBins);
    // Three streams (mono or mid, left, right) times kHistorySlots slots, each a full interleaved
    // complex spectrum.
    reserveTouched (spectrumHistory, 3 * kHistorySlots * 2 * maxBins);
    reserveTouched (midSpectrum, 2 * maxBins);

    magnitudes.assign ((size_t) numBins, 0.0f);
    detectorMagnitudes.assign ((size_t) numBins, 0.0f);
    spectrumHistory.assign (3 * kHistorySlots * 2 * (size_t) numBins, 0.0f);
    midSpectrum.assign (2 * (size_t) numBins, 0.0f);
    // Mask widths are stated in bins of 44.1 kHz frames; at other rates the frames grow so
    // that their bins keep that width in Hz.
    keyMasks.prepare (sampleRate, fftSize, largest,
                      KeyMasks::settingsFor (AnalysisRate::referenceFrameSize (fftSize, sampleRate)));

    ownNeural.prepare (sampleRate, fftSize);
    // An attached replacement detector is prepared too, unless it is the separator's own.
    if (neural != &ownNeural && neural != nullptr)
        neural->prepare (sampleRate, fftSize);

    // A new frame size starts from silence: no mask history from the old one.
    reset();
}

void NoteSeparator::reset() noexcept
{
    // Unlike restartAnalysis, reset also drops the delayed spectra, so the first frames after it
    // come out of the look-ahead path silent.
    restartAnalysis();
    std::fill (spectrumHistory.begin(), spectrumHistory.end(), 0.0f);
    historyPos = 0;
}

void NoteSeparator::restartAnalysis() noexcept
{
    tracker.reset();
    ownNeural.reset();
    if (neural != &ownNeural && neural != nullptr)
        neural->reset();

    keyMasks.restart();
    currentFrame.clear();
    heardFrame.clear();
}

void NoteSeparator::setLookaheadFrames (int frames) noexcept
{
    // Any change clears the history: slots written under the old delay would otherwise be read as
    // frames of the wrong age.
    frames = std::clamp (frames, 0, kLookaheadHops);
    if (frames == lookaheadFrames)
        return;
    lookaheadFrames = frames;
    std::fill (spectrumHistory.begin(), spectrumHistory.end(), 0.0f);
    historyPos = 0;
}

float* NoteSeparator::historySlot (int stream, int framesAgo) noexcept
{
    // The double modulo keeps negative offsets in range; with historyPos 2 and framesAgo 5 the
    // slot is (-3 % 6 + 6) % 6 = 3.
    const int slot = ((historyPos - framesAgo) % kHistorySlots + kHistorySlots) % kHistorySlots;
    // Layout is stream-major, then slot, then 2 * numBins floats per spectrum.
    return spectrumHistory.data() + ((size_t) stream * kHistorySlots + (size_t) slot) * 2 * (size_t) numBins;
}

void NoteSeparator::setKey (int root, int quality) noexcept
{
    // The tracker and the chord detector both receive the key, so detection and chord filtering
    // stay on one key.
    tracker.keyRoot.store (root);
    tracker.keyQuality.store (quality);
    chordDetector.keyRoot.store (root);
    chordDetector.keyQuality.store (quality);
}

void NoteSeparator::setKeyStrength (float strength) noexcept
{
    // A non-finite strength counts as 0, the setting at which analysis runs as without a key.
    keyStrength.store (std::isfinite (strength) ? std::clamp (strength, 0.0f, 1.0f) : 0.0f);
}

void NoteSeparator::applyDetectionPreset (const DetectionPreset& preset) noexcept
{
    tracker.setReleaseSettings (preset.releaseFramesShort, preset.releaseFramesLong, preset.longHoldFrames);
    neuralOnThreshold = preset.neuralOnThreshold;
    neuralOffThreshold = preset.neuralOffThreshold;
    neuralOnFrames = preset.neuralOnFrames;
    neuralOffFrames = preset.neuralOffFrames;
    ownNeural.setDecisionSettings (neuralOnThreshold, neuralOffThreshold, neuralOnFrames, neuralOffFrames);
}

//==============================================================================
void NoteSeparator::processFrame (const float* spectrum, int bins, float* outputSpectra, ChannelMask& mask,
                                  int16_t* repeatSources) noexcept
{
    // The direct path serves a zero look-ahead, a frame of another size than prepared, or an
    // unprepared history.
    if (lookaheadFrames == 0 || bins != numBins || spectrumHistory.empty())
    {
        analyzeAndComputeMasks (spectrum, bins);
        applyStoredMasks (spectrum, bins, outputSpectra, mask, repeatSources);
        return;
    }

    // The newest frame is stored before reading the delayed one; with k at most kLookaheadHops and
    // kHistorySlots one more, the slot k frames ago is never the one just written.
    std::copy (spectrum, spectrum + 2 * bins, historySlot (0, 0));
    const float* delayed = historySlot (0, lookaheadFrames);
    analyze (delayed, spectrum, bins);
    applyStoredMasks (delayed, bins, outputSpectra, mask, repeatSources);
    // Advancing after both reads keeps slot 0 meaning the frame of this call.
    historyPos = (historyPos + 1) % kHistorySlots;
}

void NoteSeparator::processStereoFrame (const float* left, const float* right, int bins,
                                        float* leftOut, float* rightOut, ChannelMask& mask,
                                        int16_t* repeatSources) noexcept
{
    // Only the prepared number of bins is mixed into the mid spectrum, whose buffer holds 2 *
    // numBins floats.
    const int n = std::min (bins, numBins);
    float* mid = midSpectrum.data();
    for (int i = 0; i < 2 * n; ++i)
        mid[i] = 0.5f * (left[i] + right[i]);

    // The direct path analyses the mid spectrum and applies the same masks to each side undelayed.
    if (lookaheadFrames == 0 || bins != numBins || spectrumHistory.empty())
    {
        analyzeAndComputeMasks (mid, n);
        applyStoredMasks (left, n, leftOut, mask, repeatSources);
        applyStoredMasks (right, n, rightOut, mask, repeatSources);
        return;
    }

    std::copy (mid, mid + 2 * n, historySlot (0, 0));
    std::copy (left, left + 2 * n, historySlot (1, 0));
    std::copy (right, right + 2 * n, historySlot (2, 0));
    // The delayed mid drives masks and notes, the newest mid drives the detector, and both delayed
    // sides receive those masks.
    analyze (historySlot (0, lookaheadFrames), mid, n);
    applyStoredMasks (historySlot (1, lookaheadFrames), n, leftOut, mask, repeatSources);
    applyStoredMasks (historySlot (2, lookaheadFrames), n, rightOut, mask, repeatSources);
    historyPos = (historyPos + 1) % kHistorySlots;
}

void NoteSeparator::applyStoredMasks (const float* spectrum, int bins, float* outputSpectra, ChannelMask& mask,
                                      int16_t* repeatSources) const noexcept
{
    const auto& flags = keyMasks.getFlags();
    // The flags are copied whole, so channels answered through repeatSources still count as
    // flagged.
    mask = flags;
    const int n = std::min (bins, numBins);
    if (n <= 0)
        return;

    // The output stride follows the caller's bin count, while only n bins are written.
    const size_t stride = 2 * (size_t) bins;
    for (int c = 0; c < kNumSeparatorChannels; ++c)
    {
        if (! flags.test (c))
            continue;
        const int source = keyMasks.getRepeatSource (c);
        // A channel whose mask repeats an earlier one only records that source; its output
        // spectrum is left unwritten.
        if (repeatSources != nullptr && source >= 0)
        {
            repeatSources[c] = (int16_t) source;
            continue;
        }

        const float* m = getMask (c);
        float* out = outputSpectra + (size_t) c * stride;
        for (int k = 0; k < n; ++k)
        {
            // The real mask scales both the real and the imaginary part, keeping each bin's phase.
            out[2 * k] = spectrum[2 * k] * m[k];
            out[2 * k + 1] = spectrum[2 * k + 1] * m[k];
        }
    }
}

//==============================================================================
void NoteSeparator::analyzeAndComputeMasks (const float* spectrum, int bins) noexcept
{
    // Passing one pointer twice makes analyze skip the separate detector magnitudes.
    analyze (spectrum, spectrum, bins);
}

void NoteSeparator::analyze (const float* spectrum, const float* detectorSpectrum, int bins) noexcept
{
    // Frames longer than prepared, negative counts and unprepared masks leave the previous masks
    // in place.
    if (bins > numBins || bins < 0 || ! keyMasks.isPrepared())
        return;
    // A spectrum shorter than prepared is treated as silent above its last bin.
    if (bins < numBins)
        std::fill (magnitudes.begin() + bins, magnitudes.end(), 0.0f);

    // A key without strength weighs nothing: detectors and masks run as without a key.
    keyBias.strength = keyStrength.load (std::memory_order_relaxed);
    // At strength 0 the scale mask is the fixed constant instead of the key's, which getScaleMask
    // reports as no key.
    keyBias.scaleMask = keyBias.strength > 0.0f ? scaleMaskForKey (tracker.keyRoot.load (std::memory_order_relaxed),
                                                                   tracker.keyQuality.load (std::memory_order_relaxed))
                                                : (uint16_t) 0x0FFF;
    tracker.keyBias = keyBias;
    // The chord filter prefers the key's roots as far as the key pulls.
    chordDetector.keyStrength.store (keyBias.strength, std::memory_order_relaxed);

    for (int k = 0; k < bins; ++k)
        magnitudes[(size_t) k] = std::sqrt (spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]);

    // The network always takes in the newest frame; everything else works on the analysed one.
    detectorInput = magnitudes.data();
    // Only in the look-ahead path are the two spectra distinct; there the newest frame gets its
    // own magnitude buffer with a zeroed tail.
    if (detectorSpectrum != spectrum)
    {
        for (int k = 0; k < bins; ++k)
            detectorMagnitudes[(size_t) k] = std::sqrt (detectorSpectrum[2 * k] * detectorSpectrum[2 * k]
                                                        + detectorSpectrum[2 * k + 1] * detectorSpectrum[2 * k + 1]);
        std::fill (detectorMagnitudes.begin() + bins, detectorMagnitudes.end(), 0.0f);
        detectorInput = detectorMagnitudes.data();
    }

    // The centroid sums from bin 2, so it needs at least three bins.
    if (bins >= 3)
        updateCentroid();

    detectNotes();
    learnHarmonicProfile();
    applyChordFilter();
    buildMasks();
}

void NoteSeparator::updateCentroid() noexcept
{
    double total = 0.0, weighted = 0.0;
    const double hzPerBin = sampleRate / fftSize;
    // Bins 0 and 1 are left out of the centroid.
    for (int k = 2; k < numBins; ++k)
    {
        total += magnitudes[(size_t) k];
        weighted += (double) magnitudes[(size_t) k] * ((double) k * hzPerBin);
    }
    const double centroid = total > 1e-6 ? weighted / total : 0.0;
    // Near-silent frames leave the average alone instead of pulling it towards 0; otherwise it
    // moves 5 % of the way per frame.
    if (total > 0.01)
        centroidAverage = (float) (0.95 * centroidAverage + 0.05 * centroid);

    // The automatic engine changes at most every 86 frames (about two seconds at N = 4096),
    // with a gap between the two thresholds so that it does not flap.
    if (framesSinceSwitch++ >= 86)
    {
        // Hysteresis: classical switches to neural above 200 Hz, neural to classical below 130 Hz,
        // and an average in between keeps the current engine. framesSinceSwitch starts at 10000,
        // so the first check is immediate.
        const int current = autoEngine.load (std::memory_order_relaxed);
        int next = current;
        if (current == engineClassical && centroidAverage > 200.0f)
            next = engineNeural;
        else if (current == engineNeural && centroidAverage < 130.0f)
            next = engineClassical;

        if (next != current)
        {
            autoEngine.store (next, std::memory_order_relaxed);
            // The wait restarts only on an actual switch.
            framesSinceSwitch = 0;
        }
    }
}

void NoteSeparator::detectNotes() noexcept
{
    int engine = engineSelect.load (std::memory_order_relaxed);
    if (engine == engineAuto)
        engine = autoEngine.load (std::memory_order_relaxed);

    // A chosen neural engine that is missing or not ready falls back to the tracker, and
    // lastEngineUsed records which one ran.
    if (engine == engineNeural && neural != nullptr && neural->isReady())
    {
        // detectorInput is the newest frame in the look-ahead path; the fallback covers the case
        // where it was never set.
        neural->detect (detectorInput != nullptr ? detectorInput : magnitudes.data(), numBins, keyBias, currentFrame, heardFrame);
        lastEngineUsed = engineNeural;
    }
    else
    {
        tracker.analyze (magnitudes.data(), numBins, currentFrame, &heardFrame);
        lastEngineUsed = engineClassical;
    }
}

void NoteSeparator::learnHarmonicProfile() noexcept
{
    const int active = currentFrame.activeCount;
    if (active <= 0)
        return;

    // Notes in a crowd share bins, so their ratios count less: weight 1 alone, 0.5 in pairs, 0.2
    // for three or more.
    const float w = active == 1 ? 1.0f : (active == 2 ? 0.5f : 0.2f);
    const double nyquist = 0.5 * sampleRate;

    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& slot = currentFrame.notes[key];
        if (! slot.active)
            continue;

        const float f = slot.frequency;
        float h[kProfileHarmonics + 1] {};
        for (int harmonic = 1; harmonic <= kProfileHarmonics; ++harmonic)
        {
            if ((double) harmonic * f >= nyquist)
                break;
            // Nearest bin to the harmonic, searched two bins either side; 880 Hz at 10.77 Hz per
            // bin gives centre 82 and bins 80 .. 84.
            const int centre = (int) ((float) harmonic * f / binHz + 0.5f);
            const int lo = std::max (centre - 2, 0), hi = std::min (centre + 2, numBins - 1);
            float peak = 0.0f;
            for (int b = lo; b <= hi; ++b)
                peak = std::max (peak, magnitudes[(size_t) b]);
            h[harmonic] = peak;
        }

        // A silent fundamental would make every ratio divide by almost zero, so the note is
        // skipped and not counted.
        if (h[1] < 1e-6f)
            continue;

        for (int harmonic = 1; harmonic <= kProfileHarmonics; ++harmonic)
        {
            const float ratio = h[harmonic] / h[1];
            float& learned = learnedProfile[harmonic - 1];
            // The first 50 counted notes form a weighted mean; afterwards each note moves the
            // estimate by 1 % times its weight.
            if (learnCount < 50)
            {
                profileSums[harmonic - 1] += (double) w * ratio;
                if (harmonic == 1)
                    profileWeightSum += w;
            }
            else
            {
                learned = (1.0f - 0.01f * w) * learned + 0.01f * w * ratio;
            }
        }
        // profileWeightSum is positive here, since harmonic 1 has just added w.
        if (learnCount < 50)
            for (int i = 0; i < kProfileHarmonics; ++i)
                learnedProfile[i] = (float) (profileSums[i] / profileWeightSum);

        ++learnCount;

        // The masks read only the published copy, which first appears after 15 notes and is then
        // refreshed every 10th note.
        if (learnCount >= 15 && (! publishedProfile.present || learnCount % 10 == 0))
        {
            std::copy (std::begin (learnedProfile), std::end (learnedProfile), publishedProfile.values);
            publishedProfile.count = kProfileHarmonics;
            publishedProfile.present = true;
        }
    }
}

void NoteSeparator::applyChordFilter() noexcept
{
    const int mode = chordMode.load (std::memory_order_relaxed);

    // Fewer than two notes form no chord; the result is cleared in every mode.
    if (currentFrame.activeCount < 2)
    {
        chordWeighting = false;
        chordResult = ChordResult {};
        return;
    }

    if (mode == 0)
    {
        chordWeighting = false;
        return;
    }

    chordResult = chordDetector.detect (currentFrame);
    // A chord counts only with a type, a valid root and a score of at least 0.3; otherwise notes
    // pass unfiltered.
    const bool accepted = chordResult.type != 0 && chordResult.root >= 0 && chordResult.score >= 0.3f;
    if (! accepted)
    {
        chordResult = ChordResult {};
        chordWeighting = false;
        return;
    }

    if (mode == 1)
    {
        chordWeightClasses = chordResult.chordPitchClasses;
        chordWeighting = true;
    }
    else
    {
        // Only chord tones go on to the masks.
        for (int key = 0; key < kNumKeys; ++key)
        {
            const auto& slot = currentFrame.notes[key];
            // Bit midiNote % 12 of the chord's pitch classes decides; MIDI 64 tests bit 4.
            if (slot.active && ((chordResult.chordPitchClasses >> (slot.midiNote % 12)) & 1u) == 0)
                currentFrame.deactivate (key);
        }
    }
}

void NoteSeparator::buildMasks() noexcept
{
    // Until a profile is published, the masks get a null profile pointer.
    const bool profile = publishedProfile.present;
    keyMasks.build ({ currentFrame, magnitudes.data(), keyBias, chordWeighting, chordWeightClasses,
                      profile ? publishedProfile.values : nullptr, publishedProfile.count });
}

} // namespace varelle
