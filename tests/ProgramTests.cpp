/*
 * Checks the processor's eight built-in programs as a host sees them. Choosing an index writes
 * drive, core, mix and bypass, and the tests read the result back as plain values and, through a
 * listener, as the 0 to 1 values sent to the host. The chosen index is state of its own beside the
 * parameters, so later edits leave it alone.
 */
#include "ProcessorTestAccess.h"

#include "FactoryPrograms.h"

#include <gtest/gtest.h>

namespace
{
// Counts host notifications of parameter changes, and change gestures.
struct HostListener : juce::AudioProcessorListener
{
    std::vector<std::pair<int, float>> changes;
    int gestures = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.emplace_back (index, value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Begin and end share one counter, so a full gesture would add 2; the test needs only to see
    // 0.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }
};

struct ProgramValues { float drive, core, mix; };
} // namespace

TEST (Programs, NamesAndValues)
{
    const char* const names[] = {
        "01 - Nickel / Quiet Weight", "02 - Alloy / Mix Density",  "03 - Steel / Drum Weight",
        "04 - Nickel / Vocal Body",   "05 - Alloy / Bass Current", "06 - Steel / Synth Pressure",
        "07 - Nickel / Core Collapse", "08 - Steel / Foundry",
    };
    const ProgramValues values[] = {
        { 25, 0, 100 }, { 38, 1, 100 }, { 55, 2, 85 }, { 48, 0, 65 },
        { 62, 1, 100 }, { 76, 2, 100 }, { 90, 0, 100 }, { 100, 2, 100 },
    };

    KOVHULMAudioProcessor p;
    ASSERT_EQ (p.getNumPrograms(), 8);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (p.getProgramName (i), names[i]);

        // Bypass goes on before each choice, so the check for 0 below can pass only if the program
        // itself switched it off.
        setParameterPlain (p, "bypass", 1.0f);
        p.setCurrentProgram (i);

        EXPECT_EQ (p.getCurrentProgram(), i);
        EXPECT_EQ (rawParameter (p, "drive"), values[i].drive) << i;
        EXPECT_EQ (rawParameter (p, "core"), values[i].core) << i;
        EXPECT_EQ (rawParameter (p, "mix"), values[i].mix) << i;
        EXPECT_EQ (rawParameter (p, "bypass"), 0.0f) << "every program switches bypass off";
    }
}

TEST (Programs, IndicesAreClamped)
{
    struct Case { int requested; int chosen; };
    // Valid indices are 0 to 7: a request below goes to 0 and one above to 7, while 3 passes
    // through.
    const Case cases[] = { { -1, 0 }, { -100, 0 }, { 8, 7 }, { 100, 7 }, { 3, 3 } };

    for (const auto& c : cases)
    {
        KOVHULMAudioProcessor p;
        p.setCurrentProgram (c.requested);
        EXPECT_EQ (p.getCurrentProgram(), c.chosen) << c.requested;
        EXPECT_EQ (rawParameter (p, "drive"), factoryPrograms[(size_t) c.chosen].drive);
    }

    KOVHULMAudioProcessor p;
    EXPECT_EQ (p.getProgramName (-1), "01 - Nickel / Quiet Weight");
    EXPECT_EQ (p.getProgramName (12), "08 - Steel / Foundry");
}

TEST (Programs, NewProcessorIsAtProgramZeroWithoutApplyingIt)
{
    KOVHULMAudioProcessor p;
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (rawParameter (p, "drive"), 25.0f);
    EXPECT_EQ (rawParameter (p, "core"), 0.0f);
    EXPECT_EQ (rawParameter (p, "mix"), 100.0f);
    EXPECT_EQ (rawParameter (p, "bypass"), 0.0f);
}

TEST (Programs, ChoosingWritesAllFourThroughTheHostPathWithoutGestures)
{
    KOVHULMAudioProcessor p;
    HostListener host;
    p.addListener (&host);

    p.setCurrentProgram (2);
    // Bypass is 0 on a new processor and 0 in program 2, yet it is reported too: unchanged values
    // are sent as well. The assertion also guards the indexing in the loop.
    ASSERT_EQ (host.changes.size(), 4u);
    // Program 2 holds 55, 2 and 85: drive 55 of 100 gives 0.55, core at its top value 2 gives 1.0,
    // mix 85 of 100 gives 0.85.
    const float normalised[] = { 0.55f, 1.0f, 0.85f, 0.0f };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (host.changes[(size_t) i].first, i) << "drive, core, mix, bypass in order";
        EXPECT_FLOAT_EQ (host.changes[(size_t) i].second, normalised[i]);
    }
    EXPECT_EQ (host.gestures, 0);

    // Choosing the current program again restores its values after an edit,
    // and the host hears all four changes again.
    setParameterPlain (p, "drive", 10.0f);
    host.changes.clear();
    p.setCurrentProgram (2);
    EXPECT_EQ (host.changes.size(), 4u);
    EXPECT_EQ (rawParameter (p, "drive"), 55.0f);

    // The listener is declared after the processor and so destroyed first; it must be removed
    // before that.
    p.removeListener (&host);
}

TEST (Programs, IndexNamesTheProgramLastChosenEvenAfterEdits)
{
    KOVHULMAudioProcessor p;
    p.setCurrentProgram (5);
    setParameterPlain (p, "drive", 12.0f);
    setParameterPlain (p, "core", 0.0f);
    EXPECT_EQ (p.getCurrentProgram(), 5);

    // A rename is ignored: name 5 reads as before.
    p.changeProgramName (5, "Renamed");
    p.changeProgramName (-3, "Other");
    EXPECT_EQ (p.getProgramName (5), "06 - Steel / Synth Pressure");
}
