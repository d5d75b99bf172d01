/*
 * Builds the parameter layout by adding each parameter to one local object, the floats through a
 * shared lambda, and returning it.
 */
#include "Parameters.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloatParameter = [&layout] (const char* id, const char* name,
                                        float minimum, float maximum, float defaultValue,
                                        const char* label)
    {
        // Values snap to steps of 0.01 on a linear scale (skew 1), so 0 to 100 gives 10001
        // settings.
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 },
            name,
            juce::NormalisableRange<float> (minimum, maximum, 0.01f, 1.0f, false),
            defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (label)));
    };

    addFloatParameter ("drive", "Hulm", 0.0f, 100.0f, 25.0f, "%");

    // The default 0 is an index, here Nickel; saved state holds the index too, so reordering the
    // names changes what old sessions select.
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "core", 1 },
        "Core",
        juce::StringArray { "Nickel", "Alloy", "Steel" },
        0,
        juce::AudioParameterChoiceAttributes()));

    addFloatParameter ("mix", "Mix", 0.0f, 100.0f, 100.0f, "%");

    layout.add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { "bypass", 1 },
        "Bypass",
        false,
        juce::AudioParameterBoolAttributes()));

    return layout;
}
