#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The four parameter identifiers, in the order the program walks them
// everywhere: layout, programs and the processor's cached value pointers.
inline constexpr std::array<const char*, 4> parameterIds { "drive", "core", "mix", "bypass" };

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
