#pragma once

#include "ChannelModel.h"
#include "EngineParameters.h"
#include "Oversampler.h"

// The whole signal path: per base-rate frame it sanitises the input, delays it
// by 128 frames for the dry path, smooths drive, mix and core position, runs
// the two channel models oversampled (or at the base rate at factor 1),
// delays the wet result to exactly 128 frames as well, mixes dry and wet and
// crossfades to the dry signal while bypassed. All storage is inside the
// object: no allocation, no lock, no error.
class TransformerEngine
{
public:
    static constexpr int delayLength = 128;

    // Stores the block's four targets, clamped; the smoothed values follow per frame.
    void setParameters (const EngineParameters& parameters) noexcept;

    // Sanitises rate and channel count, picks the oversampling factor (forcedFactor
    // above 0 replaces the choice by rate), configures everything, then resets.
    void prepare (double sampleRate, int numChannels, int forcedFactor) noexcept;

    // Every running value back to its target, every history cleared.
    void reset() noexcept;

    // One frame, in place.
    void processSample (double& left, double& right) noexcept;

private:
    // Rewrites both channels' coefficients for the current core position.
    void applyCoreMorph() noexcept;

    ChannelModel channel[2] {};
    Oversampler oversampler {};
    double dryDelayL[delayLength] {};
    double dryDelayR[delayLength] {};
    double wetDelayL[delayLength] {};
    double wetDelayR[delayLength] {};
    double targetDrive = 0.25;
    int targetCore = 0;
    double targetMix = 1.0;
    bool targetBypass = false;
    double sampleRate = 48000.0;
    double smoothingCoeff = 0.0;
    double bypassStep = 0.0;
    double drive = 0.25;
    double mix = 1.0;
    double bypassMix = 0.0;
    double core = 0.0;
    double cachedInputGain = 1.0;
    double cachedCoreDrive = 1.0;
    int numChannels = 2;
    int osFactor = 16;
    unsigned delayIndex = 0;
    bool prepared = false;

    friend struct TransformerEngineTestAccess; // white-box tests only
};

// Linear input gain for a drive of 0..1: a cubic Hermite curve in dB over six knots.
double inputGainForDrive (double drive) noexcept;

// Core drive factor for a drive of 0..1: 0.05 at 0, exactly 1 at 0.8.
double coreDriveForDrive (double drive) noexcept;

// Linear make-up gain for a core index and a drive of 0..1, from a table in dB.
double coreCompensationGain (int coreIndex, double drive) noexcept;

// Sets all entries of a delay line to the value.
void fillDelayLine (double (&line)[TransformerEngine::delayLength], const double& value) noexcept;
