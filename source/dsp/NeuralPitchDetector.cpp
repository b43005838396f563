#include "NeuralPitchDetector.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace varelle
{

struct NeuralPitchDetector::Impl
{
    NoteNetwork network;
    bool loaded = false;
    bool ready = false;

    // Frame geometry: the host's frames, and the network's input rows (bins of a 4096-point
    // frame at 44.1 kHz), which do not change with them.
    double sampleRate = 44100.0;
    int fftSize = 4096;
    int rows = kModelFftSize / 2 + 1;
    bool frameFits = true;

    // Feature input: row j reads the host frame's magnitude at fractional bin sourceBin[j] +
    // sourceFraction[j] (-1: above the frame's Nyquist), times inputLevel. onGrid: row j is
    // bin j itself (rates 44.1 kHz x 2^k, where the frames grow with the rate).
    bool onGrid = true;
    float inputLevel = 1.0f;
    std::vector<int> sourceBin;
    std::vector<float> sourceFraction;

    // Feature history: 11 frames, frame-major.
    std::vector<float> history;
    int position = 0;
    int count = 0;

    // Decision.
    float onThreshold = 0.65f, offThreshold = 0.35f;
    int onFrames = 7, offFrames = 8;
    int hits[kNumKeys] {};
    int misses[kNumKeys] {};
    int heardHits[kNumKeys] {};     // the same decision without the key
    int heardMisses[kNumKeys] {};

    void mapInputGrid();
    void writeFeatures (const float* magnitudes, int numBins, float* slot) const noexcept;
    void decide (const KeyBias& key, SeparationFrame& frame, SeparationFrame& heard) noexcept;
};

//==============================================================================
void NeuralPitchDetector::Impl::decide (const KeyBias& key, SeparationFrame& frame, SeparationFrame& heard) noexcept
{
    const DecisionSettings settings { onThreshold, offThreshold, onFrames, offFrames };
    const auto& model = network.getModel();
    const float* logits = network.getLogits();
    decideFrame (logits, model.numClasses, model.lowestNote, key, settings, hits, misses, frame);

    // What the network heard without the key: the same decision on counters of its own, which
    // follow the main ones while the key does not pull.
    if (key.pulls())
    {
        decideFrame (logits, model.numClasses, model.lowestNote, KeyBias {}, settings, heardHits, heardMisses, heard);
    }
    else
    {
        std::copy (std::begin (hits), std::end (hits), std::begin (heardHits));
        std::copy (std::begin (misses), std::end (misses), std::begin (heardMisses));
        heard = frame;
    }
}

float NeuralPitchDetector::keyLogitOffset (const KeyBias& key, int midiNote) noexcept
{
    if (! key.pulls())
        return 0.0f;
    const float strength = std::min (key.strength, 1.0f);
    return key.inKey (midiNote % 12) ? 0.0f : -strength * kOutOfKeyLogitOffset;
}

void NeuralPitchDetector::decideFrame (const float* logits, int numClasses, int lowestNote, const KeyBias& bias,
                                       const DecisionSettings& s, int* hits, int* misses, SeparationFrame& frame) noexcept
{
    frame.clear();

    for (int i = 0; i < numClasses; ++i)
    {
        const int midi = lowestNote + i;
        const int key = keyOfNote (midi);
        if (key < 0 || key >= kNumKeys)
            continue;

        // The key shifts the logit by a bounded amount: it tips doubtful notes, never sure ones.
        const float p = 1.0f / (1.0f + std::exp (-(logits[i] + keyLogitOffset (bias, midi))));

        // Starting a note needs more than keeping it.
        const float threshold = hits[key] < s.onFrames ? s.onThreshold : s.offThreshold;
        if (p >= threshold)
        {
            ++hits[key];
            misses[key] = 0;
        }
        else if (misses[key]++ >= s.offFrames)
        {
            hits[key] = 0;
        }

        if (hits[key] >= s.onFrames && misses[key] <= s.offFrames)
            frame.activate (key, 440.0f * std::pow (2.0f, (float) (midi - 69) / 12.0f), p > 0.0f ? p : 1.0f);
    }
}

//==============================================================================
NeuralPitchDetector::NeuralPitchDetector() : impl (std::make_unique<Impl>()) {}
NeuralPitchDetector::~NeuralPitchDetector() = default;

float NeuralPitchDetector::feature (float magnitude) noexcept
{
    return std::log (1.0f + 100.0f * magnitude);
}

ModelLoader::Result NeuralPitchDetector::loadModel (const void* data, size_t size)
{
    impl->loaded = false;
    impl->ready = false;

    NoteModel model;
    auto result = ModelLoader::parse (data, size, model);
    // A model that cannot run on the frames it was made for is refused here rather than run.
    if (result == ModelLoader::Result::ok)
        result = ModelLoader::validate (model, kModelFftSize / 2 + 1);
    if (result != ModelLoader::Result::ok)
    {
        impl->network.unload();
        return result;
    }

    impl->network.load (std::move (model));
    impl->loaded = true;
    prepare (impl->sampleRate, impl->fftSize);
    return result;
}

bool NeuralPitchDetector::isLoaded() const noexcept { return impl->loaded; }
bool NeuralPitchDetector::isReady() const noexcept { return impl->loaded && impl->ready; }
bool NeuralPitchDetector::isIncremental() const noexcept { return impl->network.isIncremental(); }

void NeuralPitchDetector::prepare (double sampleRate, int fftSize)
{
    impl->sampleRate = sampleRate;
    impl->fftSize = fftSize;
    impl->history.assign ((size_t) kWindowFrames * (size_t) impl->rows, 0.0f);
    impl->position = 0;
    impl->count = 0;

    // The network was trained on frames of 4096 samples at 44.1 kHz (92.9 ms). Frames that
    // last about as long at another rate (4096 at 48 kHz, 8192 at 88.2 and 96 kHz, ...) are
    // brought onto its input grid; on frames of another duration (the smaller frames of the
    // faster latency modes) its notes would mean nothing, and the classical tracker takes over.
    const double duration = fftSize / sampleRate;
    const double modelDuration = kModelFftSize / kModelSampleRate;
    impl->frameFits = sampleRate > 0.0 && fftSize >= 4 && std::abs (duration / modelDuration - 1.0) <= kFrameDurationTolerance;
    impl->mapInputGrid();

    // The network's buffers depend only on its input rows: sized once, kept for every frame.
    impl->ready = impl->loaded && impl->frameFits;
    if (impl->loaded)
        impl->network.prepare (impl->rows);
    reset();
}

void NeuralPitchDetector::Impl::mapInputGrid()
{
    // Row j lies at j x 44100 / 4096 Hz, at fractional bin j x step of the host's frame. The
    // level follows the frame's sample count, so that a sine of a given amplitude gives the
    // same feature at every rate: its peak magnitude is amplitude x N / 4.
    const int bins = fftSize / 2 + 1;
    const double step = (kModelSampleRate / kModelFftSize) / (sampleRate / fftSize);
    onGrid = step == 1.0;
    inputLevel = (float) ((double) kModelFftSize / fftSize);

    sourceBin.assign ((size_t) rows, -1);
    sourceFraction.assign ((size_t) rows, 0.0f);
    if (! frameFits)
        return;
    for (int j = 0; j < rows; ++j)
    {
        const double x = j * step;
        const int i = (int) std::floor (x);
        const double fraction = x - i;
        if (i + 1 < bins || (i < bins && fraction == 0.0))
        {
            sourceBin[(size_t) j] = i;
            sourceFraction[(size_t) j] = (float) fraction;
        }
    }
}

void NeuralPitchDetector::Impl::writeFeatures (const float* magnitudes, int numBins, float* slot) const noexcept
{
    if (onGrid)
    {
        const int n = std::min (rows, numBins);
        for (int k = 0; k < n; ++k)
            slot[k] = feature (inputLevel * magnitudes[k]);
        std::fill (slot + std::max (n, 0), slot + rows, 0.0f);
        return;
    }

    // Cubic (Catmull-Rom) interpolation of the features of the four nearest bins of the host's
    // frame. Near a windowed tone's peak the log magnitude is close to a parabola, which the
    // cubic follows; a straight line between two bins would cut the peak short by up to 15 %.
    auto at = [&] (int i) { return feature (inputLevel * magnitudes[std::clamp (i, 0, numBins - 1)]); };
    for (int j = 0; j < rows; ++j)
    {
        const int i = sourceBin[(size_t) j];
        if (i < 0 || i >= numBins)
        {
            slot[j] = 0.0f;
            continue;
        }
        const float t = sourceFraction[(size_t) j];
        const float p0 = at (i - 1), p1 = at (i), p2 = at (i + 1), p3 = at (i + 2);
        const float v = p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
        slot[j] = std::max (v, 0.0f);
    }
}

void NeuralPitchDetector::reset() noexcept
{
    std::fill (impl->history.begin(), impl->history.end(), 0.0f);
    impl->position = 0;
    impl->count = 0;
    impl->network.reset();
    std::fill (std::begin (impl->hits), std::end (impl->hits), 0);
    std::fill (std::begin (impl->misses), std::end (impl->misses), 0);
    std::fill (std::begin (impl->heardHits), std::end (impl->heardHits), 0);
    std::fill (std::begin (impl->heardMisses), std::end (impl->heardMisses), 0);
}

void NeuralPitchDetector::setDecisionSettings (float onThreshold, float offThreshold, int onFrames, int offFrames) noexcept
{
    impl->onThreshold = onThreshold;
    impl->offThreshold = offThreshold;
    impl->onFrames = onFrames;
    impl->offFrames = offFrames;
}

void NeuralPitchDetector::detect (const float* magnitudes, int numBins, const KeyBias& key, SeparationFrame& frame,
                                  SeparationFrame& heard) noexcept
{
    auto& d = *impl;
    if (! isReady())
    {
        frame.clear();
        heard.clear();
        return;
    }

    float* slot = d.history.data() + (size_t) d.position * (size_t) d.rows;
    d.writeFeatures (magnitudes, numBins, slot);
    d.position = (d.position + 1) % kWindowFrames;
    d.count = std::min (d.count + 1, kWindowFrames);

    if (d.network.isIncremental())
        d.network.push (slot);

    if (d.count < kWindowFrames)
    {
        frame.clear();
        heard.clear();
        return;
    }

    if (! d.network.isIncremental())
        d.network.evaluateWindow (d.history.data(), d.position, d.network.getLogits());

    d.decide (key, frame, heard);
}

void NeuralPitchDetector::detect (const float* magnitudes, int numBins, SeparationFrame& frame) noexcept
{
    SeparationFrame heard;
    detect (magnitudes, numBins, KeyBias {}, frame, heard);
}

int NeuralPitchDetector::getNumClasses() const noexcept { return impl->network.getModel().numClasses; }
int NeuralPitchDetector::getLowestNote() const noexcept { return impl->network.getModel().lowestNote; }
const float* NeuralPitchDetector::getLogits() const noexcept { return impl->network.getLogits(); }
int NeuralPitchDetector::getNumInputRows() const noexcept { return impl->rows; }

const float* NeuralPitchDetector::getNewestFeatures() const noexcept
{
    const int newest = (impl->position + kWindowFrames - 1) % kWindowFrames;
    return impl->history.data() + (size_t) newest * (size_t) impl->rows;
}
int NeuralPitchDetector::getHits (int key) const noexcept { return key >= 0 && key < kNumKeys ? impl->hits[key] : 0; }
int NeuralPitchDetector::getMisses (int key) const noexcept { return key >= 0 && key < kNumKeys ? impl->misses[key] : 0; }

void NeuralPitchDetector::computeFullWindowLogits (float* logitsOut)
{
    if (isReady())
        impl->network.evaluateWindow (impl->history.data(), impl->position, logitsOut);
}

} // namespace varelle
