/*
 * Parses a binary PNN note model into a NoteModel, checks that its layers chain into a usable
 * network, and turns each result code into text. parse reads through a bounds-checked
 * little-endian Reader in this order: a three-byte magic and a version byte, then the class count
 * and lowest note (fixed for version 1, read from the file for version 2), then each layer's kind
 * name, integer parameters and 32-bit float weights. It builds into a local model and moves it to
 * the caller only on success, so any failure leaves the caller with an empty NoteModel. validate
 * takes a parsed model and follows the tensor shape from the input through every layer, refusing
 * any shape that does not chain.
 */
#include "ModelLoader.h"

#include <cstring>
#include <string>

namespace varelle
{

namespace
{
// Limits on header fields, each tested before its value is used: a name fits the fixed buffer with
// room for a terminator, and parameters fit the fixed array. At most 268,435,456 weights keep
// weightCount * 4 within 2^30 bytes, so that product cannot overflow.
constexpr uint32_t kMaxNameLength = 64;
constexpr uint32_t kMaxParameters = 32;
constexpr uint64_t kMaxWeights = 268435456ull;
// Upper bound, 2^26 floats, on every tensor between layers and on a convolution's unrolled input.
constexpr int64_t kMaxTensorFloats = (int64_t) 1 << 26;

void setConvolution (Layer& layer, int kind, int inChannels, int outChannels, int kernelH, int kernelW, int padH,
                     int padW) noexcept
{
    layer.kind = kind;
    layer.inChannels = inChannels;
    layer.outChannels = outChannels;
    layer.kernelH = kernelH;
    layer.kernelW = kernelW;
    layer.padH = padH;
    layer.padW = padW;
}

/** Little-endian reader that never reads past the end. */
class Reader
{
public:
    Reader (const uint8_t* d, size_t n) : data (d), size (n) {}

    // Comparing against the bytes left, rather than pos + bytes, cannot overflow even for huge
    // counts; it relies on pos never exceeding size, which skip does not check by itself.
    bool canRead (uint64_t bytes) const noexcept { return bytes <= size - pos; }

    bool u32 (uint32_t& v) noexcept
    {
        if (! canRead (4))
            return false;
        // Assembles the bytes lowest first, so the value is the same on any host byte order.
        v = (uint32_t) data[pos] | ((uint32_t) data[pos + 1] << 8) | ((uint32_t) data[pos + 2] << 16) | ((uint32_t) data[pos + 3] << 24);
        pos += 4;
        return true;
    }

    bool i32 (int32_t& v) noexcept
    {
        uint32_t u = 0;
        if (! u32 (u))
            return false;
        // Copies the bits instead of converting them, so values at or above 2^31 come out negative
        // in two's complement.
        std::memcpy (&v, &u, 4);
        return true;
    }

    bool u64 (uint64_t& v) noexcept
    {
        uint32_t lo = 0, hi = 0;
        // Checking all eight bytes first means a failed read leaves the position untouched instead
        // of consuming only the low half.
        if (! canRead (8) || ! u32 (lo) || ! u32 (hi))
            return false;
        v = (uint64_t) lo | ((uint64_t) hi << 32);
        return true;
    }

    bool bytes (void* out, size_t n) noexcept
    {
        if (! canRead (n))
            return false;
        std::memcpy (out, data + pos, n);
        pos += n;
        return true;
    }

