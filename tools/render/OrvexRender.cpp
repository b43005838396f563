// orvex-render: runs the ORVEX processor offline over an audio file (or the built-in demo).

#include "RenderFailure.h"
#include "RenderOptions.h"
#include "RenderSession.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = RenderOptions::parse (args);
        return RenderSession (options).run();
    }
    catch (const RenderFailure& f)
    {
        std::cerr << "orvex-render: " << f.message << "\n";
        return 2;
    }
}
