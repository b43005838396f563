/*
 * Turns the command-line arguments into a RenderOptions value and holds the help text printed for
 * --help. parse walks the arguments once, left to right: each option either sets a field or takes
 * the next argument as its value through a small helper, and anything not starting with a dash is
 * kept as a positional argument. Numbers go through parseNumber and parseInt, which accept only a
 * whole, plain number within a range. After the loop the positional INPUT and OUTPUT are filled in
 * and checked against the options that conflict with them. Any bad argument throws RenderFailure
 * with a one-line message.
 */
#include "RenderOptions.h"

#include "RenderFailure.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* const RenderOptions::helpText =
    "usage: orvex-render [options] [INPUT [OUTPUT]]\n"
    "\n"
    "Runs the ORVEX processor over an audio file (WAV, AIFF, FLAC or Ogg Vorbis, recognised by\n"
    "content; mono or stereo) and writes a stereo 32-bit float WAV. Without INPUT it renders the\n"
    "built-in demo phrase to orvex-demo.wav. Without OUTPUT it writes INPUT's name with\n"
    "\"-orvex.wav\" appended.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE    where to write the result (also names the demo's output)\n"
    "  --set ID=VALUE       set a parameter to a plain value, limited to its range (repeatable;\n"
    "                       see --list-params)\n"
    "  --latency-mode M     0 STUDIO (4096), 1 LIVE (1024), 2 MELODY (512)\n"
    "  --block N            block size given to the processor (default 512)\n"
    "  --blocks A,B,...     cycle through these block sizes (prepared for the largest)\n"
    "  --rate HZ            sample rate of the demo phrase (default 44100)\n"
    "  --no-align           keep the processor's latency at the start of the output\n"
    "  --strict             treat an input shorter than its header says as an error\n"
    "  --list-params        print ID, name, min, max and default of every parameter, then exit\n"
    "  --preset NAME|FILE   load a preset before --set: a name from the presets folder, then a\n"
    "                       factory preset of that name, then a preset file\n"
    "  --load-state FILE    restore a state block written by --save-state (after --preset, before --set)\n"
    "  --save-state FILE    write the state block once all settings are applied\n"
    "  --list-presets       print the names of the user's and the factory presets, then exit\n"
    "                       (with --verbose: where each comes from, and the files skipped)\n"
    "  --print-latency      print the latency after preparation and after the first block, then exit\n"
    "  --report FILE.json   write the analysis as the processor saw it, with chords and keys (see README)\n"
    "  --stems DIR          also write DIR/LOW.wav, MID.wav, HIGH.wav (the zone buses as mixed, after\n"
    "                       their effects) and DIR/REST.wav (the other keys), aligned like the output\n"
    "  --midi FILE.mid      turn the MIDI note output on and write the notes it sends, aligned\n"
    "  --midi-channel N     MIDI channel of those notes, 1 to 16 (default 1)\n"
    "  --harmony V[,V...]   harmony voices 1 to 4 on, following the lowest note (default intervals:\n"
    "                       1 a third up, 2 a fifth up, 3 an octave up, 4 a third down)\n"
    "  --harmony-solo       output the harmony voices alone\n"
    "  --doubler            add the doubler's two detuned copies to every harmony voice\n"
    "  --snapshot FILE.png  also draw the plug-in window as it stands after the render (off-screen)\n"
    "  --snapshot-scale S   the window's scale in that picture, 1 (940 x 520) or 2 (default 1)\n"
    "  --quiet              no progress bar\n"
    "  --verbose            more detail (with --list-presets)\n"
    "  --help               this text\n"
    "\n"
    "All files of a run are written beside their targets and moved into place together at the\n"
    "end; on an error none is left and no existing file is changed.\n"
    "\n"
    "exit status: 0 on success, 2 on bad arguments, unreadable input or an unreadable preset or\n"
    "state file, an output that cannot be written, or a short input with --strict.\n";

