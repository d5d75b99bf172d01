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

    // The same filters laid out for the stereo pair, each coefficient twice
    // (one per channel): 2 x coeffA for the interpolator, and the decimator's
    // taps (coeffB, or coeffA for a halfband decimator). Derived in designStage.
    alignas (16) double upPairs[maxTaps][2] {};
    alignas (16) double downPairs[maxTaps][2] {};
    Frame upHist[upHistoryLength] {};
    Frame downHist[downHistoryLength] {};

    // Copies of both histories that the filter sums read: a ring of a power-of-
    // two length, newest frame at the lowest address, each frame written twice
    // (at pos and pos + length) so the frames 0 .. length - 1 back always form
    // one contiguous run from pos upwards, with no wrap-around inside a sum.
    // The length is the smallest power of two that covers the taps a sum
    // reads; set in designStage, cleared together with upHist and downHist.
    static constexpr int maxUpRunLength = 128;   // 113 frames for a 225-tap interpolator
    static constexpr int maxDownRunLength = 256; // 225 frames for a 225-tap decimator
    int upRunMask = 0;   // run length - 1
    int downRunMask = 0;
    int upRunPos = 0;    // newest frame in upRun
    int downRunPos = 0;  // newest frame in downRun
    alignas (16) Frame upRun[2 * maxUpRunLength] {};
    alignas (16) Frame downRun[2 * maxDownRunLength] {};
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

    // Look-ahead of the next base frame's decimator output. A halfband
    // decimator never uses its newest input (its tap 0 is zero), so with a
    // halfband stage 1 both stage 1's and stage 0's outputs of the coming
    // first downsample call depend only on frames already in the histories.
    // upsample then works them out, stage 0's decimator sum in the same loop
    // as its interpolator sum so that the two long chains of additions
    // overlap, and that call takes them instead of summing: the same products
    // in the same order, so the same bits.
    bool lookAheadPossible = false; // set in prepare: factor 8 or more, the fixed filters
    bool lookAheadReady = false;    // set by upsample, used and cleared by the next downsample
    Frame lookAheadStage1 {};       // stage 1's coming output
    Frame lookAheadDecimated {};    // stage 0's coming output

    // Factor requests are rounded up to a power of two and capped at 32;
    // designs the active stages, sets the ring length, then resets.
    void prepare (int requestedFactor) noexcept;

    // One base-rate frame in; work then holds factor model-rate frames.
    void upsample (double left, double right) noexcept;

    // One model-rate frame in; the first call of every base frame updates decimated.
    void downsample (double left, double right) noexcept;

    // count model-rate frames in, in order: the same as count downsample calls
    // (decimated ends as the last output of stage 0), with the work of each
    // stage done for all its inputs in one go.
    void downsampleFrames (const Frame* frames, int count) noexcept;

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
