// orvex-host-check: loads the built ORVEX plug-in through JUCE's own VST3 or LV2 hosting, as a
// DAW does, processes a file with varying block sizes and round-trips the state through the
// host API. With --editors N it opens and closes the plug-in's window N times on screen while
// an audio thread runs, and checks the window's size at stored scales. Prints a line per check;
// exits non-zero on the first failure.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <thread>

// Heap allocations made on the audio thread while it counts. The plug-in runs in this process,
// and an executable's definitions of these functions take the place of the C library's for
// every library it loads, the plug-in included.
namespace
{
thread_local bool countingAllocations = false;
std::atomic<long> audioThreadAllocations { 0 };

inline void noteAllocation()
{
    if (countingAllocations)
        audioThreadAllocations.fetch_add (1);
}
} // namespace

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);

void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}
}

void* operator new (std::size_t size)
{
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }

namespace
{
struct Failure
{
    juce::String message;
};

void check (bool condition, const juce::String& what)
{
    if (! condition)
        throw Failure { what };
    std::cout << "ok: " << what << std::endl;
}

juce::String argument (const juce::StringArray& args, const juce::String& name, const juce::String& fallback = {})
{
    const int i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormatManager& formats, const juce::String& formatName,
                                                 const juce::String& identifier, const juce::String& searchPath,
                                                 double rate, int block, juce::String* category = nullptr)
{
    for (int f = 0; f < formats.getNumFormats(); ++f)
    {
        auto* format = formats.getFormat (f);
        if (format->getName() != formatName)
            continue;

        // LV2 plug-ins are found by URI among the bundles of a search path.
        if (searchPath.isNotEmpty())
            format->searchPathsForPlugins (juce::FileSearchPath (searchPath), true, false);

        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, identifier);
        if (types.isEmpty())
            throw Failure { formatName + " found no plug-in at " + identifier };

        if (category != nullptr)
            *category = types[0]->category;

        juce::String error;
        auto instance = formats.createPluginInstance (*types[0], rate, block, error);
        if (instance == nullptr)
            throw Failure { "could not instantiate: " + error };
        return instance;
    }
    throw Failure { "unknown format " + formatName };
}

juce::Array<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance& p)
{
    // The framework's VST3 wrapper adds a host bypass switch of its own; it is not one of the
    // plug-in's parameters.
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* param : p.getParameters())
        if (param != p.getBypassParameter())
            result.add (param);
    return result;
}

/** The host's state with the plug-in's stored window scale set to a three-character value
    ("1.5"): the plug-in's own state block travels base64-encoded inside the host's state, as
    the "IComponent" element of a VST3 state and as the state string property of an LV2 state.
    The value keeps its length, so every length field stays right. */
juce::MemoryBlock withStoredScale (const juce::MemoryBlock& hostState, const juce::String& formatName, const juce::String& scale)
{
    auto replaceScale = [&scale] (const juce::String& encoded)
    {
        juce::MemoryBlock inner;
        if (! inner.fromBase64Encoding (encoded))
            throw Failure { "cannot decode the plug-in's state" };
        auto* bytes = static_cast<char*> (inner.getData());
        const std::string text (bytes, inner.getSize());
        const auto at = text.find ("_uiScale=\"");
        if (at == std::string::npos || text.compare (at + 10 + 3, 1, "\"") != 0 || scale.length() != 3)
            throw Failure { "no three-character _uiScale in the plug-in's state" };
        std::memcpy (bytes + at + 10, scale.toRawUTF8(), 3);
        return inner.toBase64Encoding();
    };

    if (formatName == "VST3")
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            throw Failure { "no IComponent in the VST3 state" };
        const auto encoded = replaceScale (component->getAllSubText().trim());
        component->deleteAllChildElements();
        component->addTextElement (encoded);
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    // LV2: a Turtle document; the state string is the quoted literal after "StateString>".
    const auto turtle = hostState.toString();
    const int key = turtle.indexOf ("StateString>");
    const int open = turtle.indexOfChar (key, '"');
    const int close = turtle.indexOfChar (open + 1, '"');
    if (key < 0 || open < 0 || close < 0)
        throw Failure { "no state string in the LV2 state" };
    const auto replaced = turtle.substring (0, open + 1) + replaceScale (turtle.substring (open + 1, close)) + turtle.substring (close);
    return juce::MemoryBlock (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
}

/** Opens the plug-in's window on screen, lets it run, checks its size and closes it. */
void openAndCloseEditor (juce::AudioPluginInstance& plugin, int expectedWidth, int expectedHeight, const juce::String& what)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditor());
    check (editor != nullptr, what + ": the plug-in has a window");
    juce::DocumentWindow window ("ORVEX host check", juce::Colours::black, 0);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (120);   // a few ticks of the window's timer
    if (expectedWidth > 0)
        check (editor->getWidth() == expectedWidth && editor->getHeight() == expectedHeight,
               what + ": window " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()));
    window.clearContentComponent();
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** What a DAW does before it shows plug-in windows: Xlib set up for threads, and an X error
    handler that reports instead of exiting. JUCE does both only for applications of its own;
    without them a plug-in window's request for a property that no window manager provides
    ends the process. */
