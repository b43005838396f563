#include "KeyMasks.h"

#include "ReserveTouched.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace varelle
{

namespace
{
constexpr float kMaskFloor = 1e-10f;
constexpr float kFlagThreshold = 1e-8f;

inline bool testKeyBit (const uint64_t* words, int key) noexcept { return ((words[key >> 6] >> (key & 63)) & 1u) != 0; }
inline void setKeyBit (uint64_t* words, int key) noexcept { words[key >> 6] |= (uint64_t) 1 << (key & 63); }
} // namespace

KeyMasks::Settings KeyMasks::settingsFor (int n) noexcept
{
    const float r = 4096.0f / (float) std::max (1, n);
    Settings s;
    s.maxHarmonics = n > 4095 ? 15 : (n > 1023 ? 10 : 6);
    s.sigmaBase = 0.8f * r;
    s.sigmaSlope = 0.1f * r;
    s.maskSmoothing = std::min (0.85f + 0.035f * (r - 1.0f), 0.97f);
    return s;
}

void KeyMasks::prepare (double newSampleRate, int fftSize, int largestFftSize, const Settings& newSettings)
{
    sampleRate = newSampleRate;
    numBins = fftSize / 2 + 1;
    binHz = (float) (sampleRate / fftSize);
    settings = newSettings;

    const size_t maxBins = (size_t) std::max (fftSize, largestFftSize) / 2 + 1;
    reserveTouched (templateRows, (size_t) kMaxListedNotes * maxBins);
    reserveTouched (templateSum, maxBins);
    reserveTouched (columnSum, maxBins);
    reserveTouched (maskStore, 2 * (size_t) kNumSeparatorChannels * maxBins);

    templateRows.assign ((size_t) kMaxListedNotes * (size_t) numBins, 0.0f);
    templateSum.assign ((size_t) numBins, 0.0f);
    columnSum.assign ((size_t) numBins, 0.0f);
    maskStore.assign (2 * (size_t) kNumSeparatorChannels * (size_t) numBins, 0.0f);
    current = maskStore.data();
    previous = maskStore.data() + (size_t) kNumSeparatorChannels * (size_t) numBins;
    restart();
}

void KeyMasks::restart() noexcept
{
    std::fill (templateRows.begin(), templateRows.end(), 0.0f);
    std::fill (templateSum.begin(), templateSum.end(), 0.0f);
    if (previous != nullptr)
        std::fill (previous, previous + (size_t) kNumSeparatorChannels * (size_t) numBins, 0.0f);
    previousFlags.clear();
    havePrevious = false;
    std::fill (std::begin (lastFrequency), std::end (lastFrequency), 0.0f);
    previousKeys[0] = previousKeys[1] = 0;
    flags.clear();
    std::fill (std::begin (repeatOf), std::end (repeatOf), (int16_t) -1);
}

//==============================================================================
void KeyMasks::build (const Input& input) noexcept
{
    listNotes (input.notes);

    // Last frame's masks become the previous ones; this frame writes into the other set.
    std::swap (current, previous);
    std::fill (std::begin (written), std::end (written), false);

    if (listSource == ListSource::none)
    {
        shareEvenly();
    }
    else
    {
        addTemplates (input);
        shareBinsAmongListed();
    }

    smoothOverTime (input.notes);
    normaliseAcrossKeys();
    flagChannels (input.notes);
    findRepeatedMasks();
}

void KeyMasks::listNotes (const SeparationFrame& notes) noexcept
{
    // The sounding keys, else the keys that sounded last, else nothing since the last restart.
    listLength = 0;
    listed[0] = listed[1] = 0;
    for (int key = 0; key < kNumKeys && listLength < kMaxListedNotes; ++key)
        if (notes.notes[key].active)
            list[listLength++] = key;

    listSource = ListSource::none;
    if (listLength > 0)
    {
        listSource = ListSource::soundingNotes;
        previousKeys[0] = previousKeys[1] = 0;
        for (int j = 0; j < listLength; ++j)
            setKeyBit (previousKeys, list[j]);
    }
    else if ((previousKeys[0] | previousKeys[1]) != 0)
    {
        listSource = ListSource::lastNotes;
        for (int key = 0; key < kNumKeys && listLength < kMaxListedNotes; ++key)
            if (testKeyBit (previousKeys, key))
                list[listLength++] = key;
    }
    for (int j = 0; j < listLength; ++j)
        setKeyBit (listed, list[j]);
}

void KeyMasks::buildTemplateRow (float* templateRow, float f0, const Input& input) const noexcept
{
    const double nyquist = 0.5 * sampleRate;
    for (int l = 1; l <= settings.maxHarmonics; ++l)
    {
        if ((double) l * f0 >= nyquist)
            break;

        const float weight = input.harmonicWeights != nullptr && input.numHarmonicWeights >= l ? input.harmonicWeights[l - 1]
                                                                                               : 1.0f / (float) l;
        const float centre = (float) l * f0 / binHz;
        const float width = settings.sigmaBase + settings.sigmaSlope * (float) l;
        const int lo = std::max (0, (int) (centre - 3.5f * width));
        const int hi = std::min (numBins - 1, (int) (centre + 3.5f * width));
        const float scale = -0.5f / (width * width);
        for (int k = lo; k <= hi; ++k)
        {
            const float d = (float) k - centre;
            templateRow[k] += weight * std::exp (scale * d * d);
        }
    }
}

void KeyMasks::addTemplates (const Input& input) noexcept
{
    // Each listed note's template, weighted by the spectrum, squared, and summed over the notes.
    const int nb = numBins;
    const float* magnitudes = input.magnitudes;
    float* sum = templateSum.data();
    std::fill (sum, sum + nb, 0.0f);

    for (int j = 0; j < listLength; ++j)
    {
        const int key = list[j];
        float* t = templateRows.data() + (size_t) j * (size_t) nb;

        if (listSource == ListSource::soundingNotes)
        {
            const auto& slot = input.notes.notes[key];
            std::fill (t, t + nb, 0.0f);
            buildTemplateRow (t, slot.frequency, input);

            const auto& keyBias = input.keyBias;
            const int pc = slot.midiNote % 12;
            const float keyWeight = ! keyBias.pulls() ? 1.0f : 1.0f + (keyBias.inKey (pc) ? 0.5f : -0.5f) * keyBias.strength;
            const float chordWeight = ! input.chordWeighting ? 1.0f : (((input.chordWeightClasses >> pc) & 1u) ? 5.0f : 0.1f);
            const float w = chordWeight * keyWeight;
            for (int k = 0; k < nb; ++k)
                t[k] = w * magnitudes[k] * t[k] * t[k];
            for (int k = 0; k < nb; ++k)
                sum[k] += t[k];
        }
        else if (lastFrequency[key] > 0.0f)
        {
            std::fill (t, t + nb, 0.0f);
            buildTemplateRow (t, lastFrequency[key], input);
            for (int k = 0; k < nb; ++k)
                t[k] = magnitudes[k] * t[k] * t[k];
            for (int k = 0; k < nb; ++k)
                sum[k] += t[k];
        }
        // else: a key without a frequency keeps its row from the previous frame, outside the sum.
    }

    for (int k = 0; k < nb; ++k)
        sum[k] += kMaskFloor;
}

void KeyMasks::shareBinsAmongListed() noexcept
{
    // Each listed note's mask is its share of the template sum; the listed masks are then
    // normalised among themselves.
    const int nb = numBins;
    const float* sum = templateSum.data();
    float* total = columnSum.data();
    std::fill (total, total + nb, 0.0f);
    for (int j = 0; j < listLength; ++j)
    {
        const float* t = templateRows.data() + (size_t) j * (size_t) nb;
        float* m = row (list[j]);
        written[list[j]] = true;
        if (listSource == ListSource::soundingNotes)
        {
            // Squaring sharpens the competition: shared bins go mostly to the stronger note.
            for (int k = 0; k < nb; ++k)
            {
                const float share = t[k] / sum[k];
                m[k] = share * share;
            }
        }
        else
        {
            for (int k = 0; k < nb; ++k)
                m[k] = t[k] / sum[k];
        }
        for (int k = 0; k < nb; ++k)
            total[k] += m[k];
    }

    // Where the listed masks add up to almost nothing they stay as they are.
    for (int k = 0; k < nb; ++k)
        total[k] = total[k] > kMaskFloor ? total[k] : 1.0f;
    for (int j = 0; j < listLength; ++j)
    {
        float* m = row (list[j]);
        for (int k = 0; k < nb; ++k)
            m[k] /= total[k];
    }
}

void KeyMasks::shareEvenly() noexcept
{
    for (int key = 0; key < kNumKeys; ++key)
    {
        std::fill (row (key), row (key) + numBins, 1.0f / (float) kNumKeys);
        written[key] = true;
    }
}

void KeyMasks::smoothOverTime (const SeparationFrame& notes) noexcept
{
    // Temporal smoothing, and the per-bin sum over all keys in key order (in columnSum).
    const int nb = numBins;
    const float smoothing = settings.maskSmoothing;
    float* binSum = columnSum.data();
    std::fill (binSum, binSum + nb, 0.0f);

    for (int key = 0; key < kNumKeys; ++key)
    {
        float* m = row (key);
        const float* p = previous + (size_t) key * (size_t) nb;

        if (havePrevious && testKeyBit (listed, key))
        {
            float x = smoothing;
            const auto& slot = notes.notes[key];
            if (slot.active && slot.frequency > 0.0f
                && (lastFrequency[key] <= 0.0f || std::abs (1200.0f * std::log2 (slot.frequency / lastFrequency[key])) > 200.0f))
                x = 0.0f;   // a new or moved note starts from its own template

            if (x != 0.0f)
            {
                for (int k = 0; k < nb; ++k)
                {
                    m[k] = x * p[k] + (1.0f - x) * m[k];
                    binSum[k] += m[k];
                }
                continue;
            }
        }
        else if (havePrevious && previousFlags.test (key))
        {
            // A note that ended fades by the smoothing factor; where no current note claims a
            // bin, the normalisation keeps its share.
            for (int k = 0; k < nb; ++k)
            {
                m[k] = p[k] * smoothing;
                binSum[k] += m[k];
            }
            written[key] = true;
            continue;
        }

        if (written[key])
            for (int k = 0; k < nb; ++k)
                binSum[k] += m[k];
        else
            std::fill (m, m + nb, 0.0f);
    }
    std::fill (row (kNumKeys), row (kNumKeys) + nb, 0.0f);   // the silent channel
}

void KeyMasks::normaliseAcrossKeys() noexcept
{
    // In every bin the key masks sum to 1.
    const int nb = numBins;
    const float* binSum = columnSum.data();
    bool degenerate = false;
    for (int k = 0; k < nb; ++k)
        degenerate = degenerate || ! (binSum[k] > kMaskFloor);

    for (int key = 0; key < kNumKeys; ++key)
    {
        if (! written[key])
            continue;
        float* m = row (key);
        if (! degenerate)
        {
            for (int k = 0; k < nb; ++k)
                m[k] /= binSum[k];
        }
        else
        {
            for (int k = 0; k < nb; ++k)
                if (binSum[k] > kMaskFloor)
                    m[k] /= binSum[k];
        }
    }

    if (! degenerate)
        return;

    // Bins that no mask claims: shared evenly among all keys, or among the listed notes.
    for (int k = 0; k < nb; ++k)
    {
        if (binSum[k] > kMaskFloor)
            continue;
        if (listLength == 0)
        {
            for (int key = 0; key < kNumKeys; ++key)
            {
                row (key)[k] = 1.0f / (float) kNumKeys;
                written[key] = true;
            }
        }
        else
        {
            for (int j = 0; j < listLength; ++j)
                row (list[j])[k] = 1.0f / (float) listLength;
        }
    }
}

void KeyMasks::flagChannels (const SeparationFrame& notes) noexcept
{
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& slot = notes.notes[key];
        lastFrequency[key] = slot.active ? slot.frequency : 0.0f;
    }

    flags.clear();
    for (int key = 0; key < kNumKeys; ++key)
    {
        if (! written[key])
            continue;
        const float* m = row (key);
        for (int k = 0; k < numBins; ++k)
            if (m[k] > kFlagThreshold)
            {
                flags.set (key);
                break;
            }
    }

    previousFlags = flags;
    havePrevious = true;
}

