#pragma once

class VarelleProcessor;

/** Sets up a processor the way an offline host does (the renderer, the benchmarks, the tests):
    a mono (numInputChannels 1) or stereo input and a stereo output, the play configuration for
    sampleRate and maxBlockSize, optionally the non-real-time flag, then prepareToPlay.
    Settings that prepareToPlay reads (latency mode, stem capture) are set by the caller first.
    Returns false, without preparing, when the processor refuses the layout. */
bool prepareForOffline (VarelleProcessor& processor, double sampleRate, int maxBlockSize, int numInputChannels,
                        bool nonRealtime);
