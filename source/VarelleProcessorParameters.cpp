#include "VarelleProcessor.h"

#include <cmath>

namespace
{
using Group = juce::AudioProcessorParameterGroup;
namespace p = varelle::params;
using p::Param;

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const p::ParameterSpec& spec, const juce::String& id, const juce::String& name)
{
    const juce::ParameterID pid { id, 1 };
    switch (spec.kind)
    {
        case p::Kind::toggle:
            return std::make_unique<juce::AudioParameterBool> (pid, name, spec.defaultValue >= 0.5f);
        case p::Kind::choice:
        {
            juce::StringArray items;
            for (const char* item : spec.items)
                if (item != nullptr)
                    items.add (item);
            return std::make_unique<juce::AudioParameterChoice> (pid, name, items, (int) spec.defaultValue);
        }
        case p::Kind::integer:
            return std::make_unique<juce::AudioParameterInt> (pid, name, (int) spec.min, (int) spec.max, (int) spec.defaultValue);
        case p::Kind::real:
            break;
    }
    return std::make_unique<juce::AudioParameterFloat> (pid, name, juce::NormalisableRange<float> (spec.min, spec.max, spec.step, 1.0f),
                                                        spec.defaultValue);
}

std::unique_ptr<Group> zoneGroup (int zone)
{
    const juce::String word (p::kZoneWords[zone]);
    auto group = std::make_unique<Group> ("zone_" + juce::String (zone) + "_", word + " Zone", "|");
    for (int s = 0; s < p::kNumZoneParams; ++s)
        group->addChild (makeParameter (p::zoneSpec (s), p::zoneParamID (zone, s), word + " " + p::zoneSpec (s).name));
    return group;
}

/** A parameter's default as the value tree state holds it: normalised and back, which can
    differ from the table's value in the last bit. */
float plainDefault (const juce::RangedAudioParameter& param)
{
    return param.convertFrom0to1 (param.getDefaultValue());
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VarelleProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int g = 0; g < (int) std::size (p::kGroups); ++g)
    {
        auto group = std::make_unique<Group> (p::kGroups[g].id, p::kGroups[g].name, "|");
        for (const auto& row : p::kGlobalParameters)
            if (row.spec.group == p::Group (g))
                group->addChild (makeParameter (row.spec, row.spec.id, row.spec.name));

        // The zone blocks follow the zone effects' switch, each in a group of its own.
        if (p::Group (g) == p::Group::zoneFx)
            for (int z = 0; z < p::kNumZones; ++z)
                group->addChild (zoneGroup (z));

        layout.add (std::move (group));
    }

    return layout;
}

//==============================================================================
void VarelleProcessor::ParameterHandles::bind (juce::AudioProcessorValueTreeState& state)
{
    auto rawValue = [&state] (const juce::String& id)
    {
        auto* v = state.getRawParameterValue (id);
        jassert (v != nullptr);
        return v;
    };

    for (int i = 0; i < p::kNumGlobalParameters; ++i)
        global[(size_t) i] = rawValue (p::kGlobalParameters[i].spec.id);
    for (int z = 0; z < p::kNumZones; ++z)
        for (int s = 0; s < p::kNumZoneParams; ++s)
            zone[z][s] = rawValue (p::zoneParamID (z, s));
}

VarelleProcessor::ParameterSnapshot::ParameterSnapshot() noexcept
{
    for (int i = 0; i < p::kNumGlobalParameters; ++i)
        set (Param (i), p::kGlobalParameters[i].spec.defaultValue);
}

void VarelleProcessor::ParameterSnapshot::set (Param which, float plainValue) noexcept
{
    values[(size_t) which].store (p::readAs (p::spec (which).kind, plainValue), std::memory_order_relaxed);
}

varelle::NotePanner::Settings VarelleProcessor::ParameterSnapshot::pannerSettings() const noexcept
{
    return { getInt (Param::panMode), getFloat (Param::panHardness), getFloat (Param::panGlide), getFloat (Param::panSpread),
             getInt (Param::panLowNote), getInt (Param::panCenterNote), getInt (Param::panHighNote) };
}

varelle::OutputStage::Settings VarelleProcessor::ParameterSnapshot::outputSettings() const noexcept
{
    return { getBool (Param::panEnabled), getFloat (Param::stereoWidth), getFloat (Param::masterPan), getFloat (Param::outputGainDb),
             getFloat (Param::wetDryMix), getFloat (Param::reverbMix), getFloat (Param::reverbSize) };
}

void VarelleProcessor::takeParameterSnapshot()
{
    const auto relaxed = std::memory_order_relaxed;
    for (int i = 0; i < p::kNumGlobalParameters; ++i)
        snapshot.set (Param (i), handles.raw (Param (i)));

    for (int z = 0; z < p::kNumZones; ++z)
        for (int s = 0; s < p::kNumZoneParams; ++s)
            zones[(size_t) z].parameterField (s).store (handles.zone[z][s]->load (relaxed), relaxed);
}

void VarelleProcessor::refreshSplitNoteCopies() noexcept
{
    // The window recomputes the zone ranges from these copies right after a restore (A/B,
    // presets), before the audio thread has run a block.
    for (const auto which : { Param::panLowNote, Param::panCenterNote, Param::panHighNote, Param::midiOffset })
        snapshot.set (which, handles.raw (which));
}

void VarelleProcessor::resetToDefaults()
{
    // 1. Parameters, through the one write path. "auto_key" belongs to the key setting, which a
    //    reset leaves alone.
    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (ranged->getParameterID() != p::autoKey)
                setParameterPlain (ranged->getParameterID(), plainDefault (*ranged));

    // 2. Settings that are not parameters. latencyMode, uiScale, autoKeyEnabled and the key stay;
    //    the zones' effect fields take their parameters' defaults.
    resetSettings();
    for (int z = 0; z < p::kNumZones; ++z)
        for (int s = 0; s < p::kNumZoneParams; ++s)
            zones[(size_t) z].parameterField (s) = plainDefault (*valueTreeState.getParameter (p::zoneParamID (z, s)));

    // 3. The per-block copies take the defaults at once rather than at the next block, so the
    //    editor shows them even while no audio runs.
    for (int i = 0; i < p::kNumGlobalParameters; ++i)
        if (Param (i) != Param::autoKey)
            snapshot.set (Param (i), plainDefault (*valueTreeState.getParameter (p::kGlobalParameters[i].spec.id)));
}

void VarelleProcessor::setParameterPlain (const juce::String& parameterID, float plainValue)
{
    // A non-finite value has no meaning for any parameter; it must not reach the host.
    if (! std::isfinite (plainValue))
        return;

    if (auto* param = valueTreeState.getParameter (parameterID))
    {
        const float normalised = param->convertTo0to1 (plainValue);
        param->setValue (normalised);
        param->sendValueChangedMessageToListeners (normalised);
    }
}

void VarelleProcessor::setParameterPlainAsGesture (const juce::String& parameterID, float plainValue)
{
    if (auto* param = valueTreeState.getParameter (parameterID))
    {
        param->beginChangeGesture();
        setParameterPlain (parameterID, plainValue);
        param->endChangeGesture();
    }
}
