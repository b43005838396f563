#pragma once

#include "SeparationFrame.h"

#include <cmath>
#include <initializer_list>

namespace orvex::test
{

/** A separation frame in which the given MIDI notes sound, each at full level and its equal-
    tempered pitch: what the separator reports for a cleanly played chord. */
inline varelle::SeparationFrame frameOf (std::initializer_list<int> midiNotes)
{
    varelle::SeparationFrame f;
    for (int m : midiNotes)
        f.activate (m - 21, 440.0f * std::pow (2.0f, (m - 69) / 12.0f), 1.0f);
    return f;
}

} // namespace orvex::test