void KeyMasks::findRepeatedMasks() noexcept
{
    // Keys that have not sounded since the masks last started over go through the same steps
    // every frame, so their masks stay equal bit for bit; often most of the 88 rows repeat a
    // few distinct ones. Equal masks give equal spectra, which then need only one inverse
    // transform. A few recent distinct rows are kept for comparison.
    constexpr int kCompared = 8;
    int distinct[kCompared], lastUse[kCompared];
    int numDistinct = 0, lastHit = 0;
    const size_t rowBytes = sizeof (float) * (size_t) numBins;

    for (int c = 0; c < kNumSeparatorChannels; ++c)
    {
        repeatOf[c] = -1;
        if (! flags.test (c))
            continue;

        const float* m = get (c);
        for (int i = 0; i < numDistinct; ++i)
        {
            const int candidate = (lastHit + i) % numDistinct;
            if (std::memcmp (get (distinct[candidate]), m, rowBytes) == 0)
            {
                repeatOf[c] = (int16_t) distinct[candidate];
                lastHit = candidate;
                lastUse[candidate] = c;
                break;
            }
        }
        if (repeatOf[c] >= 0)
            continue;

        // The least recently matched row makes room: the large class of keys that never
        // sounded keeps matching between the rows of sounding keys.
        const int slot = numDistinct < kCompared ? numDistinct++
                                                 : (int) (std::min_element (lastUse, lastUse + kCompared) - lastUse);
        distinct[slot] = c;
        lastUse[slot] = c;
    }
}

} // namespace varelle
