/*
 * Generates up to four harmony voices, either by pitch-shifting a mono source in the time domain
 * or by mixing spectral channels the caller supplies. Once per block, startBlock copies the atomic
 * settings into block and follows the lowest active note with a three-call debounce. It turns each
 * voice's interval code into semitones from the key's scale, else the held chord's scale, else
 * octaves, and sets filters and glide targets. renderSamples then runs each active voice through
 * its shifter, low-pass and optional doubler copies, and clears every line when SignalGuard
 * reports the bus broken. startBlock must run before renderSamples.
 */
#include "HarmonyEngine.h"

#include "SignalGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varelle
{

namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr float kHalfPi = 1.57079632679489662f;
}

const int HarmonyEngine::s_majorScale[7] = { 0, 2, 4, 5, 7, 9, 11 };
const int HarmonyEngine::s_minorScale[7] = { 0, 2, 3, 5, 7, 8, 10 };
const int HarmonyEngine::s_mixolydianScale[7] = { 0, 2, 4, 5, 7, 9, 10 };

const int* HarmonyEngine::scaleForChordType (int type) noexcept
{
    // The listed chord types map to the minor or mixolydian table; every other value, including 0
    // and values out of range, gets major.
    switch (type)
    {
        case 2: case 5: case 6: case 7: case 13: case 14: case 16: return s_minorScale;
        case 3: case 15: return s_mixolydianScale;
        default: return s_majorScale;
    }
}

