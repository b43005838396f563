#pragma once

#include "ModelLoader.h"
#include "PianoKeys.h"

#include <vector>

namespace varelle
{

/** The forward pass of the note network over a window of kWindowFrames feature frames, deciding
    the notes of the centre frame.

    It runs in one of two ways. In full, as the network is defined: the whole window goes
    through every layer. Incrementally, for models of the shipped shape ("same" time
    convolutions whose paddings add up to the centre, no pooling along time): every layer keeps
    the columns it computed at earlier hops and adds exactly one new time column per hop, which
    gives the centre value of the full evaluation at a ninth of its cost.

    Matrix products run through the platform BLAS. prepare() sizes everything; push() and
    evaluateWindow() allocate nothing. */
class NoteNetwork
{
public:
    static constexpr int kCentre = kLookaheadHops;
    static constexpr int kWindowFrames = 2 * kCentre + 1;

    /** Takes a validated model; prepare() then sizes the buffers for it. */
    void load (NoteModel&& newModel);

    /** Drops the model (after a failed load). */
    void unload();

    const NoteModel& getModel() const noexcept { return model; }

    /** Sizes the buffers for feature frames of inputRows rows. Preparing again for the same rows
        (a latency-mode change on the audio thread) keeps them. */
    void prepare (int inputRows);

    /** Clears the incremental path's columns and the logits. */
    void reset() noexcept;

    /** Whether the incremental path applies to the model (otherwise every hop evaluates the
        full window). */
    bool isIncremental() const noexcept { return incremental; }

    /** The incremental path: one new feature frame (inputRows values) in; the centre logits of
        the window it completes go to getLogits(). */
    void push (const float* features) noexcept;

    /** The full evaluation of a window held frame-major in history (kWindowFrames frames of
        inputRows values, the oldest at index oldest) into logitsOut (numClasses values). */
    void evaluateWindow (const float* history, int oldest, float* logitsOut) noexcept;

    float* getLogits() noexcept { return logits.data(); }
    const float* getLogits() const noexcept { return logits.data(); }

private:
    struct Shape
    {
        int channels, rows;
    };

    NoteModel model;
    bool incremental = false;
    int rows = 0;
    int sizedForRows = -1;

    // Full-window evaluation.
    std::vector<float> workA, workB, columns, output;

    // Incremental evaluation: per layer its input and output shape, and for convolutions a ring
    // of the last kernelW input columns.
    std::vector<Shape> inputShapes, outputShapes;
    std::vector<std::vector<float>> rings;
    std::vector<int> ringPos;
    std::vector<float> columnA, columnB, im2col;
    std::vector<float> logits;
};

} // namespace varelle
