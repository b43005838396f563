#include "NotePanner.h"

#include "ParameterRamp.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace varelle
{

namespace
{
constexpr float kHalfPi = 1.57079632679489662f;

/** cos and sin of p x pi/2 for a position p in [0, 1]. Around the centre, u = p x pi/2 - pi/4
    lies within +-pi/4, where short Taylor series are exact to float precision; the angle sum
    with pi/4 gives the pair. */
inline void quarterCosSin (float p, float& cosine, float& sine) noexcept
{
    const float u = p * kHalfPi - 0.78539816339744831f;
    const float u2 = u * u;
    const float sinU = u * (1.0f + u2 * (-1.0f / 6.0f + u2 * (1.0f / 120.0f + u2 * (-1.0f / 5040.0f + u2 * (1.0f / 362880.0f)))));
    const float cosU = 1.0f + u2 * (-0.5f + u2 * (1.0f / 24.0f + u2 * (-1.0f / 720.0f + u2 * (1.0f / 40320.0f + u2 * (-1.0f / 3628800.0f)))));
    constexpr float halfSqrt2 = 0.70710678118654752f;
    cosine = halfSqrt2 * (cosU - sinU);
    sine = halfSqrt2 * (cosU + sinU);
}
}

void NotePanner::prepare (const StageSpec& spec) noexcept
{
    ParameterRamp ramp;
    ramp.prepare (spec.sampleRate);
    rampLength = ramp.getLength();
}

void NotePanner::reset() noexcept
{
    std::fill (std::begin (notePans), std::end (notePans), 0.5f);
    std::fill (std::begin (noteActivity), std::end (noteActivity), 0.0f);
    std::fill (std::begin (targets), std::end (targets), 0.5f);
    std::fill (std::begin (rampRemaining), std::end (rampRemaining), 0);
    notePansInitialised = false;
    forgetMotion();
}

void NotePanner::forgetMotion() noexcept
{
    std::fill (std::begin (motion), std::end (motion), undecided);
}

float NotePanner::shape (float p, float hardness, float spread) noexcept
{
    const float t = p < -0.01f ? 0.0f : (p > 0.01f ? 1.0f : 0.5f);
    const float q = (p + 0.5f) + hardness * (t - (p + 0.5f));
    return std::clamp (0.5f + spread * (q - 0.5f), 0.0f, 1.0f);
}

float NotePanner::staticRawPosition (int i, int lowNote, int centerNote, int highNote) noexcept
{
    const int lo = keyOfNote (lowNote), ce = keyOfNote (centerNote), hi = keyOfNote (highNote);
    if (i <= lo)
        return 0.0f;
    if (i <= ce)
        return centerNote > lowNote ? -0.5f * (1.0f - (float) (i - lo) / (float) (centerNote - lowNote)) : 0.0f;
    if (i <= hi)
        return highNote > centerNote ? 0.5f * (float) (i - ce) / (float) (highNote - centerNote) : 0.0f;
    return highNote < kHighestKeyNote ? 0.5f * (1.0f - (float) (i - hi) / (float) (kHighestKeyNote - highNote)) : 0.0f;
}

float NotePanner::glideCoefficient (const Settings& s) noexcept
{
    return (s.mode == 1 || s.glide < 0.01f) ? 0.0f : 0.99f + 0.0099f * s.glide;
}

void NotePanner::computeTargets (const Settings& s, const SeparationFrame& frame) noexcept
{
    forgetMotion();
    if (s.mode == 1)
    {
        // No glide in Static mode: a key takes its place at once, and moves to a new one in a
        // short ramp when the settings change.
        for (int i = 0; i < kNumKeys; ++i)
        {
            const float target = shape (staticRawPosition (i, s.lowNote, s.centerNote, s.highNote), s.hardness, s.spread);
            if (! notePansInitialised)
                notePans[i] = target;
            else if (target != targets[i] || (rampRemaining[i] == 0 && notePans[i] != target))
            {
                rampRemaining[i] = rampLength;
                rampStep[i] = (target - notePans[i]) / (float) rampLength;
            }
            targets[i] = target;
        }
        notePansInitialised = true;
        return;
    }

    std::fill (std::begin (rampRemaining), std::end (rampRemaining), 0);
    std::fill (std::begin (targets), std::end (targets), 0.5f);
    const int lo = keyOfNote (s.lowNote);

    for (int i = 0; i < kNumKeys; ++i)
    {
        const float a = frame.notes[i].active ? 1.0f : 0.0f;
        const float c = a > noteActivity[i] ? 0.15f : 0.01f;
        noteActivity[i] += c * (a - noteActivity[i]);
        if (noteActivity[i] < 0.001f)
            noteActivity[i] = 0.0f;
    }

    double sum = 0.0, weighted = 0.0;
    for (int i = std::max (0, lo + 1); i < kNumKeys; ++i)
        if (noteActivity[i] > 0.01f)
        {
            sum += noteActivity[i];
            weighted += (double) noteActivity[i] * i;
        }

    // A single fully active key (sum <= 1) stays centred.
    if (sum > 1.5)
    {
        const float mean = (float) (weighted / sum);
        float widest = 0.0f;
        for (int i = 0; i < kNumKeys; ++i)
            if (noteActivity[i] > 0.01f)
                widest = std::max (widest, std::abs ((float) i - mean));
        const float k = widest > 0.0f ? 0.5f / widest : 0.0f;

        for (int i = std::max (0, lo + 1); i < kNumKeys; ++i)
            if (noteActivity[i] > 0.01f)
                targets[i] = shape (k * ((float) i - mean), s.hardness, s.spread);

        // Keys above the high note are pulled back towards the centre, fully at the top key.
        if (s.highNote < kHighestKeyNote)
            for (int i = std::max (0, keyOfNote (s.highNote) + 1); i < kNumKeys; ++i)
                targets[i] += ((float) (noteOfKey (i) - s.highNote) / (float) (kHighestKeyNote - s.highNote)) * (0.5f - targets[i]);
    }

    if (! notePansInitialised)
    {
        std::copy (std::begin (targets), std::end (targets), std::begin (notePans));
        notePansInitialised = true;
    }
}

void NotePanner::ChannelGains::apply (const float* x, const float* xRight, float* left, float* right, int n) const noexcept
{
    const float ll = fromLeft[0], rl = fromLeft[1], lr = fromRight[0], rr = fromRight[1];
    if (xRight == nullptr)
    {
        for (int i = 0; i < n; ++i)
            left[i] += ll * x[i];
        if (right != nullptr)
            for (int i = 0; i < n; ++i)
                right[i] += rl * x[i];
        return;
    }

    for (int i = 0; i < n; ++i)
        left[i] += ll * x[i] + lr * xRight[i];
    if (right != nullptr)
        for (int i = 0; i < n; ++i)
            right[i] += rl * x[i] + rr * xRight[i];
}

bool NotePanner::fixedGains (int c, bool dual, bool panSide, float g, ChannelGains& gains) noexcept
{
    // A channel whose position no longer moves (the glide has reached a fixed point, or lies
    // within 1e-7 of its target) gets its gains once per block; the result is the per-sample
    // formula's to within rounding of the gains.
    float pan = notePans[c];
    const float target = targets[c];
    if (motion[c] == undecided)
    {
        const float next = pan * g + target * (1.0f - g);
        motion[c] = (rampRemaining[c] == 0 && (next == pan || std::abs (pan - target) < 1.0e-7f || g == 0.0f)) ? settled : moving;
    }
    if (motion[c] == moving)
        return false;

    if (g == 0.0f)
        pan = target;
    notePans[c] = pan;

    const float cosP = std::cos (pan * kHalfPi), sinP = std::sin (pan * kHalfPi);
    const float gl = kSqrt2 * cosP, gr = kSqrt2 * sinP;
    if (! dual)
    {
        gains = { { gl, gr }, { 0.0f, 0.0f } };
        return true;
    }

    // mid = (x + xRight) / 2 and side = s (x - xRight) / 2, s the key's side scale.
    const float s = 3.0f * (float) c / 87.0f;
    if (panSide)
        // left += gl (mid + side), right += gr (mid - side)
        gains = { { 0.5f * gl * (1.0f + s), 0.5f * gr * (1.0f - s) }, { 0.5f * gl * (1.0f - s), 0.5f * gr * (1.0f + s) } };
    else
        // left += 1.4142 (cos mid + side), right += 1.4142 (sin mid - side): the side stays put
        gains = { { 0.5f * kSqrt2 * (cosP + s), 0.5f * kSqrt2 * (sinP - s) },
                  { 0.5f * kSqrt2 * (cosP - s), 0.5f * kSqrt2 * (sinP + s) } };
    return true;
}

void NotePanner::addChannel (int c, const float* x, const float* xRight, bool panSide, float g,
                             float* left, float* right, int n) noexcept
{
    const bool dual = xRight != nullptr;
    if (ChannelGains gains; fixedGains (c, dual, panSide, g, gains))
    {
        gains.apply (x, xRight, left, right, n);
        return;
    }

    float pan = notePans[c];
    const float target = targets[c];
    const float sideScale = 3.0f * (float) c / 87.0f;

    // A moving channel follows its pan sample by sample. The positions of a chunk come first
    // (the glide is a recurrence); their cosines and sines then come from polynomials the
    // compiler vectorises, within 2e-7 of the library functions.
    constexpr int kChunk = 64;
    float cosines[kChunk], sines[kChunk];
    for (int start = 0; start < n; start += kChunk)
    {
        const int m = std::min (kChunk, n - start);
        if (rampRemaining[c] > 0)
        {
            for (int i = 0; i < m; ++i)
            {
                if (rampRemaining[c] > 0)
                    pan = --rampRemaining[c] == 0 ? target : pan + rampStep[c];
                cosines[i] = pan;
            }
        }
        else
        {
            for (int i = 0; i < m; ++i)
            {
                pan = pan * g + target * (1.0f - g);
                cosines[i] = pan;
            }
        }
        for (int i = 0; i < m; ++i)
            quarterCosSin (cosines[i], cosines[i], sines[i]);

        const float* xs = x + start;
        float* l = left + start;
        float* r = right + start;
        if (! dual)
        {
            for (int i = 0; i < m; ++i)
            {
                l[i] += kSqrt2 * cosines[i] * xs[i];
                r[i] += kSqrt2 * sines[i] * xs[i];
            }
            continue;
        }

        const float* xr = xRight + start;
        for (int i = 0; i < m; ++i)
        {
            const float mid = 0.5f * (xs[i] + xr[i]);
            const float side = sideScale * 0.5f * (xs[i] - xr[i]);
            if (panSide)
            {
                l[i] += kSqrt2 * cosines[i] * (mid + side);
                r[i] += kSqrt2 * sines[i] * (mid - side);
            }
            else
            {
                l[i] += kSqrt2 * (cosines[i] * mid + side);
                r[i] += kSqrt2 * (sines[i] * mid - side);
            }
        }
    }
    notePans[c] = pan;
}

} // namespace varelle