void prepareXlibLikeAHost()
{
    if (void* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
    {
        using InitThreads = int (*)();
        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
        if (auto initThreads = reinterpret_cast<InitThreads> (dlsym (xlib, "XInitThreads")))
            initThreads();
        if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
            setErrorHandler ([] (void*, void*) { return 0; });
    }
}

int runEditors (const juce::StringArray& args)
{
    prepareXlibLikeAHost();

    const auto formatName = argument (args, "--format");
    const auto identifier = argument (args, "--plugin");
    const auto searchPath = argument (args, "--search-path");
    const int cycles = argument (args, "--editors").getIntValue();
    const double rate = 44100.0;
    const int block = 256;

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());
    auto plugin = load (formats, formatName, identifier, searchPath, rate, block);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    plugin->setBusesLayout (layout);
    plugin->setRateAndBufferSizeDetails (rate, block);
    plugin->prepareToPlay (rate, block);

    // The window's size from the stored scale, clamped to 1 .. 2.
    const struct { const char* scale; int width, height; } sizes[] = {
        { "1.5", 1410, 780 }, { "1.0", 940, 520 }, { "3.0", 1880, 1040 }, { "0.5", 940, 520 },
    };
    for (const auto& size : sizes)
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        const auto changed = withStoredScale (state, formatName, size.scale);
        plugin->setStateInformation (changed.getData(), (int) changed.getSize());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        openAndCloseEditor (*plugin, size.width, size.height, formatName + " stored scale " + size.scale);
    }

    // Open and close the window while audio runs; the audio thread counts its allocations
    // once the first blocks (which may size buffers lazily) are through.
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 }, countedBlocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.ensureSize (8192);
        juce::Random random (3);
        for (long n = 0; running.load(); ++n)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, 0.2f * (random.nextFloat() - 0.5f));
            countingAllocations = n >= 50;
            plugin->processBlock (buffer, midi);
            if (countingAllocations)
                ++countedBlocks;
            countingAllocations = false;
            midi.clear();
            blocks = n + 1;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    while (blocks.load() < 50)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    for (int i = 0; i < cycles; ++i)
        openAndCloseEditor (*plugin, 0, 0, formatName + " window " + juce::String (i + 1));
    running = false;
    audio.join();
    plugin->releaseResources();

    check (true, formatName + ": opened and closed the window " + juce::String (cycles) + " times while "
                 + juce::String (blocks.load()) + " blocks ran");
    // JUCE 7.0.5's VST3 wrapper copies the input bus's channel mapping (a vector) in every
    // process call, before the plug-in's code runs; its LV2 wrapper allocates nothing. Anything
    // beyond that is the plug-in's.
    const long wrapperAllocations = argument (args, "--wrapper-allocations-per-block", "0").getIntValue() * countedBlocks.load();
    check (audioThreadAllocations.load() == wrapperAllocations,
           formatName + ": " + juce::String (audioThreadAllocations.load()) + " allocations on the audio thread in "
               + juce::String (countedBlocks.load()) + " blocks (" + juce::String (wrapperAllocations) + " by the format wrapper)");
    return 0;
}

