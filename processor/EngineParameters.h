#pragma once

// The per-block snapshot of the four parameters that the processor hands to
// the engine. Plain data, no JUCE: the signal path never sees a parameter object.
struct EngineParameters
{
    double drive01 = 0.25; // "drive" plain value x 0.01, not clamped here
    int core = 0;          // 0 Nickel, 1 Alloy, 2 Steel
    double mix01 = 1.0;    // "mix" plain value x 0.01, share of the processed signal
    bool bypass = false;   // crossfade to the delayed dry signal
};
