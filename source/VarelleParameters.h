#pragma once

#include <array>
#include <string>

/** The host-visible parameters, each declared once in the tables below: the layout the host
    sees, the raw-value handles, the per-block copies, the reset to defaults, the legacy
    import's defaults and the zone records' start values are all derived from them. */
namespace varelle::params
{

/** The framework parameter type of a row: AudioParameterBool, AudioParameterChoice (the
    value is the item index), AudioParameterInt or AudioParameterFloat (linear). */
enum class Kind { toggle, choice, integer, real };

/** The part of the processing that reads a parameter. */
enum class Stage
{
    none,          // host-facing only: no code reads it, but stored states and host automation name it
    window,        // only the window reads it
    detection,     // note detection: engine choice and tuning preset
    keyTracking,   // the automatic key
    routing,       // the block pipeline: which stages run, how the keys are summed, the L/R flip
    panner,        // the note panner
    zoneFx,        // the zone effect chains
    output         // the output stage
};

/** The top-level groups, in the order the host sees them. */
enum class Group { pan, stereo, reverb, zoneFx, mode };

struct GroupSpec
{
    const char* id;
    const char* name;
};

inline constexpr GroupSpec kGroups[] = {
    { "pan", "Pan" }, { "stereo", "Stereo & Output" }, { "reverb", "Reverb" }, { "zone_fx", "Zone FX" }, { "mode", "Mode" },
};

/** The global parameters, in layout order. The zone block follows "zone_fx_enabled" inside
    the "zone_fx" group. */
enum class Param
{
    panEnabled, panMode, panHardness, panGlide, panSpread, panLowNote, panCenterNote, panHighNote,
    stereoMode, stereoWidth, outputWidth, masterPan, flipLR, outputGainDb, wetDryMix,
    reverbMix, reverbSize,
    zoneFxEnabled,
    midiOffset, autoKey, detectionEngine, detectionPreset
};
inline constexpr int kNumGlobalParameters = 22;

/** The zone block's parameters, in layout order. */
enum ZoneParamIndex { zoneEqLow, zoneEqMid, zoneEqHigh, zoneVolume, zoneReverbSend, zoneDelayTime, zoneDelayFeedback, zoneDelayMix };
inline constexpr int kNumZones = 3;
inline constexpr int kNumZoneParams = 8;

inline constexpr int kMaxChoiceItems = 4;

/** One parameter. For the zone block, id and name are suffixes: the ID is "zone_" + zone
    index + "_" + id, the name the zone word, a space and name. Toggle, choice and integer
    rows step by 1; a choice's range is 0 to its last item. */
struct ParameterSpec
{
    const char* id;
    const char* name;
    Kind kind;
    float min, max, step;
    float defaultValue;   // plain: 0/1 for a toggle, the item index for a choice
    std::array<const char*, kMaxChoiceItems> items;   // choice rows only, unused entries null
    Group group;
    Stage stage;
};

/** A global parameter's row: its enumerator, checked against the row's place below, and its spec. */
struct GlobalParameter
{
    Param which;
    ParameterSpec spec;
};

/** The global parameters. "output_width" is host-facing only: no code reads it, but stored
    states and host automation name it, so it stays. "midi_offset" only moves the window's
    note names and piano strip. */
inline constexpr GlobalParameter kGlobalParameters[kNumGlobalParameters] = {
    // which                    id                  name                kind           min  max  step   def.  items                                        group          stage
    { Param::panEnabled,      { "pan_enabled",      "Pan Enabled",      Kind::toggle,  0,   1,   1,     1,    {},                                          Group::pan,    Stage::routing } },
    { Param::panMode,         { "pan_mode",         "Pan Mode",         Kind::choice,  0,   1,   1,     1,    { "Dynamic", "Static" },                     Group::pan,    Stage::panner } },
    { Param::panHardness,     { "pan_hardness",     "Pan Hardness",     Kind::real,    0,   1,   0.01f, 0,    {},                                          Group::pan,    Stage::panner } },
    { Param::panGlide,        { "pan_glide",        "Pan Glide",        Kind::real,    0,   1,   0.01f, 0.7f, {},                                          Group::pan,    Stage::panner } },
    { Param::panSpread,       { "pan_spread",       "Pan Spread",       Kind::real,    0,   1,   0.01f, 1,    {},                                          Group::pan,    Stage::panner } },
    { Param::panLowNote,      { "pan_low_note",     "Zone Low",         Kind::integer, 16,  108, 1,     52,   {},                                          Group::pan,    Stage::panner } },
    { Param::panCenterNote,   { "pan_center_note",  "Zone Split",       Kind::integer, 16,  108, 1,     62,   {},                                          Group::pan,    Stage::panner } },
    { Param::panHighNote,     { "pan_high_note",    "Zone High",        Kind::integer, 16,  108, 1,     76,   {},                                          Group::pan,    Stage::panner } },
    { Param::stereoMode,      { "stereo_mode",      "Stereo Mode",      Kind::choice,  0,   1,   1,     1,    { "M/S", "Dual" },                           Group::stereo, Stage::routing } },
    { Param::stereoWidth,     { "stereo_width",     "Stereo Width",     Kind::real,    0,   1,   0.01f, 1,    {},                                          Group::stereo, Stage::output } },
    { Param::outputWidth,     { "output_width",     "Output Width",     Kind::real,    0,   1,   0.01f, 0,    {},                                          Group::stereo, Stage::none } },
    { Param::masterPan,       { "master_pan",       "Master Pan",       Kind::real,    0,   1,   0.01f, 0.5f, {},                                          Group::stereo, Stage::output } },
    { Param::flipLR,          { "flip_lr",          "Flip L/R",         Kind::toggle,  0,   1,   1,     0,    {},                                          Group::stereo, Stage::routing } },
    { Param::outputGainDb,    { "output_gain_db",   "Output Gain",      Kind::real,    -12, 12,  0.1f,  0,    {},                                          Group::stereo, Stage::output } },
    { Param::wetDryMix,       { "wet_dry_mix",      "Wet/Dry Mix",      Kind::real,    0,   1,   0.01f, 1,    {},                                          Group::stereo, Stage::output } },
    { Param::reverbMix,       { "reverb_mix",       "Reverb Mix",       Kind::real,    0,   1,   0.01f, 0.3f, {},                                          Group::reverb, Stage::output } },
    { Param::reverbSize,      { "reverb_size",      "Reverb Size",      Kind::real,    0,   1,   0.01f, 0.5f, {},                                          Group::reverb, Stage::output } },
    { Param::zoneFxEnabled,   { "zone_fx_enabled",  "Zone FX Enabled",  Kind::toggle,  0,   1,   1,     0,    {},                                          Group::zoneFx, Stage::routing } },
    { Param::midiOffset,      { "midi_offset",      "Octave Offset",    Kind::integer, -24, 24,  1,     0,    {},                                          Group::mode,   Stage::window } },
    { Param::autoKey,         { "auto_key",         "Auto Key",         Kind::toggle,  0,   1,   1,     1,    {},                                          Group::mode,   Stage::keyTracking } },
    { Param::detectionEngine, { "detection_engine", "Detection Engine", Kind::choice,  0,   2,   1,     0,    { "Auto", "Classical", "Neural (Guitar)" },  Group::mode,   Stage::detection } },
    { Param::detectionPreset, { "detection_preset", "Detection Preset", Kind::choice,  0,   3,   1,     0,    { "Guitar", "Piano", "Percussive", "Bass" }, Group::mode,   Stage::detection } },
};

inline constexpr ParameterSpec kZoneParameters[kNumZoneParams] = {
    { "eq_low",         "EQ Low",         Kind::real, -12, 12,   0.01f, 0,    {}, Group::zoneFx, Stage::zoneFx },
    { "eq_mid",         "EQ Mid",         Kind::real, -12, 12,   0.01f, 0,    {}, Group::zoneFx, Stage::zoneFx },
    { "eq_high",        "EQ High",        Kind::real, -12, 12,   0.01f, 0,    {}, Group::zoneFx, Stage::zoneFx },
    { "volume",         "Volume",         Kind::real, -24, 12,   0.01f, 0,    {}, Group::zoneFx, Stage::zoneFx },
    { "reverb_send",    "Reverb Send",    Kind::real, 0,   1,    0.01f, 0,    {}, Group::zoneFx, Stage::zoneFx },
    { "delay_time",     "Delay Time",     Kind::real, 20,  500,  1,     250,  {}, Group::zoneFx, Stage::zoneFx },
    { "delay_feedback", "Delay Feedback", Kind::real, 0,   0.9f, 0.01f, 0.3f, {}, Group::zoneFx, Stage::zoneFx },
    { "delay_mix",      "Delay Mix",      Kind::real, 0,   1,    0.01f, 0,    {}, Group::zoneFx, Stage::zoneFx },
};

/** The zone words of the zone groups' and parameters' names. */
inline constexpr const char* kZoneWords[kNumZones] = { "Low", "Mid", "High" };

inline constexpr int kNumParameters = kNumGlobalParameters + kNumZones * kNumZoneParams;

constexpr const ParameterSpec& spec (Param which) noexcept { return kGlobalParameters[static_cast<int> (which)].spec; }

constexpr bool rowsFollowTheEnum() noexcept
{
    for (int i = 0; i < kNumGlobalParameters; ++i)
        if (static_cast<int> (kGlobalParameters[i].which) != i)
            return false;
    return true;
}
static_assert (rowsFollowTheEnum(), "kGlobalParameters must list the parameters in the order of Param");
constexpr const ParameterSpec& zoneSpec (int suffixIndex) noexcept { return kZoneParameters[suffixIndex]; }

/** A plain value as the processing reads it: a toggle is on at 0.5 and above, choices and
    integers are truncated, reals pass unchanged. */
constexpr float readAs (Kind kind, float plain) noexcept
{
    switch (kind)
    {
        case Kind::toggle: return plain >= 0.5f ? 1.0f : 0.0f;
        case Kind::choice:
        case Kind::integer: return static_cast<float> (static_cast<int> (plain));
        case Kind::real: break;
    }
    return plain;
}

/** A global parameter's default as the processing reads it (for the start values of settings
    records that the per-block copies fill). */
constexpr float defaultOf (Param which) noexcept { return readAs (spec (which).kind, spec (which).defaultValue); }
constexpr int defaultIntOf (Param which) noexcept { return static_cast<int> (defaultOf (which)); }

// Host-visible IDs of the global parameters, for code that names one.
inline constexpr const char* panEnabled = spec (Param::panEnabled).id;
inline constexpr const char* panMode = spec (Param::panMode).id;
inline constexpr const char* panHardness = spec (Param::panHardness).id;
inline constexpr const char* panGlide = spec (Param::panGlide).id;
inline constexpr const char* panSpread = spec (Param::panSpread).id;
inline constexpr const char* panLowNote = spec (Param::panLowNote).id;
inline constexpr const char* panCenterNote = spec (Param::panCenterNote).id;
inline constexpr const char* panHighNote = spec (Param::panHighNote).id;
inline constexpr const char* stereoMode = spec (Param::stereoMode).id;
inline constexpr const char* stereoWidth = spec (Param::stereoWidth).id;
inline constexpr const char* outputWidth = spec (Param::outputWidth).id;
inline constexpr const char* masterPan = spec (Param::masterPan).id;
inline constexpr const char* flipLR = spec (Param::flipLR).id;
inline constexpr const char* outputGainDb = spec (Param::outputGainDb).id;
inline constexpr const char* wetDryMix = spec (Param::wetDryMix).id;
inline constexpr const char* reverbMix = spec (Param::reverbMix).id;
inline constexpr const char* reverbSize = spec (Param::reverbSize).id;
inline constexpr const char* zoneFxEnabled = spec (Param::zoneFxEnabled).id;
inline constexpr const char* midiOffset = spec (Param::midiOffset).id;
inline constexpr const char* autoKey = spec (Param::autoKey).id;
inline constexpr const char* detectionEngine = spec (Param::detectionEngine).id;
inline constexpr const char* detectionPreset = spec (Param::detectionPreset).id;

/** "zone_" + zone index + "_" + suffix, e.g. "zone_2_delay_mix". */
inline std::string zoneParamID (int zone, int suffixIndex)
{
    return "zone_" + std::to_string (zone) + "_" + kZoneParameters[suffixIndex].id;
}

} // namespace varelle::params