int HarmonyEngine::findScaleDegree (int pitchClass, int root, const int* scale) noexcept
{
    // The double modulo keeps rel in 0 .. 11 for negative differences: pitch class 2 over root 7
    // gives (-5 % 12 + 12) % 12 = 7.
    const int rel = ((pitchClass - root) % 12 + 12) % 12;
    for (int k = 0; k < 7; ++k)
        if (scale[k] == rel)
            return k;

    // For a pitch class outside the scale, this picks the smallest circular distance, and the
    // strict < keeps the lower degree. For example, rel 6 in major is 1 away from degree 3 (5) and
    // degree 4 (7), so degree 3 wins.
    int best = 0, bestDistance = 99;
    for (int k = 0; k < 7; ++k)
    {
        int d = std::abs (scale[k] - rel);
        if (d >= 7)
            d = 12 - d;
        if (d < bestDistance)
        {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

int HarmonyEngine::diatonicInterval (int pitchClass, int root, const int* scale, int steps) noexcept
{
    const int degree = findScaleDegree (pitchClass, root, scale);
    const int t = degree + steps;
    // floor keeps downward steps in the right octave: in major, degree 0 with steps -2 gives t -2,
    // octaves -1 and wrapped 5, so 9 - 0 - 12 = -3 semitones. Upward, E in C major two steps up
    // gives 7 - 4 = 3.
    const int octaves = (int) std::floor ((double) t / 7.0);
    const int wrapped = t - 7 * octaves;
    return scale[wrapped] - scale[degree] + 12 * octaves;
}

int HarmonyEngine::stepsForCode (int code) noexcept
{
    switch (code)
    {
        // Codes 6, 7 and 8 move 1, 2 and 4 steps down; 0 and unknown codes move none.
        case 1: case 2: case 3: case 4: case 5: return code;
        case 6: return -1;
        case 7: return -2;
        case 8: return -4;
        default: return 0;
    }
}

int HarmonyEngine::fallbackSemitones (int code) noexcept
{
    // With no key or usable chord, any upward code becomes +12 and any downward code -12.
    if (code >= 1 && code <= 5)
        return 12;
    if (code >= 6 && code <= 8)
        return -12;
    return 0;
}

//==============================================================================
void HarmonyEngine::PitchShifter::reset() noexcept
{
    buffer.fill (0.0f);
    write = 0;
    phase = 0.0f;
}

float HarmonyEngine::PitchShifter::read (float p) const noexcept
{
    // Catmull-Rom between p0 and p1 at fraction t, with one neighbour on each side. Indices wrap
    // modulo kSize, so a read that straddles the buffer end uses the samples at its start.
    const int i = (int) p;
    const float t = p - std::floor (p);
    const float pm1 = buffer[(size_t) ((i - 1 + kSize) % kSize)];
    const float p0 = buffer[(size_t) (i % kSize)];
    const float p1 = buffer[(size_t) ((i + 1) % kSize)];
    const float p2 = buffer[(size_t) ((i + 2) % kSize)];
    const float c0 = p0;
    const float c1 = 0.5f * (p1 - pm1);
    const float c2 = pm1 - 2.5f * p0 + 2.0f * p1 - 0.5f * p2;
    const float c3 = 0.5f * (p2 - pm1) + 1.5f * (p0 - p1);
    return ((c3 * t + c2) * t + c1) * t + c0;
}

float HarmonyEngine::PitchShifter::process (float input, float ratio) noexcept
{
    const float size = (float) kSize;
    buffer[(size_t) write] = input;

    // The write head moves 1 per sample and the read head moves ratio, so the taps replay the
    // buffer ratio times as fast; ratio 2 sounds an octave up, and ratio 1 leaves the pitch
    // unchanged.
    phase += ratio;
    while (phase >= size)
        phase -= size;
    while (phase < 0.0f)
        phase += size;
    // The second tap trails by half the buffer, so it is at full weight when the first is faded
    // out at the write head.
    float phase2 = phase + 0.5f * size;
    if (phase2 >= size)
        phase2 -= size;

    const float tapA = read (phase);
    const float tapB = read (phase2);

    // Each tap fades out as the read head nears the write head; the two weights sum to 1.
    float dA = (float) write - phase;
    if (dA < 0.0f)
        dA += size;
    float dB = (float) write - phase2;
    if (dB < 0.0f)
        dB += size;
    // Each tap's distance behind the write head lies in [0, kSize). Its weight sin² falls to 0 at
    // distance 0 and peaks half a buffer away. Because the taps are kSize/2 apart, sB equals the
    // cosine of A's angle.
    const float sA = std::sin (kPi * dA / size), sB = std::sin (kPi * dB / size);
    const float out = tapA * sA * sA + tapB * sB * sB;

    write = (write + 1) % kSize;
    return out;
}

//==============================================================================
float HarmonyEngine::DelayLine::process (float input, int delay) noexcept
{
    samples[(size_t) write] = input;
    // The input is written before the read, so delay 0 returns the input itself and kSize - 1 is
    // the longest delay the line holds.
    const float out = samples[(size_t) ((write - delay + kSize) % kSize)];
    write = (write + 1) % kSize;
    return out;
}

void HarmonyEngine::DelayLine::clear() noexcept
{
    samples.fill (0.0f);
    write = 0;
}

//==============================================================================
void HarmonyEngine::prepare (const StageSpec& spec) noexcept
{
    // A non-positive rate falls back to 44100, which keeps the delay and filter calculations
    // finite.
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    reset();
    // Voice 0 gets code 2, voice 1 code 4, voice 2 code 0 with one octave up, and voice 3 code 7.
    // Code 0 alone would leave voice 2 inactive.
    const int codes[4] = { 2, 4, 0, 7 };
    for (int v = 0; v < 4; ++v)
    {
        harmonyVoices[(size_t) v].intervalCode = codes[v];
        harmonyVoices[(size_t) v].octaveShift = v == 2 ? 1 : 0;
    }
}

void HarmonyEngine::reset() noexcept
{
    clearLines();
    // Ratio 1 is unison, the neutral start for each of the twelve smoothers (4 voices and 2 × 4
    // doubler copies).
    smoothers.fill (1.0f);

    initialised = false;
    trackedNote = candidateNote = -1;
    trackedFrequency = candidateFrequency = 0.0f;
    candidateCount = 0;
    changed = false;
}

void HarmonyEngine::clearLines() noexcept
{
    for (auto& s : shifters)
        s.reset();
    for (auto& f : filters)
        f.state.reset();
    for (auto& voice : doubler)
        for (auto& copy : voice)
        {
            copy.shifter.reset();
            copy.filter.state.reset();
            copy.line.clear();
        }
    for (auto& voice : spectralDoubler)
        for (auto& line : voice)
            line.clear();
}

void HarmonyEngine::updateTracker (const SeparationFrame& frame) noexcept
{
    // Picks the lowest active note whose frequency is at least 20 Hz.
    int lowest = -1;
    float frequency = 0.0f;
    for (int key = 0; key < kNumKeys; ++key)
    {
        const auto& slot = frame.notes[key];
        if (frame.isActive (key) && slot.active && slot.midiNote >= 0 && slot.frequency >= 20.0f
            && (lowest < 0 || slot.midiNote < lowest))
        {
            lowest = slot.midiNote;
            frequency = slot.frequency;
        }
    }
    // A frame without such a note leaves the tracked note and the candidate unchanged, so the
    // voices keep their pitch through gaps.
    if (lowest < 0)
        return;

    // Debounce: a new lowest note becomes the candidate with count 1 and takes over on its third
    // sighting. For example, while 55 is tracked, calls seeing 60, 60, 60 switch on the third.
    // Seeing the tracked note drops the candidate.
    if (lowest == trackedNote)
    {
        trackedFrequency = frequency;
        candidateNote = -1;
        candidateCount = 0;
    }
    else if (lowest != candidateNote)
    {
        candidateNote = lowest;
        candidateFrequency = frequency;
        candidateCount = 1;
    }
    else if (++candidateCount >= 3)
    {
        trackedNote = lowest;
        trackedFrequency = frequency;
        candidateNote = -1;
        candidateCount = 0;
        // changed makes the next startBlock snap the smoothers instead of gliding.
        changed = true;
    }
}

int HarmonyEngine::semitonesFor (int code) const noexcept
{
    if (code == 0)
        return 0;
    const int steps = stepsForCode (code);
    // The key wins over the chord. The chord's scale applies only when the tracked pitch class is
    // among the chord's present pitch classes; otherwise octaves are used.
    const int pc = ((trackedNote % 12) + 12) % 12;
    const int root = keyRoot.load (std::memory_order_relaxed);
    if (root >= 0 && root <= 11)
        return diatonicInterval (pc, root, keyQuality.load (std::memory_order_relaxed) == 1 ? s_minorScale : s_majorScale, steps);
    if (chordOfBlock.type != 0 && chordOfBlock.root >= 0 && ((chordOfBlock.presentPitchClasses >> pc) & 1u) != 0)
        return diatonicInterval (pc, chordOfBlock.root, scaleForChordType (chordOfBlock.type), steps);
    return fallbackSemitones (code);
}

// With smoother 1.0 and target 1.5, the gap 0.5 exceeds 0.045, so it snaps. Target 1.02 is within
// 0.0306 and is left for renderSamples to approach.
void HarmonyEngine::glide (float& smoother, float target, bool snap) noexcept
{
    // A new note or a large change jumps; small ones (within 3 %) glide per sample.
    if (snap || std::abs (target - smoother) > 0.03f * target)
        smoother = target;
}

void HarmonyEngine::render (const float* source, const float* const* spectralChannels, int n,
                            const SeparationFrame& frame, const ChordResult& chord, float* left, float* right) noexcept
{
    startBlock (frame, chord);
    renderSamples (source, spectralChannels, n, left, right);
}

void HarmonyEngine::startBlock (const SeparationFrame& frame, const ChordResult& chord) noexcept
{
    const auto relaxed = std::memory_order_relaxed;
    const float master = harmonyLevel.load (relaxed);
    block.enabled = harmonyEnabled.load (relaxed);
    block.solo = harmonySolo.load (relaxed);
    // Below 0.001 master level no voice is active, and renderSamples only zeroes the bus.
    block.sounding = block.enabled && master >= 0.001f;
    for (auto& v : block.voices)
        v.active = false;
    if (! block.sounding)
        return;

    block.doubled = doublerEnabled.load (relaxed);
    // 15 ms at 44.1 kHz gives 661 samples; the clamp keeps the delay within the line's length.
    block.delay = std::min ((int) (doublerDelayMs.load (relaxed) * 0.001 * sampleRate), DelayLine::kSize - 1);
    const float cents = doublerDetuneCents.load (relaxed);
    // 10 cents gives down ≈ 0.9942 and up ≈ 1.0058.
    block.down = std::pow (2.0f, -cents / 1200.0f);
    block.up = std::pow (2.0f, cents / 1200.0f);
    const float width = doublerWidth.load (relaxed);
    // Width 0 puts both copies at the centre; width 1 puts copy A hard left and B hard right;
    // width 0.8 gives 0.1 and 0.9 of half pi.
    const float angleA = (0.5f - 0.5f * width) * kHalfPi, angleB = (0.5f + 0.5f * width) * kHalfPi;
    block.cosA = std::cos (angleA);
    block.sinA = std::sin (angleA);
    block.cosB = std::cos (angleB);
    block.sinB = std::sin (angleB);
    block.spectral = spectralHarmony.load (relaxed);

    // Pan 0 .. 1 becomes a constant-power cos/sin pair scaled by the gain. A voice counts only if
    // enabled, at least 0.001 in gain and not code 0 with octave 0; the gains are written even
    // when it doesn't count.
    auto voiceGains = [this, master, relaxed] (int v, VoiceBlock& out)
    {
        const auto& voice = harmonyVoices[(size_t) v];
        out.gain = voice.level.load (relaxed) * master;
        const float pan = voice.pan.load (relaxed) * kHalfPi;
        out.gl = std::cos (pan) * out.gain;
        out.gr = std::sin (pan) * out.gain;
        return voice.enabled.load (relaxed) && out.gain >= 0.001f
            && ! (voice.intervalCode.load (relaxed) == 0 && voice.octaveShift.load (relaxed) == 0);
    };

    // The spectral path skips the tracker, chord and filters and returns before changed is
    // cleared.
    if (block.spectral)
    {
        // The voices carry whatever the analysis wrote into channels 89 .. 100.
        for (int v = 0; v < 4; ++v)
            block.voices[(size_t) v].active = voiceGains (v, block.voices[(size_t) v]);
        return;
    }

    // Stored for semitonesFor, which reads it later in this same call.
    chordOfBlock = chord;
    updateTracker (frame);

    if (trackedNote >= 0)
    {
        for (int v = 0; v < 4; ++v)
        {
            auto& out = block.voices[(size_t) v];
            if (! voiceGains (v, out))
                continue;
            out.active = true;

            const auto& voice = harmonyVoices[(size_t) v];
            // Code 2 on a tracked E in C major gives 3 semitones. With octaveShift 1 the total is
            // 15, and the ratio is 2^(15/12) ≈ 2.38.
            const int total = semitonesFor (voice.intervalCode.load (relaxed)) + 12 * voice.octaveShift.load (relaxed);
            out.ratio = std::pow (2.0f, (float) total / 12.0f);
            // The cutoff is 12 × the shifted fundamental, clamped to 2 .. 10 kHz, then to 0.45 of
            // the rate, with a floor of 200 Hz. For example, 110 Hz at ratio 1.5 gives 1980, which
            // is raised to 2000.
            const double cutoff = std::max (200.0, std::min (0.45 * sampleRate, std::max (2000.0, std::min (10000.0, 12.0 * trackedFrequency * out.ratio))));
            filters[(size_t) v].c = BiquadDesign::lowPass (cutoff, sampleRate);
            glide (smoothers[(size_t) v], out.ratio, changed);

            if (block.doubled)
            {
                auto& copies = doubler[(size_t) v];
                // Both copies reuse the voice's coefficients; their smoothers at 4 + v and 8 + v
                // glide to the detuned ratios.
                copies[0].filter.c = copies[1].filter.c = filters[(size_t) v].c;
                glide (smoothers[(size_t) (4 + v)], out.ratio * block.down, changed);
                glide (smoothers[(size_t) (8 + v)], out.ratio * block.up, changed);
            }
        }
    }

    // Cleared here, so only the first block after a note switch snaps.
    changed = false;
    initialised = true;
}

void HarmonyEngine::renderSamples (const float* source, const float* const* spectralChannels, int n,
                                   float* left, float* right) noexcept
{
    // The bus is zeroed first, so a silent or inactive block leaves silence rather than stale
    // samples.
    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);
    if (! block.sounding)
        return;

    const int delay = block.delay;
    const float cosA = block.cosA, sinA = block.sinA, cosB = block.cosB, sinB = block.sinB;

    for (int v = 0; v < 4; ++v)
    {
        const auto& voice = block.voices[(size_t) v];
        if (! voice.active)
            continue;
        const float gain = voice.gain, gl = voice.gl, gr = voice.gr;

        if (block.spectral)
        {
            // Voice v reads channel 3v, plus 3v + 1 and 3v + 2 when doubled, so up to 12 channel
            // pointers are read.
            const float* main = spectralChannels[3 * v];
            for (int i = 0; i < n; ++i)
            {
                left[i] += gl * main[i];
                right[i] += gr * main[i];
            }
            if (block.doubled)
            {
                const float* a = spectralChannels[3 * v + 1];
                const float* b = spectralChannels[3 * v + 2];
                auto& lines = spectralDoubler[(size_t) v];
                for (int i = 0; i < n; ++i)
                {
                    const float copyA = lines[0].process (a[i], delay);
                    const float copyB = lines[1].process (b[i], delay);
                    // Each copy gets half the voice gain and its own constant-power pan pair.
                    left[i] += 0.5f * gain * (cosA * copyA + cosB * copyB);
                    right[i] += 0.5f * gain * (sinA * copyA + sinB * copyB);
                }
            }
            continue;
        }

        const float ratio = voice.ratio;
        float& smooth = smoothers[(size_t) v];
        auto& shifter = shifters[(size_t) v];
        auto& filter = filters[(size_t) v];
        for (int i = 0; i < n; ++i)
        {
            // One-pole glide: each sample closes 0.05 % of the gap, so the gap halves in about
            // 1386 samples.
            smooth = 0.9995f * smooth + 0.0005f * ratio;
            const float y = filter.process (shifter.process (source[i], smooth));
            left[i] += gl * y;
            right[i] += gr * y;
        }

        if (block.doubled)
        {
            auto& copies = doubler[(size_t) v];
            float& smoothA = smoothers[(size_t) (4 + v)];
            float& smoothB = smoothers[(size_t) (8 + v)];
            const float down = block.down, up = block.up;
            for (int i = 0; i < n; ++i)
            {
                smoothA = 0.9995f * smoothA + 0.0005f * ratio * down;
                smoothB = 0.9995f * smoothB + 0.0005f * ratio * up;
                const float a = copies[0].line.process (copies[0].filter.process (copies[0].shifter.process (source[i], smoothA)), delay);
                const float b = copies[1].line.process (copies[1].filter.process (copies[1].shifter.process (source[i], smoothB)), delay);
                left[i] += 0.5f * gain * (cosA * a + cosB * b);
                right[i] += 0.5f * gain * (sinA * a + sinB * b);
            }
        }
    }

    // Voices whose shifters, filters or doubler lines left the sane range start afresh; the
    // piece's broken output is dropped.
    if (SignalGuard::isBroken (left, n) || SignalGuard::isBroken (right, n))
    {
        // Only the lines, filters and shifters restart; the smoothers and the note tracker keep
        // their state.
        clearLines();
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
    }
}

} // namespace varelle
