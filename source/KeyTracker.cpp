#include "KeyTracker.h"

#include <algorithm>
#include <cmath>

namespace varelle
{

namespace
{
constexpr double kMajorProfile[12] = { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr double kMinorProfile[12] = { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

struct CentredProfile
{
    double values[12];
    double sumOfSquares;
};

CentredProfile centre (const double* profile)
{
    CentredProfile c {};
    double mean = 0.0;
    for (int k = 0; k < 12; ++k)
        mean += profile[k] / 12.0;
    for (int k = 0; k < 12; ++k)
    {
        c.values[k] = profile[k] - mean;
        c.sumOfSquares += c.values[k] * c.values[k];
    }
    return c;
}

const CentredProfile& profileFor (int quality)
{
    static const CentredProfile major = centre (kMajorProfile), minor = centre (kMinorProfile);
    return quality == 0 ? major : minor;
}
} // namespace

void KeyTracker::reset() noexcept
{
    // Everything returns to its starting value but the confidence threshold, a setting.
    const float threshold = keyConfidenceThreshold;
    *this = KeyTracker {};
    keyConfidenceThreshold = threshold;
}

double KeyTracker::correlate (const float* histogram, int root, int quality) noexcept
{
    double total = 0.0;
    for (int k = 0; k < 12; ++k)
        total += histogram[k];
    double h[12], v = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        h[k] = histogram[k] - total / 12.0;
        v += h[k] * h[k];
    }
    const auto& p = profileFor (quality);
    double corr = 0.0;
    for (int k = 0; k < 12; ++k)
        corr += h[(root + k) % 12] * p.values[k];
    return corr / std::sqrt (v * p.sumOfSquares + 1e-10);
}

void KeyTracker::update (const SeparationFrame& frame) noexcept
{
    for (auto& bin : keyHistogram)
        bin *= keyDecay;
    for (const auto& slot : frame.notes)
        if (slot.active && slot.midiNote >= 0)
            keyHistogram[slot.midiNote % 12] += 1.0f;

    ++keyBlockCounter;
    if (keyBlockCounter >= keyMinBlocks && keyBlockCounter % keyEvalInterval == 0)
        evaluate();
}

double KeyTracker::outOfScaleShare (const float* histogram, int root, int quality) noexcept
{
    const uint16_t scale = scaleMaskForKey (root, quality);
    double total = 0.0, outside = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        total += histogram[k];
        if (((scale >> k) & 1u) == 0)
            outside += histogram[k];
    }
    return total > 0.0 ? outside / total : 0.0;
}

double KeyTracker::keyScore (const float* histogram, int root, int quality) noexcept
{
    return correlate (histogram, root, quality) - kOutOfScaleWeight * outOfScaleShare (histogram, root, quality);
}

void KeyTracker::evaluate() noexcept
{
    double total = 0.0;
    for (float bin : keyHistogram)
        total += bin;
    if (total < 1.0)
        return;

    double v = 0.0;
    for (float bin : keyHistogram)
        v += (bin - total / 12.0) * (bin - total / 12.0);
    if (v < 1e-10)
        return;

    double scores[2][12];
    double best = -1e30;
    int bestRoot = -1, bestMode = 0;
    for (int root = 0; root < 12; ++root)
        for (int mode = 0; mode < 2; ++mode)
        {
            scores[mode][root] = keyScore (keyHistogram, root, mode);
            if (scores[mode][root] > best)
            {
                best = scores[mode][root];
                bestRoot = root;
                bestMode = mode;
            }
        }

    // Relative keys share their notes; when the two modes of the best root score alike, the
    // thirds in the histogram decide.
    int root = bestRoot, mode = bestMode;
    if (std::abs (best - scores[1 - bestMode][bestRoot]) < 0.1)
    {
        const float minorThird = keyHistogram[(bestRoot + 3) % 12], majorThird = keyHistogram[(bestRoot + 4) % 12];
        if (bestMode == 0 && minorThird > 1.5f * majorThird)
            mode = 1;
        else if (bestMode == 1 && majorThird > 1.5f * minorThird)
            mode = 0;
    }

    // How sure a key is: its lead over the best key of another scale (relative major and minor
    // share a scale, and so the notes the key favours).
    auto confidenceOf = [&scores] (int r, int q)
    {
        const uint16_t scale = scaleMaskForKey (r, q);
        double other = -1e30;
        for (int rr = 0; rr < 12; ++rr)
            for (int qq = 0; qq < 2; ++qq)
                if (scaleMaskForKey (rr, qq) != scale)
                    other = std::max (other, scores[qq][rr]);
        return (float) std::clamp (5.0 * (scores[q][r] - other), 0.0, 1.0);
    };

    if (root == keyCandidateRoot && mode == keyCandidateQuality)
        ++keyCandidateCount;
    else
    {
        keyCandidateRoot = root;
        keyCandidateQuality = mode;
        keyCandidateCount = 1;
    }

    const bool stable = keyCandidateCount >= 5;
    const float c = confidenceOf (root, mode);
    const bool sameAsTracked = root == trackedKeyRoot && mode == trackedKeyQuality;

    // A stable result is taken when there is no key, and replaces the key when it now scores
    // clearly above it: the held key is judged by the music heard lately, not by how sure the
    // tracker once was of it.
    if (stable && c > keyConfidenceThreshold && ! sameAsTracked
        && (trackedKeyRoot < 0 || scores[mode][root] > scores[trackedKeyQuality][trackedKeyRoot] + kSwitchMargin))
    {
        trackedKeyRoot = root;
        trackedKeyQuality = mode;
    }

    if (trackedKeyRoot < 0)
        return;

    keyConfidence = confidenceOf (trackedKeyRoot, trackedKeyQuality);
    keyBeatenCount = keyConfidence > 0.0f ? 0 : keyBeatenCount + 1;
    // A key that another scale has matched or beaten for twenty evaluations in a row (2.3 s at
    // 512-sample blocks) is dropped.
    if (keyBeatenCount >= kDropEvaluations)
    {
        trackedKeyRoot = -1;
        trackedKeyQuality = 0;
        keyConfidence = 0.0f;
        keyBeatenCount = 0;
    }
}

float KeyTracker::biasStrength() const noexcept
{
    return trackedKeyRoot >= 0 ? kGuessedKeyStrength * keyConfidence : 0.0f;
}

} // namespace varelle
