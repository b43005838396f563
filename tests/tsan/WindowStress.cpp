// orvex-tsan-stress: an audio thread processes strummed guitar chords without pause while the
// message thread works the window as a user and a host would: it paints the window and between
// paints runs one action after another from the list below (the user's: drags, solos, A/B,
// presets, key, latency mode, engine; the host's: saving and restoring the state, writing
// parameters). Built with ThreadSanitizer (scripts/run-tsan.sh), which reports any data race
// between the two threads; the program itself checks nothing else.
//
// It runs until it has painted --paints times (default 1,000) and --seconds have passed
// (default 30); CI runs a short form (--paints 1 --seconds 15).
//
// To cover more, add an entry to messageThreadActions(): a name and what the message thread
// does, given the processor, the window and a random source.

#include "../EditorHarness.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

using namespace orvex::test;

namespace
{
struct Stress
{
    VarelleProcessor& proc;
    VarelleEditor& editor;
    juce::Random random;
};

struct Action
{
    const char* name;
    std::function<void (Stress&)> run;
};

juce::Button& button (VarelleEditor& editor, const char* id) { return control<juce::Button> (editor, id); }

/** A press, drag and release on the window's canvas, at canvas points. */
void gesture (VarelleEditor& editor, juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys mods = {})
{
    auto& canvas = editor.getCanvas();
    const auto down = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    canvas.mouseDown (canvasEvent (editor, from, down));
    if (to != from)
        canvas.mouseDrag (canvasEvent (editor, to, down));
    canvas.mouseUp (canvasEvent (editor, to, mods));
}

std::vector<Action> messageThreadActions()
{
    return {
        { "drag a split tag", [] (Stress& s)
          {
              // The tags at the right of the display, on the low, split and high notes' lines.
              const auto tags = s.editor.splitTagAreas();
              const auto& tag = tags[(size_t) s.random.nextInt (3)];
              gesture (s.editor, tag.getCentre(), { tag.getCentreX(), 90 + s.random.nextInt (340) });
          } },
        { "swap A/B", [] (Stress& s) { button (s.editor, "ab").onClick(); } },
        { "copy A>B", [] (Stress& s) { button (s.editor, "ab_copy").onClick(); } },
        { "load a preset", [] (Stress& s)
          {
              const auto names = s.proc.getPresetList();
              s.editor.applyPresetChoice (2 + s.random.nextInt (juce::jmax (1, names.size())), names);
          } },
        { "reset to the defaults", [] (Stress& s) { s.editor.applyPresetChoice (1, {}); } },
        { "change the latency mode", [] (Stress& s) { button (s.editor, "latency_mode").onClick(); } },
        { "solo keys on the strip", [] (Stress& s)
          {
              const bool shift = s.random.nextBool();
              gesture (s.editor, { 30 + s.random.nextInt (70), 90 + s.random.nextInt (340) }, {},
                       shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys());
          } },
        { "open a zone panel", [] (Stress& s)
          {
              s.proc.setParameterPlain ("zone_fx_enabled", s.random.nextBool() ? 1.0f : 0.0f);
              s.editor.setSelectedZone (s.random.nextInt (4) - 1);
          } },
        { "choose a key, then Auto", [] (Stress& s)
          {
              auto& keys = control<juce::ComboBox> (s.editor, "key");
              keys.setSelectedId (s.random.nextBool() ? 1 : 2 + s.random.nextInt (12), juce::sendNotificationSync);
          } },
        { "run the window's timer", [] (Stress&) { juce::MessageManager::getInstance()->runDispatchLoopUntil (40); } },
        { "choose an engine and an instrument", [] (Stress& s)
          {
              // The "⋮" menu's items: engines 2000 .. 2002, instruments 3000 .. 3003.
              s.editor.applyMainMenuChoice (2000 + s.random.nextInt (3));
              s.editor.applyMainMenuChoice (3000 + s.random.nextInt (4));
          } },
        { "save a preset", [] (Stress& s) { s.proc.savePreset ("Stress " + juce::String (s.random.nextInt (3))); } },
        { "host: save and restore the state", [] (Stress& s)
          {
              juce::MemoryBlock state;
              s.proc.getStateInformation (state);
              s.proc.setStateInformation (state.getData(), (int) state.getSize());
          } },
        { "host: write parameters", [] (Stress& s)
          {
              // As automation arrives from a host: a few parameters at random values.
              const auto& parameters = s.proc.getParameters();
              for (int k = 0; k < 4; ++k)
              {
                  auto* parameter = parameters[s.random.nextInt (parameters.size())];
                  parameter->beginChangeGesture();
                  parameter->setValueNotifyingHost (s.random.nextFloat());
                  parameter->endChangeGesture();
              }
          } },
    };
}

/** Four strummed guitar chords (G, Em, C, D), a second each. */
juce::AudioBuffer<float> chordProgression (double rate)
{
    const std::vector<std::vector<int>> chords = { { 43, 47, 50, 55, 59, 67 }, { 40, 47, 52, 55, 59, 64 },
                                                   { 48, 52, 55, 60, 64 }, { 50, 57, 62, 66 } };
    const int second = (int) rate;
    juce::AudioBuffer<float> buffer (2, second * (int) chords.size());
    for (size_t c = 0; c < chords.size(); ++c)
    {
        const auto chord = pluckedChord (chords[c], 1.0, rate);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, (int) c * second, chord.data(), second);
    }
    return buffer;
}
} // namespace

