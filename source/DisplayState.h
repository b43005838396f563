#pragma once

#include "ChordDetector.h"
#include "PianoKeys.h"
#include "VarelleParameters.h"

#include <array>
#include <atomic>
#include <cstdint>

class VarelleProcessor;

/** What the window shows of the audio thread's work, handed over from the audio thread to the
    message thread without a lock.

    The audio thread fills one Frame at the end of every processed block (publish): the notes of
    the latest analysis frame, the key, the held chord, the balance meter, and the split notes,
    zone ranges and solo flags that block used. The window reads the newest complete Frame
    (latest).

    Scheme: a triple buffer. Three frames; the writer owns one (back), the reader owns one
    (front), the third (middle) is exchanged through one atomic index that also carries a
    "fresh" flag. publish fills the back frame and swaps it with the middle one; latest swaps
    the front frame with the middle one when it is fresh. Neither side ever waits, retries or
    allocates, and no frame is read while it is written.

    One writer (the thread that processes audio) and one reading thread (the message thread);
    several readers on that one thread share the front frame, which stays unchanged until the
    next call of latest. */
class DisplayState
{
public:
    static constexpr int kNumZones = varelle::params::kNumZones;

    struct Note
    {
        int32_t midiNote = -1;
        float confidence = 0.0f;
        bool active = false;
    };

    struct Frame
    {
        std::array<Note, varelle::kNumKeys> notes {};
        int activeCount = 0;

        int keyRoot = -1;      // 0 .. 11, or -1 while there is no key
        int keyQuality = 0;    // 0 major, 1 minor
        varelle::ChordResult chord;
        float balance = 0.0f;  // the output's balance meter, -1 left .. +1 right

        // What the block used: the split notes, the octave offset, the zone ranges and the solos.
        int panLowNote = 52, panCenterNote = 62, panHighNote = 76, midiOffset = 0;
        std::array<int, kNumZones> zoneLow { 40, 53, 60 }, zoneHigh { 52, 59, 84 };
        std::array<bool, varelle::kNumSeparatorChannels> noteSoloed {};
        std::array<bool, kNumZones> zoneSoloed {};

        uint64_t sequence = 0;   // blocks published before this one; 0 for the initial frame
    };

    DisplayState() = default;
    DisplayState (const DisplayState&) = delete;
    DisplayState& operator= (const DisplayState&) = delete;

    /** Audio thread: publishes what the processor's latest block produced and used. */
    void publish (const VarelleProcessor&) noexcept;

    /** Message thread: the newest published frame (the initial, empty one before any block). */
    const Frame& latest() noexcept;

private:
    static constexpr int kIndexMask = 3;
    static constexpr int kFresh = 4;

    std::array<Frame, 3> frames {};
    int back = 0;                      // the writer's
    int front = 1;                     // the reader's
    std::atomic<int> middle { 2 };     // index of the frame in between, | kFresh once published
    uint64_t published = 0;            // the writer's count
};
