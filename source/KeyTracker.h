#pragma once

#include "SeparationFrame.h"

#include <cstdint>

namespace varelle
{

/** Estimates the key of the music from a decaying histogram of the pitch classes heard (before
    any key weighting), scored against the Krumhansl-Kessler major and minor profiles and against
    each key's scale. A new key must win five evaluations in a row and then score clearly above
    the held one; the held key's confidence is its current lead over every key of another scale.
    Once per block. */
class KeyTracker
{
public:
    void reset() noexcept;

    /** One block while automatic key detection is on. */
    void update (const SeparationFrame& frame) noexcept;

    /** The key the tracker currently holds (root -1 for none). */
    int trackedRoot() const noexcept { return trackedKeyRoot; }
    int trackedQuality() const noexcept { return trackedKeyQuality; }
    float confidence() const noexcept { return keyConfidence; }

    /** How far the tracked key may pull note detection, 0 .. 1: a share of its confidence; 0
        without a key (none found yet, or dropped). */
    float biasStrength() const noexcept;

    /** Correlation of a histogram with a key's profile (used by the tests as well). */
    static double correlate (const float* histogram, int root, int quality) noexcept;

    /** The share of a histogram's mass outside a key's scale. */
    static double outOfScaleShare (const float* histogram, int root, int quality) noexcept;

    /** A key's score: the profile correlation, less kOutOfScaleWeight times the share of the
        notes heard outside its scale. */
    static double keyScore (const float* histogram, int root, int quality) noexcept;

    /** Weight of the out-of-scale share in a key's score: 1 % of the notes outside a scale
        costs 0.32 of correlation, so a key whose scale lacks notes that are played loses to
        one that has them, and the profiles decide between keys that fit alike. */
    static constexpr double kOutOfScaleWeight = 32.0;
    /** How much more than the held key a stable new result must score to replace it. */
    static constexpr double kSwitchMargin = 0.3;
    /** Evaluations in a row in which another scale matches or beats the held key before it
        is dropped. */
    static constexpr int kDropEvaluations = 20;
    /** The share of its confidence with which a guessed key pulls (a key set by hand: 1). */
    static constexpr float kGuessedKeyStrength = 0.25f;

    float keyHistogram[12] {};
    float keyDecay = 0.998f;
    int trackedKeyRoot = -1, trackedKeyQuality = 0;
    float keyConfidence = 0.0f;
    float keyConfidenceThreshold = 0.4f;
    int64_t keyBlockCounter = 0;
    int keyMinBlocks = 40;
    int keyEvalInterval = 10;
    int keyCandidateRoot = -1, keyCandidateQuality = 0, keyCandidateCount = 0;
    int keyBeatenCount = 0;   // evaluations in a row in which another scale matched the key

private:
    void evaluate() noexcept;
};

} // namespace varelle
