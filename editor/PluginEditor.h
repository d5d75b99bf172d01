#pragma once

#include "PluginProcessor.h"

// PLACEHOLDER until the front panel lands: JUCE's generic editor.
class KOVHULMAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit KOVHULMAudioProcessorEditor (KOVHULMAudioProcessor& p) : GenericAudioProcessorEditor (p) {}
};