namespace
{
/** A plain number; "inf", "nan" and anything with trailing text are not numbers. With
    allowOverflow, a number beyond the double range reads as an infinity of its sign (for
    values that are limited to a range afterwards). */
bool parseNumber (const juce::String& text, double& value, bool allowOverflow = false)
{
    // Leading and trailing spaces are dropped first, so " 0.5 " is a number; the end-pointer check
    // below therefore only has to reject text left inside the string.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    // strtod reports overflow only through errno, so errno must be cleared before the call;
    // otherwise a value left over from an earlier call could be read as ERANGE.
    errno = 0;
    value = std::strtod (utf8.c_str(), &end);
    // The whole string must be consumed: "0.5dB" stops at 'd' and is rejected, and so is text
    // strtod cannot read at all.
    if (end == nullptr || *end != '\0')
        return false;
    if (std::isnan (value))
        return false;
    // strtod also accepts the words "inf" and "infinity" with errno left at 0; those are rejected
    // here. An infinity passes only when it comes from overflow, e.g. "1e999" gives +inf with
    // ERANGE and is accepted with allowOverflow.
    if (std::isinf (value))
        return allowOverflow && errno == ERANGE;
    // A finite result with ERANGE (a value too small to represent) is accepted only with
    // allowOverflow.
    return errno == 0 || (errno == ERANGE && allowOverflow);
}

// Accepts any plain number that is whole and within [min, max]; "3.0" and "1e1" pass as 3 and 10,
// while "2.5" fails because floor(2.5) differs from 2.5.
bool parseInt (const juce::String& text, int& value, int min, int max)
{
    double v = 0.0;
    // The range is checked in double before the cast, so a huge value such as "1e12" is rejected
    // rather than overflowing the int conversion.
    if (! parseNumber (text, v) || v != std::floor (v) || v < min || v > max)
        return false;
    value = (int) v;
    return true;
}
} // namespace

