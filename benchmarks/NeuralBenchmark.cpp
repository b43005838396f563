// Cost of the neural note detector per analysis hop at N = 4096 (hop 1024, 44.1 kHz): the
// incremental evaluation the plug-in runs against a full 11-frame evaluation of the network,
// both with the embedded model, in the same run.

#include "BenchmarkSupport.h"
#include "NeuralPitchDetector.h"
#include "PianoKeys.h"

#include <BinaryData.h>

#include <cmath>
#include <iostream>
#include <random>
#include <vector>

int main()
{
    // kBins is 4096 / 2 + 1 = 2049, one magnitude per real-transform bin from DC to Nyquist.
    constexpr int kFrameSize = 4096, kBins = kFrameSize / 2 + 1;
    constexpr double kRate = 44100.0;

    int size = 0;
    const char* data = BinaryData::getNamedResource ("universal_aug_pnn", size);
    varelle::NeuralPitchDetector detector;
    // The run stops with status 1 when the resource is absent or the loader rejects it, so no
    // timing is ever taken on an unloaded network.
    if (data == nullptr || detector.loadModel (data, (size_t) size) != varelle::ModelLoader::Result::ok)
    {
        std::cout << "no usable embedded model\n";
        return 1;
    }
    detector.prepare (kRate, kFrameSize);

    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (0.0f, 2.0f);
    // 64 frames of random magnitudes in [0, 2) are reused in turn; they only need to drive the
    // network's arithmetic, not sound musical.
    std::vector<std::vector<float>> frames (64, std::vector<float> (kBins));
    for (auto& f : frames)
        for (auto& m : f)
            m = dist (rng);

    varelle::SeparationFrame frame;
    const int hops = 400;
    // Twenty untimed detections come first, so the timed run does not begin on a freshly prepared
    // detector.
    for (int i = 0; i < 20; ++i)
        detector.detect (frames[(size_t) i % frames.size()].data(), kBins, frame);

    // The time for 400 hops is divided by hops to give seconds per hop; the full-window figure
    // below does the same over 20 evaluations.
    const double incremental = orvex::bench::bestTimeSeconds (3, [&]
    {
        for (int i = 0; i < hops; ++i)
            detector.detect (frames[(size_t) i % frames.size()].data(), kBins, frame);
    }) / hops;

    std::vector<float> logits ((size_t) detector.getNumClasses());
    const int fullHops = 20;
    const double full = orvex::bench::bestTimeSeconds (2, [&]
    {
        for (int i = 0; i < fullHops; ++i)
            detector.computeFullWindowLogits (logits.data());
    }) / fullHops;

    // With the 1024-sample hop at 44.1 kHz, one hop lasts about 23.2 ms, so a detection taking
    // 2.32 ms prints as 10 % of one core.
    const double hopSeconds = varelle::hopOf (kFrameSize) / kRate;
    std::printf ("neural detector per hop (N %d, hop %d, %.1f kHz)\n", kFrameSize, varelle::hopOf (kFrameSize), kRate / 1000.0);
    std::printf ("incremental   %8.3f ms   %6.2f %% of one core\n", 1e3 * incremental, 100.0 * incremental / hopSeconds);
    std::printf ("full window   %8.3f ms   %6.2f %% of one core\n", 1e3 * full, 100.0 * full / hopSeconds);
    std::printf ("speed-up      %8.1fx\n", full / incremental);
    return 0;
}
