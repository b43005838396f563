#pragma once

#include <juce_core/juce_core.h>

/** A run that cannot go on: one line for the user, exit status 2, no output left behind. */
struct RenderFailure
{
    juce::String message;
};
