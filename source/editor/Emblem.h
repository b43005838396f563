#pragma once

#include <juce_graphics/juce_graphics.h>

/** The product's emblem: two mirrored pairs of wings around a column of an orb and five
    narrowing bars, in the accent green. It is defined in its own units (about 108 wide, x 6 to
    114, centred on x 60) and drawn through x' = scale x + tx, y' = scale y + ty. */
class Emblem
{
public:
    static void draw (juce::Graphics&, float scale, float tx, float ty);
};
