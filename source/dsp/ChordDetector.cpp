/*
 * Names a chord from one frame's active notes. detect folds the notes into a 12-bit pitch-class
 * set and tries each sounding pitch class as the root, rotating the set so that root lands on bit
 * 0. It scores every template in s_templates against the rotated set and keeps the highest score,
 * so ties go to the earlier root and then the earlier template. The key atomics are read once per
 * call and scale each score by whether the root lies in the key's scale. The static helpers map a
 * chord type to its weight, its template and its name.
 */
#include "ChordDetector.h"

#include <algorithm>
#include <initializer_list>

namespace varelle
{

namespace
{
// Builds a 12-bit mask with bit s set for each semitone step s, so { 0, 4, 7 } gives bits 0, 4 and
// 7.
constexpr uint16_t intervals (std::initializer_list<int> steps)
{
    uint16_t mask = 0;
    for (int s : steps)
        mask = (uint16_t) (mask | (1u << s));
    return mask;
}

// Counts set bits among the low 12 only, so any higher bits are ignored.
int popcount12 (uint16_t v) noexcept
{
    int n = 0;
    for (int i = 0; i < 12; ++i)
        n += (v >> i) & 1;
    return n;
}

// Indexed by chord type minus one, so the first entry weighs type 1; typeWeight keeps the index in
// range.
constexpr float kTypeWeights[17] = { 1.0f, 1.0f, 0.95f, 0.95f, 0.95f, 0.7f, 0.6f, 0.6f, 0.85f,
                                     0.85f, 1.0f, 0.8f, 0.6f, 0.7f, 0.8f, 0.8f, 0.8f };
} // namespace

// Search order: the rarer, more specific shapes come first so that among equal scores the
// earlier template keeps its place.
const ChordDetector::Template ChordDetector::s_templates[kNumTemplates] = {
    { 8, intervals ({ 0, 4, 8 }), 3 },           // augmented
    { 7, intervals ({ 0, 3, 6 }), 3 },           // diminished
    { 9, intervals ({ 0, 2, 7 }), 3 },           // suspended second
    { 10, intervals ({ 0, 5, 7 }), 3 },          // suspended fourth
    { 1, intervals ({ 0, 4, 7 }), 3 },           // major
    { 2, intervals ({ 0, 3, 7 }), 3 },           // minor
    { 11, intervals ({ 0, 7 }), 2 },             // power chord
    { 13, intervals ({ 0, 3, 6, 9 }), 4 },       // diminished seventh
    { 14, intervals ({ 0, 3, 6, 10 }), 4 },      // half-diminished seventh
    { 6, intervals ({ 0, 3, 7, 11 }), 4 },       // minor-major seventh
    { 5, intervals ({ 0, 3, 7, 10 }), 4 },       // minor seventh
    { 3, intervals ({ 0, 4, 7, 10 }), 4 },       // dominant seventh
    { 4, intervals ({ 0, 4, 7, 11 }), 4 },       // major seventh
    { 15, intervals ({ 0, 2, 4, 7, 10 }), 5 },   // dominant ninth
    { 16, intervals ({ 0, 2, 3, 7, 10 }), 5 },   // minor ninth
    { 17, intervals ({ 0, 2, 4, 7, 11 }), 5 },   // major ninth
    { 12, intervals ({ 0, 2, 4, 7 }), 4 },       // added ninth
};

float ChordDetector::typeWeight (int type) noexcept
{
    return type >= 1 && type <= 17 ? kTypeWeights[type - 1] : 0.5f;
}

// Linear search over the 17 templates; it returns the first entry with that type, or nullptr when
// none has it (type 0 included).
const ChordDetector::Template* ChordDetector::templateForType (int type) noexcept
{
    for (const auto& t : s_templates)
        if (t.type == type)
            return &t;
    return nullptr;
}

const char* ChordDetector::typeName (int type) noexcept
{
    static const char* const names[18] = { "",     "maj",  "min",  "7",    "maj7", "min7",
                                           "minMaj7", "dim", "aug", "sus2", "sus4", "5",
                                           "add9", "dim7", "m7b5", "9",    "min9", "maj9" };
    // Index 0 and any id outside 0 .. 17 both give the empty string.
    return type >= 0 && type <= 17 ? names[type] : "";
}

ChordResult ChordDetector::detect (const SeparationFrame& frame) const noexcept
{
    ChordResult result;

    // present has bit p set when some active note has pitch class p; lowestMidi later gives the
    // bass.
    uint16_t present = 0;
    int lowestMidi = -1;
    for (const auto& slot : frame.notes)
    {
        if (! slot.active || slot.midiNote < 0)
            continue;
        present = (uint16_t) (present | (1u << (slot.midiNote % 12)));
        if (lowestMidi < 0 || slot.midiNote < lowestMidi)
            lowestMidi = slot.midiNote;
    }

    // With fewer than two active notes there is no chord, and the result keeps all its defaults,
    // with no pitch classes and no bass.
    if (present == 0 || frame.activeCount < 2)
        return result;

    result.presentPitchClasses = present;
    result.bass = lowestMidi % 12;

    const int distinct = popcount12 (present);
    // Notes an octave apart share a pitch class, so two active notes can still give one distinct
    // class; the present classes and the bass are then reported without a chord.
    if (distinct < 2)
        return result;

    const int root = keyRoot.load (std::memory_order_relaxed);
    const float strength = std::clamp (keyStrength.load (std::memory_order_relaxed), 0.0f, 1.0f);
    const bool keyed = root >= 0 && root <= 11 && strength > 0.0f;
    const uint16_t scale = keyed ? scaleMaskForKey (root, keyQuality.load (std::memory_order_relaxed)) : 0x0FFF;
    // Linear in strength: strength 1 gives 1.15 and 0.75, 0.5 gives 1.075 and 0.875, and 0 leaves
    // both at 1. Without a key, scale has all 12 bits set and no factor is applied.
    const float inScale = 1.0f + (1.15f - 1.0f) * strength, outOfScale = 1.0f + (0.75f - 1.0f) * strength;

    float bestScore = 0.0f;
    int bestRoot = -1, bestType = 0;

    for (int r = 0; r < 12; ++r)
    {
        if (((present >> r) & 1u) == 0)
            continue;

        // Rotates the set down by r within 12 bits so the candidate root sits at bit 0: for C-E-G
        // (bits 0, 4, 7) and r = 4, E moves to 0, G to 3 and C to 8.
        const uint16_t rotated = (uint16_t) (((present >> r) | (present << (12 - r))) & 0x0FFF);

        for (const auto& t : s_templates)
        {
            const int matched = popcount12 ((uint16_t) (rotated & t.intervals));
            if (matched < t.minimumNotes)
                continue;

            // For C-E-G at root C, major matches 3 of 3: (0.3 + 0.5 + 0.15 - 0) * 1.0 = 0.95. The
            // power chord matches 2 of 2: (0.3 + 0.33 + 0.1 - 0.1) * 0.7 ≈ 0.44. Major wins, and
            // each sounding class outside a template costs 0.1.
            float score = (0.3f * (float) matched / (float) t.minimumNotes
                           + 0.5f * (float) matched / (float) distinct
                           + 0.05f * (float) t.minimumNotes
                           - 0.1f * (float) (distinct - matched))
                          * typeWeight (t.type);

            if (keyed)
                score *= ((scale >> r) & 1u) != 0 ? inScale : outOfScale;

            // The comparison is strict, so a later root or template must beat the best so far, not
            // merely equal it, and a score must exceed zero to count at all.
            if (score > bestScore)
            {
                bestScore = score;
                bestRoot = r;
                bestType = t.type;
            }
        }
    }

    // Either no template reached its minimum notes at any root, or every score was zero or below.
    if (bestType == 0 || bestRoot < 0)
        return result;

    result.root = bestRoot;
    result.type = bestType;
    result.score = bestScore;
    // Rotates the template back up by the root: minor at root 9 gives pitch classes 9, 0 and 4.
    if (const auto* t = templateForType (bestType))
        for (int i = 0; i < 12; ++i)
            if ((t->intervals >> i) & 1u)
                result.chordPitchClasses = (uint16_t) (result.chordPitchClasses | (1u << ((bestRoot + i) % 12)));
    return result;
}

} // namespace varelle
