/*
 * Runs the loaded note network on 11 frames of features, in one of two ways. evaluateWindow lays
 * out the whole window (rows x 11 times) and runs each layer over unrolled columns. push takes one
 * new frame and carries a single time column through the layers; each convolution keeps a ring
 * holding its last kernelW input columns. prepare must follow load, since load clears
 * sizedForRows; it derives each layer's shapes, sizes every scratch buffer and decides whether
 * push applies. Both paths alternate between two buffers and end in the logits: numClasses values
 * at the centre frame.
 */
#include "NoteNetwork.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace varelle
{

namespace
{
/** Row-major C (M x N) = A (M x K) x B (K x N). */
void matmul (const float* a, const float* b, float* c, int m, int n, int k) noexcept
{
    // A single column (the dense layers of the incremental path) is a matrix-vector product:
    // sgemm would first pack the whole weight matrix, megabytes at every hop, for one use.
    if (n == 1)
        cblas_sgemv (CblasRowMajor, CblasNoTrans, m, k, 1.0f, a, k, b, 1, 0.0f, c, 1);
    else
        cblas_sgemm (CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a, k, b, n, 0.0f, c, n);
}

/** One convolution on unrolled input: out (outChannels x n) = kernel (outChannels x k) x
    columns (k x n), plus each output channel's bias. weights holds the kernel, then the biases. */
void convolve (const std::vector<float>& weights, int outChannels, const float* columns, float* out, int n, int k) noexcept
{
    matmul (weights.data(), columns, out, outChannels, n, k);
    // The biases follow the outChannels x k kernel in the same vector, so they start at element
    // outChannels x k.
    const float* bias = weights.data() + (size_t) outChannels * (size_t) k;
    for (int o = 0; o < outChannels; ++o)
    {
        float* row = out + (size_t) o * (size_t) n;
        for (int i = 0; i < n; ++i)
            row[i] += bias[o];
    }
}

void pinBlasToOneThread()
{
    // The plug-in's work runs on the host's audio thread; BLAS helper threads would only
    // compete with the host for cores.
    static std::once_flag once;
    // call_once sets the BLAS thread count once per process, however many networks load and from
    // whichever threads.
    std::call_once (once, [] { openblas_set_num_threads (1); });
}
} // namespace

void NoteNetwork::load (NoteModel&& newModel)
{
    pinBlasToOneThread();
    model = std::move (newModel);
    // -1 matches no row count, so the next prepare re-derives shapes and buffers for the new
    // layers even when the input rows are unchanged.
    sizedForRows = -1;
}

void NoteNetwork::unload()
{
    // The buffers sized by the last prepare stay allocated until the next prepare.
    model = NoteModel {};
}

void NoteNetwork::reset() noexcept
{
    std::fill (output.begin(), output.end(), 0.0f);
    std::fill (logits.begin(), logits.end(), 0.0f);
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    // With every ring zeroed and each position back at slot 0, the first hops after a reset read
    // zeros in place of older columns.
    std::fill (ringPos.begin(), ringPos.end(), 0);
}

//==============================================================================
void NoteNetwork::prepare (int inputRows)
{
    // Re-preparing for the same rows keeps the buffers; reset() clears them.
    if (sizedForRows == inputRows)
        return;
    sizedForRows = inputRows;
    rows = inputRows;

    // Shapes through the layers, from one channel of `rows` rows and 11 times.
    TensorShape shape { 1, rows, kWindowFrames };
    // largest bounds the two full-window activation buffers, largestColumns the full-window
    // unrolled input, largestColumn one time column of channels x rows for push, and largestIm2col
    // one column's unrolled input. All start from the network input: one channel of rows x 11.
    int64_t largest = shape.rows * shape.times, largestColumns = 0, largestColumn = shape.rows, largestIm2col = 0;
    inputShapes.clear();
    outputShapes.clear();
    rings.clear();
    ringPos.clear();

    // The incremental path needs "same" time convolutions whose paddings add up to the centre
    // (so the centre never sees padding) and no pooling along time.
    int padSum = 0;
    bool sameTime = true;

    for (const auto& layer : model.layers)
    {
        const int64_t h = shape.rows, t = shape.times;
        inputShapes.push_back ({ (int) shape.channels, (int) h });
        if (layer.kind == Layer::conv2d)
        {
            // A conv2d over the window unrolls inChannels x kernelH x kernelW rows of h x t values
            // each; in push each such row holds only h values.
            largestColumns = std::max (largestColumns, t * h * layer.inChannels * layer.kernelH * layer.kernelW);
            largestIm2col = std::max (largestIm2col, h * (int64_t) layer.inChannels * layer.kernelH * layer.kernelW);
        }
        else if (layer.kind == Layer::conv1d)
        {
            // conv1d reads its input as channels of a single row, so each unrolled row holds t
            // values, or one in push.
            largestColumns = std::max (largestColumns, (int64_t) layer.inChannels * t * layer.kernelW);
            largestIm2col = std::max (largestIm2col, (int64_t) layer.inChannels * layer.kernelW);
        }
        if (layer.kind == Layer::conv2d || layer.kind == Layer::conv1d)
        {
            // A time kernel of width 2 x padW + 1 delays its output column by padW frames. When
            // those delays add up to kCentre (five layers of width 3 and pad 1, for example),
            // push's last column is the centre frame, and its reach spans exactly the 11 frames
            // with no padding.
            sameTime = sameTime && layer.kernelW == 2 * layer.padW + 1;
            padSum += layer.padW;
        }
        if (layer.kind == Layer::maxpool2d)
            sameTime = sameTime && layer.poolT == 1;

        shape = layer.outputShape (shape);
        outputShapes.push_back ({ (int) shape.channels, (int) shape.rows });
        largest = std::max (largest, shape.channels * shape.rows * shape.times);
        largestColumn = std::max (largestColumn, shape.channels * shape.rows);
    }

    workA.assign ((size_t) largest, 0.0f);
    workB.assign ((size_t) largest, 0.0f);
    columns.assign ((size_t) largestColumns, 0.0f);
    output.assign ((size_t) model.numClasses * kWindowFrames, 0.0f);
    logits.assign ((size_t) model.numClasses, 0.0f);

    incremental = sameTime && padSum == kCentre;
    columnA.assign ((size_t) largestColumn, 0.0f);
    columnB.assign ((size_t) largestColumn, 0.0f);
    im2col.assign ((size_t) largestIm2col, 0.0f);
    for (size_t i = 0; i < model.layers.size(); ++i)
    {
        const auto& layer = model.layers[i];
        const bool conv = layer.kind == Layer::conv2d || layer.kind == Layer::conv1d;
        const auto& in = inputShapes[i];
        // A convolution's ring holds kernelW input columns of channels x rows floats. Other layers
        // get an empty ring, so rings and ringPos stay indexed by layer.
        rings.emplace_back (conv ? (size_t) layer.kernelW * (size_t) in.channels * (size_t) in.rows : 0u, 0.0f);
        ringPos.push_back (0);
    }
}

void NoteNetwork::push (const float* features) noexcept
{
    // cur always holds the current layer's input column. Layers that produce a new column write it
    // to next and then swap, so no copy is needed.
    float* cur = columnA.data();
    float* next = columnB.data();
    std::memcpy (cur, features, sizeof (float) * (size_t) rows);

    for (size_t i = 0; i < model.layers.size(); ++i)
    {
        const auto& layer = model.layers[i];
        const auto in = inputShapes[i];
        const auto out = outputShapes[i];
        const size_t inSize = (size_t) in.channels * (size_t) in.rows;

        switch (layer.kind)
        {
            case Layer::conv2d:
            case Layer::conv1d:
            {
                // The newest column joins the ring; slot j of the kernel reads the column j
                // steps after the oldest one kept.
                auto& ring = rings[i];
                const int kw = layer.kernelW;
                // The newest column overwrites the oldest slot, and the slot after it becomes the
                // oldest kept column and the next one written. Example, kw 3 and ringPos 2: the
                // hop writes slot 2 and its taps read slots 0, 1, 2; the next hop writes slot 0
                // and reads 1, 2, 0.
                std::memcpy (ring.data() + (size_t) ringPos[i] * inSize, cur, sizeof (float) * inSize);
                const int oldest = (ringPos[i] + 1) % kw;
                ringPos[i] = oldest;

                const int kh = layer.kernelH, ph = layer.padH;
                const int k = in.channels * kh * kw;
                float* col = im2col.data();
                for (int c = 0; c < in.channels; ++c)
                    for (int di = 0; di < kh; ++di)
                        for (int j = 0; j < kw; ++j)
                        {
                            const float* src = ring.data() + (size_t) ((oldest + j) % kw) * inSize + (size_t) c * (size_t) in.rows;
                            // Unrolled row (c x kh + di) x kw + j holds the ring column for time
                            // tap j, shifted by frequency tap di. This matches the kernel's (in,
                            // kh, kw) weight order.
                            float* dst = col + (size_t) ((c * kh + di) * kw + j) * (size_t) in.rows;
                            const int shift = di - ph;   // row r reads row r + shift
                            // Output rows whose source row r + shift falls outside the input read
                            // zero padding. Example, kh 3, ph 1, di 0: shift is -1, lo is 1 and hi
                            // is rows, so row 0 is zero and row r takes input row r - 1.
                            const int lo = std::max (0, -shift), hi = std::min (in.rows, in.rows - shift);
                            std::fill (dst, dst + lo, 0.0f);
                            if (hi > lo)
                                std::memcpy (dst + lo, src + lo + shift, sizeof (float) * (size_t) (hi - lo));
                            // Starting the fill at max(lo, hi) keeps it from running backward when
                            // the shift exceeds the row count and nothing was copied.
                            std::fill (dst + std::max (lo, hi), dst + in.rows, 0.0f);
                        }

                // The result keeps in.rows rows, since outputShape leaves rows unchanged for
                // convolutions.
                convolve (layer.weights, layer.outChannels, col, next, in.rows, k);
                std::swap (cur, next);
                break;
            }
            case Layer::relu:
                for (size_t n = 0; n < inSize; ++n)
                    cur[n] = cur[n] > 0.0f ? cur[n] : 0.0f;
                break;
            case Layer::maxpool2d:
            {
                const int pf = layer.poolF;
                for (int c = 0; c < in.channels; ++c)
                    for (int r = 0; r < out.rows; ++r)
                    {
                        float m = -std::numeric_limits<float>::infinity();
                        for (int di = 0; di < pf; ++di)
                            m = std::max (m, cur[(size_t) c * (size_t) in.rows + (size_t) (r * pf + di)]);
                        next[(size_t) c * (size_t) out.rows + (size_t) r] = m;
                    }
                std::swap (cur, next);
                break;
            }
            case Layer::flattenFreq:
            default:
                break;   // [C][H] already lies as C x H channels of one row
        }
    }

    // After the last layer, cur holds the final column, one value per class for a model that
    // passes validate.
    std::memcpy (logits.data(), cur, sizeof (float) * logits.size());
}

void NoteNetwork::evaluateWindow (const float* history, int oldest, float* logitsOut) noexcept
{
    // x[0][k][t] = history[(oldest + t) mod 11][k]: t = 0 is the oldest frame.
    float* cur = workA.data();
    float* other = workB.data();
    // Activations lie as [c][h][t], and c, h and t track the shape entering each layer.
    int c = 1, h = rows, t = kWindowFrames;
    for (int k = 0; k < rows; ++k)
        for (int ti = 0; ti < kWindowFrames; ++ti)
            cur[(size_t) k * kWindowFrames + (size_t) ti] = history[(size_t) ((oldest + ti) % kWindowFrames) * (size_t) rows + (size_t) k];

    for (const auto& layer : model.layers)
    {
        const auto next = layer.outputShape ({ c, h, t });
        switch (layer.kind)
        {
            case Layer::conv2d:
            {
                const int kh = layer.kernelH, kw = layer.kernelW, k = layer.inChannels * kh * kw;
                const int n = h * t;
                for (int ci = 0; ci < layer.inChannels; ++ci)
                    for (int di = 0; di < kh; ++di)
                        for (int dj = 0; dj < kw; ++dj)
                        {
                            // Unrolled row (ci x kh + di) x kw + dj holds, for each output
                            // position (r, ti), the input at (r + di - padH, ti + dj - padW), or
                            // zero outside the window. A single product then yields outChannels
                            // values at every one of the h x t positions.
                            float* dst = columns.data() + (size_t) ((ci * kh + di) * kw + dj) * (size_t) n;
                            for (int r = 0; r < h; ++r)
                                for (int ti = 0; ti < t; ++ti)
                                {
                                    const int rr = r + di - layer.padH, tt = ti + dj - layer.padW;
                                    dst[r * t + ti] = (rr < 0 || rr >= h || tt < 0 || tt >= t) ? 0.0f : cur[((size_t) ci * h + rr) * t + tt];
                                }
                        }
                convolve (layer.weights, layer.outChannels, columns.data(), other, n, k);
                std::swap (cur, other);
                break;
            }
            case Layer::conv1d:
            {
                const int kw = layer.kernelW, k = layer.inChannels * kw;
                for (int ci = 0; ci < layer.inChannels; ++ci)
                    for (int dj = 0; dj < kw; ++dj)
                        for (int ti = 0; ti < t; ++ti)
                        {
                            const int tt = ti + dj - layer.padW;
                            // Each channel is read as one row of t times. This is the layout
                            // flattenFreq leaves, where [C][H][T] is already C x H channels of one
                            // row.
                            columns[(size_t) (ci * kw + dj) * (size_t) t + (size_t) ti] = (tt < 0 || tt >= t) ? 0.0f : cur[(size_t) ci * t + tt];
                        }
                convolve (layer.weights, layer.outChannels, columns.data(), other, t, k);
                std::swap (cur, other);
                break;
            }
            case Layer::relu:
                for (size_t i = 0; i < (size_t) c * h * t; ++i)
                    cur[i] = cur[i] > 0.0f ? cur[i] : 0.0f;
                break;
            case Layer::maxpool2d:
            {
                // Here pooling runs along both axes. The pooled sizes are floored, so rows or
                // times that do not fill a whole pool are dropped.
                const int h2 = (int) next.rows, t2 = (int) next.times;
                for (int ci = 0; ci < c; ++ci)
                    for (int r = 0; r < h2; ++r)
                        for (int ti = 0; ti < t2; ++ti)
                        {
                            float m = -std::numeric_limits<float>::infinity();
                            for (int di = 0; di < layer.poolF; ++di)
                                for (int dj = 0; dj < layer.poolT; ++dj)
                                    m = std::max (m, cur[((size_t) ci * h + (size_t) (r * layer.poolF + di)) * t + (size_t) (ti * layer.poolT + dj)]);
                            other[((size_t) ci * h2 + r) * t2 + ti] = m;
                        }
                std::swap (cur, other);
                break;
            }
            // No data moves: only the shape change applied below turns C channels of H rows into C
            // x H channels of one row.
            case Layer::flattenFreq:
            default:
                break;
        }
        c = (int) next.channels;
        h = (int) next.rows;
        t = (int) next.times;
    }

    std::memcpy (output.data(), cur, sizeof (float) * output.size());
    // output holds numClasses rows of 11 times each, and only column kCentre becomes the logits.
    for (int i = 0; i < model.numClasses; ++i)
        logitsOut[i] = output[(size_t) i * kWindowFrames + kCentre];
}

} // namespace varelle
