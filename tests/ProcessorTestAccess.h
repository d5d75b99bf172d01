#pragma once

#include "PluginProcessor.h"

// White-box access to the processor's private state, for tests only.
struct KOVHULMAudioProcessorTestAccess
{
    static double meterDecay (const KOVHULMAudioProcessor& p) { return p.meterDecay; }

    static EngineParameters readEngineParameters (const KOVHULMAudioProcessor& p, bool forceBypass)
    {
        return p.readEngineParameters (forceBypass);
    }
};

// Sets a parameter's raw (plain) value atomic directly, the way a misbehaving
// host or a race could leave it, bypassing the parameter's own range.
inline void storeRawParameter (KOVHULMAudioProcessor& p, const char* id, float plainValue)
{
    p.apvts.getRawParameterValue (id)->store (plainValue);
}

// Sets a parameter through the host path with a plain value.
inline void setParameterPlain (KOVHULMAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float rawParameter (KOVHULMAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}