// Later occurrences of a value option replace earlier ones; --set adds to a list instead, so
// repeated --set options are applied in the order given.
RenderOptions RenderOptions::parse (const juce::StringArray& args)
{
    RenderOptions o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // The helper advances i past the value, so the value is never read as an option even when
        // it starts with a dash (e.g. "--set" "-x=1" is not an unknown option). When the option is
        // the last argument it throws.
        auto needValue = [&] () -> juce::String
        {
            if (i + 1 >= args.size())
                throw RenderFailure { "option " + a + " needs a value" };
            return args[++i];
        };

        if (a == "--help" || a == "-h")               o.help = true;
        else if (a == "--quiet" || a == "-q")         o.quiet = true;
        else if (a == "--verbose" || a == "-v")       o.verbose = true;
        else if (a == "--strict")                     o.strict = true;
        else if (a == "--no-align")                   o.align = false;
        else if (a == "--list-params")                o.listParams = true;
        else if (a == "--print-latency")              o.printLatency = true;
        else if (a == "--list-presets")               o.listPresets = true;
        else if (a == "--preset")                     o.preset = needValue();
        else if (a == "--load-state")                 o.loadState = needValue();
        else if (a == "--save-state")                 o.saveState = needValue();
        else if (a == "--snapshot")                   o.snapshot = needValue();
        else if (a == "--snapshot-scale")
        {
            // Only the exact text "1" or "2" (after trimming) is accepted, so "2.0" is rejected
            // even though it is the same number.
            const auto scale = needValue().trim();
            if (scale != "1" && scale != "2")
                throw RenderFailure { "--snapshot-scale expects 1 or 2" };
            o.snapshotScale = (float) scale.getIntValue();
        }
        else if (a == "--set")
        {
            const auto assignment = needValue();
            const int eq = assignment.indexOfChar ('=');
            // eq is -1 when there is no '=' and 0 when the ID is empty ("=3"); both are rejected.
            // The value is everything after the first '=', so "a=b=1" fails as a number.
            if (eq <= 0)
                throw RenderFailure { "--set expects ID=VALUE, got '" + assignment + "'" };
            double v = 0.0;
            // Overflow is allowed because the value is limited to the parameter's range later:
            // "gain=1e999" becomes +inf here and ends up at the range's top.
            if (! parseNumber (assignment.substring (eq + 1), v, true))
                throw RenderFailure { "malformed value in --set " + assignment + " (expected a number)" };
            o.sets.emplace_back (assignment.substring (0, eq).trim(), v);
        }
        else if (a == "--report")
            o.report = needValue();
        else if (a == "--stems")
            o.stemsDir = needValue();
        else if (a == "--midi")
            o.midiFile = needValue();
        else if (a == "--midi-channel")
        {
            if (! parseInt (needValue(), o.midiChannel, 1, 16))
                throw RenderFailure { "--midi-channel expects a channel from 1 to 16" };
        }
        else if (a == "--harmony")
        {
            // Cleared first so that a second --harmony replaces the first list instead of adding
            // to it.
            o.harmonyVoices.clear();
            for (const auto& item : juce::StringArray::fromTokens (needValue(), ",", ""))
            {
                int v = 0;
                if (! parseInt (item, v, 1, 4))
                    throw RenderFailure { "--harmony expects voice numbers from 1 to 4, e.g. 1,3" };
                o.harmonyVoices.push_back (v);
            }
        }
        else if (a == "--harmony-solo")
            o.harmonySolo = true;
        else if (a == "--doubler")
            o.doubler = true;
        else if (a == "--output" || a == "-o")
            o.output = needValue();
        else if (a == "--latency-mode")
        {
            int m = 0;
            if (! parseInt (needValue(), m, 0, 2))
                throw RenderFailure { "--latency-mode expects 0, 1 or 2" };
            o.latencyMode = m;
        }
        else if (a == "--block" || a == "--blocks")
        {
            // --block and --blocks share this code: a single number is just a pattern of one size.
            // The list replaces the default of 512.
            const auto list = juce::StringArray::fromTokens (needValue(), ",", "");
            o.blockPattern.clear();
            for (const auto& item : list)
            {
                int b = 0;
                // 1 << 16 is 65536, the largest block size accepted.
                if (! parseInt (item, b, 1, 1 << 16))
                    throw RenderFailure { a + " expects block sizes from 1 to 65536" };
                o.blockPattern.push_back (b);
            }
            // Reached when the value holds no sizes at all, e.g. an empty string, since the loop
            // then adds nothing.
            if (o.blockPattern.empty())
                throw RenderFailure { a + " expects a block size" };
        }
        else if (a == "--rate")
        {
            double r = 0.0;
            if (! parseNumber (needValue(), r) || r < 8000.0 || r > 384000.0)
                throw RenderFailure { "--rate expects a sample rate from 8000 to 384000 Hz" };
            o.demoRate = r;
            // Recorded separately because the default rate equals 44100, so a given "--rate 44100"
            // could not be told apart from no --rate by the value alone.
            o.rateGiven = true;
        }
        else if (a.startsWith ("-") && a.length() > 1)
            throw RenderFailure { "unknown option " + a + " (see --help)" };
        else
            positional.add (a);
    }

    // Positionals are checked only after every option is read, so they may appear anywhere among
    // the options.
    if (positional.size() > 2)
        throw RenderFailure { "too many arguments (expected at most INPUT and OUTPUT)" };
    if (positional.size() > 0) o.input = positional[0];
    if (positional.size() > 1)
    {
        if (o.output.isNotEmpty())
            throw RenderFailure { "OUTPUT given twice (positional and --output)" };
        o.output = positional[1];
    }
    // Checked after the loop because --rate may come before or after INPUT on the command line.
    if (o.rateGiven && o.input.isNotEmpty())
        throw RenderFailure { "--rate applies to the demo phrase only; the input file sets the rate" };
    return o;
}
