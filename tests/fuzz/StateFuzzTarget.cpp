// libFuzzer target: arbitrary bytes as a saved-state block. A crash, a leak,
// a hang, a parameter left out of range, a non-finite sample or a saved state
// that does not restore to the same bytes ends the run with the input kept.

#include "StateFuzzHarness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // JUCE's message manager and singletons for the whole run. Never deleted:
    // a function-local static would be destroyed at exit after JUCE's own
    // statics and fail there.
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    (void) juceInitialiser;

    const auto problem = state_fuzz::exerciseStateBlock (data, size);

    if (! problem.empty())
    {
        std::fprintf (stderr, "saved-state check failed: %s\n", problem.c_str());
        std::abort();
    }

    return 0;
}
