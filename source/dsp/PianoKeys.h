#pragma once

namespace varelle
{

/** The piano keys that every per-note array and every separated channel is indexed by: key 0
    is A0 (MIDI note 21), key 87 is C8 (MIDI note 108). */
inline constexpr int kNumKeys = 88;
inline constexpr int kLowestKeyNote = 21;                              // MIDI note of key 0
inline constexpr int kHighestKeyNote = kLowestKeyNote + kNumKeys - 1;  // MIDI note of key 87

/** The separator's channels: the keys and channel 88, which is its own but never carries
    signal. They all have mute and solo flags and are routed. */
inline constexpr int kNumSeparatorChannels = kNumKeys + 1;

/** MIDI note of a key index, and the key index of a MIDI note (outside 0 .. 87 for notes
    off the keyboard). */
constexpr int noteOfKey (int key) noexcept { return key + kLowestKeyNote; }
constexpr int keyOfNote (int midiNote) noexcept { return midiNote - kLowestKeyNote; }

/** The analysis hop: frames of frameSize samples start a quarter frame apart, so that four
    periodic-Hann windows overlap to a constant. */
constexpr int hopOf (int frameSize) noexcept { return frameSize / 4; }

/** The network decides the notes of the centre frame of its window, this many hops behind the
    newest frame. While it may run, the analysis works on frames that old and everything aligned
    with it (latency, dry and side signals, reports) waits as long. */
inline constexpr int kLookaheadHops = 5;

/** The look-ahead in samples at a frame size. */
constexpr int lookaheadSamples (int frameSize) noexcept { return kLookaheadHops * hopOf (frameSize); }

} // namespace varelle
