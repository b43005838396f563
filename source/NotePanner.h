#pragma once

#include "SeparationFrame.h"
#include "StageSpec.h"
#include "VarelleParameters.h"

namespace varelle
{

/** Places every key channel in the stereo field by its pitch.

    Static mode maps each key to a fixed position: keys at or below the low split note stay
    centred, keys rise from hard left just above it to the centre at the split note, on to hard
    right at the high note, and fall back towards the centre above it. Dynamic mode spreads the
    keys that are sounding around their mean pitch. Hardness pushes positions to left, centre or
    right; spread scales them towards the centre. Positions glide per sample in Dynamic mode.

    Pan positions run from 0 (left) to 1 (right); the pan law is left = 1.4142 cos(p pi / 2),
    right = 1.4142 sin(p pi / 2), so a centred key keeps unity gain on both sides.

    In Static mode a key's position changes only when the settings do (a host automating the
    hardness, spread or split notes): it then moves to its new place in a 10 ms straight line
    instead of jumping. */
class NotePanner
{
public:
    static constexpr float kSqrt2 = 1.4142f;

    struct Settings
    {
        // Start values: the parameters' defaults.
        int mode = params::defaultIntOf (params::Param::panMode);   // 0 "Dynamic", 1 "Static"
        float hardness = params::defaultOf (params::Param::panHardness);
        float glide = params::defaultOf (params::Param::panGlide);
        float spread = params::defaultOf (params::Param::panSpread);
        int lowNote = params::defaultIntOf (params::Param::panLowNote), centerNote = params::defaultIntOf (params::Param::panCenterNote),
            highNote = params::defaultIntOf (params::Param::panHighNote);
    };

    /** Length of the Static mode's moves for the rate; the positions stay. */
    void prepare (const StageSpec& spec) noexcept;

    void reset() noexcept;

    /** The block's target positions (stage before the channel summation). */
    void computeTargets (const Settings& settings, const SeparationFrame& frame) noexcept;

    /** Per-sample glide coefficient for the settings. */
    static float glideCoefficient (const Settings& settings) noexcept;

    /** Adds channel c, panned, into left / right. mono: the channel signal x (right input
        null). dual: the channel's left and right signals, with the side part scaled by the
        key's height (none for the lowest key, three times for the highest) and panned with the
        mid when panSide is set. Advances the channel's glide. */
    void addChannel (int c, const float* x, const float* xRight, bool panSide, float glide,
                     float* left, float* right, int numSamples) noexcept;

    /** How a channel's signals enter the output when its position stays put for a block:
        left += fromLeft[0] x + fromRight[0] xRight, right += fromLeft[1] x + fromRight[1] xRight
        (xRight and fromRight only in the dual form). Gains of channels that carry the same
        signals add up, so such channels can be mixed in one pass. */
    struct ChannelGains
    {
        float fromLeft[2] {}, fromRight[2] {};

        void add (const ChannelGains& o) noexcept
        {
            for (int i = 0; i < 2; ++i)
            {
                fromLeft[i] += o.fromLeft[i];
                fromRight[i] += o.fromRight[i];
            }
        }

        /** Mixes x (and xRight, when not null) into left and right (right may be null). */
        void apply (const float* x, const float* xRight, float* left, float* right, int numSamples) const noexcept;
    };

    /** The block's gains of channel c when its position does not move in this block (the
        glide has settled, or there is none); false when it moves, and addChannel must follow
        it sample by sample. Like addChannel, settles the channel's stored position.

        Whether a channel moves is decided at its first call after computeTargets (or reset)
        and holds until the next: a block handed over in several parts then takes the same path
        in every part, and gives the same samples as in one part. */
    bool fixedGains (int c, bool dual, bool panSide, float glide, ChannelGains& gains) noexcept;

    /** The shaping of a raw position p in -0.5 .. 0.5 by hardness and spread. */
    static float shape (float p, float hardness, float spread) noexcept;

    /** Static position of key i for the split notes (before shaping). */
    static float staticRawPosition (int key, int lowNote, int centerNote, int highNote) noexcept;

    float notePans[kNumKeys];
    float noteActivity[kNumKeys] {};
    bool notePansInitialised = false;
    float targets[kNumKeys];

    NotePanner() noexcept { reset(); }

private:
    // Static mode: keys on their way to a new position move by rampStep per sample for
    // rampRemaining more samples (the last step lands on the target itself).
    float rampStep[kNumKeys] {};
    int rampRemaining[kNumKeys] {};
    int rampLength = 441;

    // Whether each channel moves in the current block (see fixedGains).
    enum Motion : signed char { undecided = -1, settled = 0, moving = 1 };
    Motion motion[kNumKeys];
    void forgetMotion() noexcept;
};

} // namespace varelle
