#pragma once

// One saved-state block through the processor as a host would use it: restore
// it, check what it left, save, play one block, and check that a state the
// processor wrote itself restores to exactly the same bytes. Shared by the
// libFuzzer target and by the test that replays the committed corpus.

#include "PluginProcessor.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace state_fuzz
{
constexpr double sampleRate = 96000.0; // 8x oversampling: the block is a check, not the subject
constexpr int blockSize = 32;

inline std::string describeParameterProblem (KOVHULMAudioProcessor& processor)
{
    struct Expected
    {
        const char* id;
        float minimum, maximum;
        bool whole;
    };

    static constexpr Expected expected[] = { { "drive", 0.0f, 100.0f, false },
                                             { "core", 0.0f, 2.0f, true },
                                             { "mix", 0.0f, 100.0f, false },
                                             { "bypass", 0.0f, 1.0f, true } };

    for (const auto& e : expected)
    {
        const float value = processor.apvts.getRawParameterValue (e.id)->load();

        if (! std::isfinite (value) || value < e.minimum || value > e.maximum
            || (e.whole && value != std::floor (value)))
            return std::string ("parameter ") + e.id + " holds " + std::to_string (value) + " after restore";
    }

    const int program = processor.getCurrentProgram();

    if (program < 0 || program > 7)
        return "program index " + std::to_string (program) + " after restore";

    return {};
}

inline std::string processOneBlock (KOVHULMAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, (float) std::sin (0.05 * i + ch) * 1.2f);

    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return "non-finite output at channel " + std::to_string (ch) + ", sample " + std::to_string (i);

    if (! std::isfinite (processor.inputLevelDb.load()) || ! std::isfinite (processor.outputLevelDb.load()))
        return "non-finite meter level";

    return {};
}

inline bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a == b;
}

// Returns an empty string when every check holds, else what went wrong.
inline std::string exerciseStateBlock (const void* data, std::size_t size)
{
    KOVHULMAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    processor.setStateInformation (data, (int) (size > (std::size_t) INT_MAX ? (std::size_t) INT_MAX : size));

    if (auto problem = describeParameterProblem (processor); ! problem.empty())
        return problem;

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    if (auto problem = processOneBlock (processor); ! problem.empty())
        return problem;

    // What the processor wrote, restored into a fresh processor and into this
    // one, is written back byte for byte.
    KOVHULMAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock savedByFresh;
    fresh.getStateInformation (savedByFresh);

    if (! sameBytes (saved, savedByFresh))
        return "a saved state restored into a new processor saves differently:\n"
             + saved.toString().toStdString() + "\n" + savedByFresh.toString().toStdString();

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock savedAgain;
    processor.getStateInformation (savedAgain);

    if (! sameBytes (saved, savedAgain))
        return "a saved state restored into the same processor saves differently";

    return {};
}
} // namespace state_fuzz