int main (int argc, char* argv[])
{
    // --paints N and --seconds S: run until both are reached; --unsafe-read: afterwards, read the
    // separator's own frame from this thread, a race that ThreadSanitizer must report (the check
    // of the check).
    int paints = 1000;
    double minSeconds = 30.0;
    bool unsafeRead = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--paints" && i + 1 < argc)
            paints = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--seconds" && i + 1 < argc)
            minSeconds = juce::jmax (0.0, juce::String (argv[++i]).getDoubleValue());
        else if (arg == "--unsafe-read")
            unsafeRead = true;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    const TemporaryHome home;   // the presets folder lives under it

    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    // On the heap, as hosts hold it: ThreadSanitizer leaves accesses to objects on this
    // thread's stack that it believes private unchecked.
    const auto processor = std::make_unique<VarelleProcessor>();
    auto& proc = *processor;
    prepare (proc, 2, blockSize, rate);
    proc.presets.installFactoryPresetFiles();

    const auto chords = chordProgression (rate);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };

    auto editor = std::make_unique<VarelleEditor> (proc);

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int position = 0; ! stop.load(); position = (position + blockSize) % (chords.getNumSamples() - blockSize))
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, chords, ch, position, blockSize);
            proc.processBlock (block, midi);
            midi.clear();
            blocks.fetch_add (1);
        }
    });

    Stress stress { proc, *editor, juce::Random (19) };
    const auto actions = messageThreadActions();
    const auto started = std::chrono::steady_clock::now();
    long unsafeNotes = 0;
    std::vector<double> actionSeconds (actions.size() + 1, 0.0);   // the last: painting
    auto timed = [] (double& total, auto&& work)
    {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    };
    auto elapsed = [&started] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count(); };
    int painted = 0;
    for (; painted < paints || elapsed() < minSeconds; ++painted)
    {
        timed (actionSeconds.back(), [&]
        {
            juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
        });
        const size_t a = (size_t) painted % actions.size();
        timed (actionSeconds[a], [&] { actions[a].run (stress); });
    }
    const double seconds = elapsed();

    if (unsafeRead)
    {
        // Two seconds of reading what the audio thread writes at every hop.
        const auto until = juce::Time::getMillisecondCounter() + 2000;
        while (juce::Time::getMillisecondCounter() < until)
            for (int k = 0; k < 88; ++k)
                unsafeNotes += proc.getNoteSeparator().currentFrame.notes[k].active ? 1 : 0;
    }

    stop = true;
    audio.join();
    editor.reset();
    proc.releaseResources();

    if (unsafeRead)
        std::cout << unsafeNotes << " notes read without the hand-over" << std::endl;
    std::cout << painted << " paints and " << painted / (int) actions.size() << " rounds of " << actions.size()
              << " window actions against " << blocks.load() << " audio blocks in " << seconds << " s" << std::endl;
    std::cout << "  painting: " << actionSeconds.back() << " s" << std::endl;
    for (size_t a = 0; a < actions.size(); ++a)
        std::cout << "  " << actions[a].name << ": " << actionSeconds[a] << " s" << std::endl;
    return 0;
}
