// orvex-editor-screenshots: writes pictures of the plug-in window into a folder (the build
// folder under CTest), for a person to look at: the default window at scales 1 and 2, a zone
// panel open, the about box, MELODY mode with dynamic pan and M/S.

#include "EditorSnapshot.h"
#include "VarelleEditor.h"
#include "VarelleProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char* argv[])
{
    // The GUI initialiser must outlive every processor and editor made below, so it is declared
    // first and destroyed last.
    juce::ScopedJuceInitialiser_GUI juceInit;
    // An optional first argument names the output folder relative to the current directory;
    // without it, pictures go straight into the current directory.
    const juce::File folder (argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                      : juce::File::getCurrentWorkingDirectory());
    folder.createDirectory();

    int failures = 0;
    // Each shot builds its own processor, so settings from one picture never carry into the next.
    // settings changes that processor before drawing, and prepare is handed to writePng to act on
    // the editor. Either may be empty.
    auto shoot = [&] (const char* name, float scale, const std::function<void (VarelleProcessor&)>& settings,
                      const std::function<void (VarelleEditor&)>& prepare)
    {
        VarelleProcessor processor;
        if (settings)
            settings (processor);
        const auto file = folder.getChildFile (name);
        const bool ok = EditorSnapshot::writePng (processor, file, scale, prepare);
        std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << std::endl;
        // Failures are counted rather than stopping the run, so every picture is still attempted.
        failures += ok ? 0 : 1;
    };

    shoot ("orvex-window-1x.png", 1.0f, {}, {});
    shoot ("orvex-window-2x.png", 2.0f, {}, {});
    shoot ("orvex-window-zone-panel.png", 1.0f,
           [] (VarelleProcessor& p)
           {
               p.setParameterPlain ("zone_fx_enabled", 1.0f);
               p.setParameterPlain ("zone_1_eq_low", 4.0f);
               p.setParameterPlain ("zone_1_delay_mix", 0.4f);
           },
           [] (VarelleEditor& e) { e.setSelectedZone (1); });
    shoot ("orvex-window-zone-panel-2x.png", 2.0f,
           [] (VarelleProcessor& p)
           {
               p.setParameterPlain ("zone_fx_enabled", 1.0f);
               // The sync flag is set on the zone record directly, so the panel shows the division
               // box instead of the delay time knob.
               p.zones[2].delaySync = true;
           },
           [] (VarelleEditor& e) { e.setSelectedZone (2); });
    shoot ("orvex-window-about.png", 1.0f, {}, [] (VarelleEditor& e) { e.showAbout(); });
    shoot ("orvex-window-melody-dynamic-ms.png", 1.0f,
           [] (VarelleProcessor& p)
           {
               // Latency mode 2 is MELODY, which brings up the melody pick and shifts the key box
               // to 660.
               p.latencyMode = 2;
               p.setParameterPlain ("pan_mode", 0.0f);
               p.setParameterPlain ("stereo_mode", 0.0f);
               p.setParameterPlain ("master_pan", 0.3f);
               p.setParameterPlain ("output_gain_db", -3.5f);
               // Both the automatic-key flag and the auto_key parameter are turned off so that
               // setKey fixes the key shown in the key box.
               p.autoKeyEnabled = false;
               p.setParameterPlain ("auto_key", 0.0f);
               p.setKey (9, 1);
           },
           {});
    // A non-zero exit code lets CTest mark the run failed when any picture was not written.
    return failures == 0 ? 0 : 1;
}