    void skip (size_t n) noexcept { pos += n; }
    size_t position() const noexcept { return pos; }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

bool isLittleEndian()
{
    // On a little-endian host the first byte of the value 1 is 1.
    const uint16_t probe = 1;
    uint8_t first = 0;
    std::memcpy (&first, &probe, 1);
    return first == 1;
}
} // namespace

ModelLoader::Result ModelLoader::parse (const void* rawData, size_t size, NoteModel& model)
{
    // The model is reset first so that every early return leaves the caller with an empty model.
    model = NoteModel {};
    if (rawData == nullptr || size < 4)
        return Result::tooShort;

    const auto* data = static_cast<const uint8_t*> (rawData);
    if (data[0] != 'P' || data[1] != 'N' || data[2] != 'N')
        return Result::badMagic;

    Reader reader (data, size);
    // This is in bounds only because size >= 4 was checked above; the version byte was already
    // read directly from data.
    reader.skip (4);

    NoteModel parsed;
    if (data[3] == '1')
    {
        parsed.numClasses = 45;
        parsed.lowestNote = 40;
    }
    else if (data[3] == '2')
    {
        // Version 2 needs the 4-byte header plus two 32-bit fields, 12 bytes in all, so the two
        // reads below cannot fail.
        if (size < 12)
            return Result::tooShort;
        int32_t classes = 0, lowest = 0;
        reader.i32 (classes);
        reader.i32 (lowest);
        parsed.numClasses = classes;
        parsed.lowestNote = lowest;
    }
    else
    {
        return Result::badVersion;
    }

    uint32_t layerCount = 0;
    if (! reader.u32 (layerCount))
        return Result::truncated;

    for (uint32_t l = 0; l < layerCount; ++l)
    {
        uint32_t nameLength = 0;
        if (! reader.u32 (nameLength))
            return Result::truncated;
        if (nameLength > kMaxNameLength)
            return Result::nameTooLong;

        // The buffer has one byte beyond the limit for a terminator; the kind string is built from
        // exactly nameLength bytes.
        char name[kMaxNameLength + 1] {};
        if (! reader.bytes (name, nameLength))
            return Result::truncated;
        const std::string kind (name, nameLength);

        uint32_t paramCount = 0;
        if (! reader.u32 (paramCount))
            return Result::truncated;
        if (paramCount > kMaxParameters)
            return Result::tooManyParameters;

        // Zero-filled, so kinds that take no parameters still see defined values.
        int32_t params[kMaxParameters] {};
        for (uint32_t p = 0; p < paramCount; ++p)
            if (! reader.i32 (params[p]))
                return Result::truncated;

        uint64_t weightCount = 0;
        if (! reader.u64 (weightCount))
            return Result::truncated;
        if (weightCount > kMaxWeights)
            return Result::tooManyWeights;
        // Room for all weights is confirmed before the kind is examined, so the weight bytes are
        // known to be present.
        if (! reader.canRead (weightCount * 4))
            return Result::truncated;

        Layer layer;
        if (kind == "conv2d")
        {
            if (paramCount != 6)
                return Result::wrongParameterCount;
            // The parameters are taken in the order in, out, kernel height, kernel width, padding
            // height, padding width.
            setConvolution (layer, Layer::conv2d, params[0], params[1], params[2], params[3], params[4], params[5]);
        }
        else if (kind == "conv1d")
        {
            if (paramCount != 4)
                return Result::wrongParameterCount;
            // Along time only: one row high, no padding in frequency.
            setConvolution (layer, Layer::conv1d, params[0], params[1], 1, params[2], 0, params[3]);
        }
        else if (kind == "relu")
        {
            layer.kind = Layer::relu;
        }
        else if (kind == "maxpool2d")
        {
            if (paramCount != 2)
                return Result::wrongParameterCount;
            layer.kind = Layer::maxpool2d;
            layer.poolF = params[0];
            layer.poolT = params[1];
        }
        else if (kind == "flatten_freq")
        {
            layer.kind = Layer::flattenFreq;
        }
        else
        {
            return Result::unknownLayer;
        }

        // Weights are stored for any kind, relu and flatten_freq included; the earlier room check
        // means this read cannot fail.
        if (weightCount > 0)
        {
            layer.weights.resize ((size_t) weightCount);
            reader.bytes (layer.weights.data(), (size_t) weightCount * 4);
            if (! isLittleEndian())
                for (auto& w : layer.weights)
                {
                    uint32_t u = 0;
                    std::memcpy (&u, &w, 4);
                    // Reverses the four bytes of each float, so bytes 11 22 33 44 become 44 33 22
                    // 11, because the file stores them little-endian.
                    u = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
                    std::memcpy (&w, &u, 4);
                }
        }

        // If a later layer fails, this layer is dropped along with parsed and never reaches the
        // caller.
        parsed.layers.push_back (std::move (layer));
    }

    model = std::move (parsed);
    return Result::ok;
}

ModelLoader::Result ModelLoader::validate (const NoteModel& model, int inputRows)
{
    if (model.numClasses < 1 || inputRows < 1)
        return Result::badShape;

    // The shape is channels, rows, times: one channel of inputRows by an 11-frame window.
    TensorShape shape { 1, inputRows, 11 };
    for (const auto& layer : model.layers)
    {
        switch (layer.kind)
        {
            case Layer::conv2d:
            case Layer::conv1d:
            {
                // conv1d runs along time only, so its input must be one row high.
                if (layer.kind == Layer::conv1d && shape.rows != 1)
                    return Result::badShape;
                // The input channels must match the previous layer's output, and each padding must
                // be smaller than its kernel.
                if (layer.inChannels != shape.channels || layer.outChannels < 1 || layer.kernelH < 1 || layer.kernelW < 1
                    || layer.padH < 0 || layer.padW < 0 || layer.padH >= layer.kernelH || layer.padW >= layer.kernelW)
                    return Result::badShape;
                // The kernel's value count, multiplied up factor by factor: no factor and no
                // partial product may exceed the weights there are, so nothing overflows.
                const auto available = (int64_t) layer.weights.size();
                int64_t kernelValues = 1;
                for (int factor : { layer.outChannels, layer.inChannels, layer.kernelH, layer.kernelW })
                {
                    kernelValues *= factor;
                    if (kernelValues > available)
                        return Result::badShape;
                }
                // The weights must be exactly the kernel values plus one more value per output
                // channel: 16 outputs over 1 input with a 3 x 3 kernel need 144 + 16 = 160 values.
                if (available != kernelValues + layer.outChannels)
                    return Result::badShape;
                // The unrolled input of the convolution (one column per output position) must
                // stay within the same bound as the activations.
                if ((kernelValues / layer.outChannels) * shape.rows * shape.times > kMaxTensorFloats)
                    return Result::badShape;
                break;
            }
            case Layer::maxpool2d:
                // Pool sizes must be at least 1; the shape they produce is checked after
                // outputShape.
                if (layer.poolF < 1 || layer.poolT < 1)
                    return Result::badShape;
                break;
            case Layer::relu:
            case Layer::flattenFreq:
                break;
            // Any other kind value is refused.
            default:
                return Result::badShape;
        }
        // The next layer is checked against this layer's output.
        shape = layer.outputShape (shape);

        // Each factor is checked on its own first, so that the product cannot overflow.
        const auto [channels, rows, times] = shape;
        if (channels < 1 || rows < 1 || times < 1 || channels > kMaxTensorFloats || rows > kMaxTensorFloats
            || times > kMaxTensorFloats || channels * rows > kMaxTensorFloats / times)
            return Result::badShape;
    }

    // One value per class for the centre of the 11-frame window.
    if (shape.channels != model.numClasses || shape.rows != 1 || shape.times != 11)
        return Result::badShape;
    return Result::ok;
}

const char* ModelLoader::describe (Result r) noexcept
{
    switch (r)
    {
        case Result::ok: return "ok";
        case Result::tooShort: return "too short";
        case Result::badMagic: return "not a PNN model";
        case Result::badVersion: return "unknown PNN version";
        case Result::truncated: return "truncated";
        case Result::nameTooLong: return "layer name longer than 64 bytes";
        case Result::tooManyParameters: return "more than 32 layer parameters";
        case Result::tooManyWeights: return "more than 268,435,456 weights";
        case Result::unknownLayer: return "unknown layer kind";
        case Result::wrongParameterCount: return "wrong number of layer parameters";
        case Result::badShape: return "layer shapes do not chain";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

} // namespace varelle
