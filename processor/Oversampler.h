#pragma once

// Raises one stereo base-rate frame to factor model-rate frames (one 2x stage
// per doubling, up to 32 times) and brings the processed model-rate stream
// back down. Each stage is a linear-phase Kaiser-windowed FIR interpolator and
// decimator pair; the highest active stage decimates with an even-length
// filter that also undoes the clipper's two-point averaging; a latency ring
// pads the wet path to exactly 128 base-rate frames. Fixed storage only.

struct Frame
{
    double left = 0.0;
    double right = 0.0;
};

struct OversamplerStage
{
    static constexpr int maxTaps = 225;
    static constexpr int upHistoryLength = 113;   // the even-phase taps of a 225-tap filter
    static constexpr int downHistoryLength = 225;

    int tapsA = 17;        // filter A: the designed low-pass (interpolation; halfband decimation)
    int tapsB = 17;        // filter B: the decimation filter
    int upIndex = 0;       // newest frame in upHist
    int downIndex = 0;     // newest frame in downHist
    int downPhase = 0;     // 0: the next decimator input produces an output
    bool halfbandA = true;
    bool halfbandB = true;
    double coeffA[maxTaps] {};
    double coeffB[maxTaps] {};
    Frame upHist[upHistoryLength] {};
    Frame downHist[downHistoryLength] {};
};

struct Oversampler
{
    static constexpr int maxStages = 5;
    static constexpr int maxFactor = 32;
    static constexpr int maxRingLength = 128;
    static constexpr int stageTaps[maxStages] = { 225, 33, 17, 17, 33 };

    OversamplerStage stages[maxStages] {};
    Frame work[maxFactor] {};     // model-rate frames of the current base frame, in time order
    Frame scratch[maxFactor] {};  // one stage's output before it is copied to work
    Frame ring[maxRingLength] {}; // latency ring of the decimated wet signal
    Frame decimated {};           // latest output of the lowest decimator stage
    int factor = 1;
    int numStages = 0;
    int ringLength = maxRingLength;
    int ringIndex = 0;

    // Factor requests are rounded up to a power of two and capped at 32;
    // designs the active stages, sets the ring length, then resets.
    void prepare (int requestedFactor) noexcept;

    // One base-rate frame in; work then holds factor model-rate frames.
    void upsample (double left, double right) noexcept;

    // One model-rate frame in; the first call of every base frame updates decimated.
    void downsample (double left, double right) noexcept;

    // Clears histories, indices, phases, work, the ring and decimated; keeps the filters.
    void reset() noexcept;
};

// Designs filters A and B of one stage (halfband or the plain low-pass; an
// even-length filter B when the stage is the top one) and clears its histories.
void designStage (OversamplerStage& stage, int taps, bool halfband, bool isTop) noexcept;

// Modified Bessel function of the first kind, order 0 (33 terms of its series).
double besselI0 (double x) noexcept;

// Sets every frame of an interpolator history, or of the latency ring, to the given frame.
void fillUpsamplerHistory (Frame (&history)[OversamplerStage::upHistoryLength], const Frame& value) noexcept;
void fillWetRing (Frame (&ring)[Oversampler::maxRingLength], const Frame& value) noexcept;
