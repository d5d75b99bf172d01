#pragma once

#include "MagnetisationTable.h"

#include <cstdint>

struct Frame; // a (left, right) pair of doubles, see Oversampler.h

// The nonlinear transformer model of one audio channel, stepped once per
// model-rate sample: input gain, an asymmetric diode-law soft clipper (with
// antiderivative anti-aliasing when oversampled), a magnetic core advanced by
// one implicit trapezoidal step of  c3 * dm/dt = u - g(m),  a DC blocker, then
// the output gain and a fixed trim. Double precision, fixed storage, no
// allocation, no lock.
struct ChannelModel
{
    // Clipper memory: input (after the input gain) of the previous oversampled
    // step, with the clipper's antiderivative, output and slope at that input.
    double adaaPrevX = 0.0;
    double adaaPrevF = 0.0;
    double adaaPrevY = 0.0;
    double adaaPrevSlope = 1.0;

    ModelCoefficients coefficients {};

    // The process-wide curve table, and the one the core uses (the shared
    // table, or null for the analytic curve).
    const MagnetisationTable* sharedTable = nullptr;
    const MagnetisationTable* activeTable = nullptr;

    double dt = 1.0 / 768000.0; // model time step in seconds

    // Core: m after the last step, that step's drive u and the curve value g(m).
    double coreState = 0.0;
    double coreInputPrev = 0.0;
    double coreMagPrev = 0.0;

    // DC blocker (first-order high-pass); both coefficients 1 pass the input unchanged.
    double hpfGain = 1.0;
    double hpfFeedback = 1.0;
    double hpfPrevIn = 0.0;
    double hpfPrevOut = 0.0;

    std::uint64_t solverNonConvergenceCount = 0; // core steps that ended at the iteration cap

    // Threshold and knee width of the half-wave of x (negative for x < 0, else positive).
    double clipperThreshold (double x) const noexcept;
    double clipperKnee (double x) const noexcept;

    // Solves |x| = y + knee * exp((y - thr) / knee) and returns y with the sign of x;
    // returns x itself, bit for bit, in the linear region.
    double diodeClip (double x) const noexcept;

    // Antiderivative of diodeClip at x, given y = diodeClip (x).
    double clipperAntiderivative (double x, double y) const noexcept;

    // Derivative of diodeClip at x, given y = diodeClip (x).
    double clipperSlope (double x, double y) const noexcept;

    // One implicit trapezoidal step of the core for the drive u; returns u - g(m).
    double solveCore (double u) noexcept;

    // g(m) and its slope: from the active table when it covers m, else analytic.
    double lookupMagnetisation (double m, double& slope) const noexcept;

    // Stores all thirteen coefficients and uses the shared table exactly when
    // the curve coefficients c4..c11 are the ones it was built from.
    void selectMagnetisationTable (const ModelCoefficients& k) noexcept;

    // Histories and counter back to the cleared state (slope 1, all else 0).
    void clear() noexcept;
};

// What one model step needs from the engine for the current base-rate frame:
// the two channels, the oversampling factor and the frame's three gains.
struct ChannelStepContext
{
    ChannelModel (&channels)[2];
    const int& osFactor;
    double inputGain;
    double coreDrive;
    double outputGain;
};

// One model step of channel channelIndex (0 or 1) for the model-rate sample x;
// returns the channel's wet sample.
double processChannelSample (const ChannelStepContext& context, int channelIndex, double x) noexcept;

// Steps both channels, or channel 0 alone when numChannels is 1, through count
// model-rate frames (left, right) and writes the count output frames (in mono
// the right output repeats the left). The results are those of
// processChannelSample called for each sample in turn.
void processChannelFrames (const ChannelStepContext& context, int numChannels, const Frame* frames, int count,
                           Frame* outputs) noexcept;
