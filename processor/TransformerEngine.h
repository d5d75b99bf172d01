#pragma once

#include "EngineParameters.h"

// PLACEHOLDER: a pure 128-frame delay with the engine's interface, so that the
// processor builds before the signal path lands. Replaced by the real engine.
class TransformerEngine
{
public:
    void setParameters (const EngineParameters& parameters) noexcept;
    void prepare (double sampleRate, int numChannels, int forcedFactor) noexcept;
    void reset() noexcept;
    void processSample (double& left, double& right) noexcept;

private:
    static constexpr int delayLength = 128;
    double dryDelayL[delayLength] {};
    double dryDelayR[delayLength] {};
    unsigned delayIndex = 0;
    int numChannels = 2;
    bool prepared = false;
};