int run (const juce::StringArray& args)
{
    if (args.contains ("--editors"))
        return runEditors (args);

    const auto formatName = argument (args, "--format");
    const auto identifier = argument (args, "--plugin");
    const auto searchPath = argument (args, "--search-path");
    const auto inputPath = argument (args, "--input");
    const auto outputPath = argument (args, "--output");
    const int expectedLatency = argument (args, "--expect-latency", "-1").getIntValue();
    juce::Array<int> blocks;
    for (const auto& b : juce::StringArray::fromTokens (argument (args, "--blocks", "512"), ",", ""))
        blocks.add (juce::jmax (1, b.getIntValue()));
    int maxBlock = 1;
    for (int b : blocks)
        maxBlock = juce::jmax (maxBlock, b);

    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (audioFormats.createReaderFor (juce::File (inputPath)));
    check (reader != nullptr && reader->numChannels == 2, "read stereo input " + inputPath);
    const double rate = reader->sampleRate;
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> input (2, length);
    reader->read (&input, 0, length, 0, true, true);

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::LV2PluginFormat());

    juce::String category;
    auto plugin = load (formats, formatName, identifier, searchPath, rate, maxBlock, &category);
    check (plugin->getName() == "ORVEX", "loaded " + formatName + " plug-in named " + plugin->getName());
    if (args.contains ("--expect-category"))
        check (category == argument (args, "--expect-category"), "category \"" + category + "\"");

    // One stereo input and one stereo output bus, and no others (no empty side-chain or aux buses).
    check (plugin->getBusCount (true) == 1 && plugin->getBusCount (false) == 1,
           juce::String (plugin->getBusCount (true)) + " input and " + juce::String (plugin->getBusCount (false)) + " output bus");

    const auto params = pluginParameters (*plugin);
    check (params.size() == 46, "host sees " + juce::String (params.size()) + " parameters");

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    check (plugin->setBusesLayout (layout), "stereo in, stereo out accepted");

    plugin->setRateAndBufferSizeDetails (rate, maxBlock);
    plugin->prepareToPlay (rate, maxBlock);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // latency updates arrive as messages
    // VST3 answers right after preparation; LV2 reports through its latency port, which a
    // host reads after running the plug-in, so both are checked after the first block.
    if (formatName == "VST3")
        check (expectedLatency < 0 || plugin->getLatencySamples() == expectedLatency,
               "latency " + juce::String (plugin->getLatencySamples()) + " reported after preparation");

    juce::AudioBuffer<float> output (2, length);
    juce::AudioBuffer<float> block (2, maxBlock);
    juce::MidiBuffer midi;
    for (int pos = 0, index = 0; pos < length; ++index)
    {
        // Every block has its pattern size, the last one padded with silence, as the renderer
        // does: the stereo image's balance correction moves once per block, so both must see
        // the same blocks.
        const int n = blocks[index % blocks.size()];
        const int available = juce::jmin (n, length - pos);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, n);
        view.clear();
        view.copyFrom (0, 0, input, 0, pos, available);
        view.copyFrom (1, 0, input, 1, pos, available);
        midi.clear();
        plugin->processBlock (view, midi);
        output.copyFrom (0, pos, view, 0, 0, available);
        output.copyFrom (1, pos, view, 1, 0, available);
        pos += available;

        if (index == 0)
            check (expectedLatency < 0 || plugin->getLatencySamples() == expectedLatency,
                   "latency " + juce::String (plugin->getLatencySamples()) + " reported after the first block");
    }
    check (true, "processed " + juce::String (length) + " samples in blocks of " + argument (args, "--blocks", "512"));

    {
        juce::WavAudioFormat wav;
        juce::File out (outputPath);
        out.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (out), rate, 2, 32, {}, 0));
        check (writer != nullptr && writer->writeFromAudioSampleBuffer (output, 0, length), "wrote " + outputPath);
    }

    // State through the host API: change every parameter, save, restore into a new instance.
    // Range ends are exact for every kind of parameter.
    for (int i = 0; i < params.size(); ++i)
        params[i]->setValueNotifyingHost (params[i]->getDefaultValue() > 0.5f ? 0.0f : 1.0f);

    // LV2 parameters are control ports the host writes at the next run, as a DAW does all
    // the time; the state saved after that run holds the new values.
    juce::AudioBuffer<float> silence (2, maxBlock);
    silence.clear();
    plugin->processBlock (silence, midi);
    plugin->releaseResources();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    check (state.getSize() > 0, "host saved " + juce::String ((int) state.getSize()) + " bytes of state");

    // The new instance is running when the project is restored, as in a session reload.
    auto restored = load (formats, formatName, identifier, searchPath, rate, maxBlock);
    restored->setBusesLayout (layout);
    restored->prepareToPlay (rate, maxBlock);
    const auto restoredParams = pluginParameters (*restored);

    // Before the restore the host's view of the new instance holds the defaults, none of the
    // saved values. An LV2 host's state holds only the plug-in's own state string, so the
    // values it reads after the restore can only come from the plug-in, which tells the host
    // (patch:Set messages on its output, at the next run) what it restored.
    int atDefault = 0;
    for (auto* param : restoredParams)
        if (std::abs (param->getValue() - param->getDefaultValue()) < 1e-6f)
            ++atDefault;
    check (atDefault == restoredParams.size(), "before the restore the host reads " + juce::String (atDefault)
                                                   + " of " + juce::String (restoredParams.size()) + " parameters at their defaults");

    restored->setStateInformation (state.getData(), (int) state.getSize());
    silence.clear();
    restored->processBlock (silence, midi);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    int mismatches = 0;
    for (auto* original : params)
    {
        const auto name = original->getName (64);
        juce::AudioProcessorParameter* match = nullptr;
        for (auto* candidate : restoredParams)
            if (candidate->getName (64) == name)
                match = candidate;

        if (match == nullptr || std::abs (original->getValue() - match->getValue()) > 1e-6f)
        {
            std::cout << "  mismatch " << name << ": " << original->getValue() << " vs "
                      << (match != nullptr ? match->getValue() : -1.0f) << std::endl;
            ++mismatches;
        }
    }
    restored->releaseResources();
    check (mismatches == 0, "all parameters survive a state round trip through the host, and the host reads the "
                                + juce::String (params.size()) + " restored values after one run");
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    try
    {
        return run (args);
    }
    catch (const Failure& f)
    {
        std::cout << "FAILED: " << f.message << std::endl;
        return 1;
    }
}
