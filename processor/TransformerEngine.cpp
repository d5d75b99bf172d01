#include "TransformerEngine.h"

#include <cmath>

void TransformerEngine::setParameters (const EngineParameters&) noexcept {}

void TransformerEngine::prepare (double, int channels, int) noexcept
{
    numChannels = channels < 1 ? 1 : (channels > 2 ? 2 : channels);
    prepared = true;
    reset();
}

void TransformerEngine::reset() noexcept
{
    for (int i = 0; i < delayLength; ++i)
        dryDelayL[i] = dryDelayR[i] = 0.0;
    delayIndex = 0;
}

void TransformerEngine::processSample (double& left, double& right) noexcept
{
    if (! prepared)
    {
        left = right = 0.0;
        return;
    }
    if (! std::isfinite (left)) left = 0.0;
    if (numChannels == 1) right = left;
    else if (! std::isfinite (right)) right = 0.0;
    const double dl = dryDelayL[delayIndex], dr = dryDelayR[delayIndex];
    dryDelayL[delayIndex] = left;
    dryDelayR[delayIndex] = right;
    delayIndex = (delayIndex + 1) % delayLength;
    left = dl;
    right = dr;
}
