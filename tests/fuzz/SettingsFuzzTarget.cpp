// libFuzzer target: arbitrary bytes as the standalone host's settings file.
// A crash, a leak, a hang, a file let through that the host cannot read, or
// any failure of the saved-state checks on the state it holds ends the run
// with the input kept.

#include "SettingsFuzzHarness.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // As in the saved-state target: JUCE for the whole run, never deleted.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    (void) juceInitialiser;

    // One scratch file per process: -fork and -jobs run several at once.
    static const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("kovhulm-settings-fuzz-" + juce::String ((int) getpid()) + ".settings");

    const auto problem = settings_fuzz::exerciseSettingsFile (data, size, scratch);

    if (! problem.empty())
    {
        std::fprintf (stderr, "settings-file check failed: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
