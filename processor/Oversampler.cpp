#include "Oversampler.h"

#include <cmath>

#include <emmintrin.h> // SSE2, part of every x86-64 CPU

namespace
{
constexpr double pi = 3.141592653589793;
constexpr int besselTerms = 33;

// Kaiser design of the stages: the plain low-pass of stage 0 and the halfbands above it.
constexpr double lowpassBeta = 8.0;
constexpr double lowpassCutoff = 0.475; // relative to the Nyquist frequency of the stage's higher rate
constexpr double halfbandBeta = 10.0;
constexpr double halfbandCutoff = 0.5;

// A stereo frame as one SSE2 register (left in the low lane): both channels
// go through the same operations in the same order, so each lane computes
// exactly what the scalar code computes for its channel.
inline __m128d loadFrame (const Frame& frame) noexcept
{
    return _mm_loadu_pd (&frame.left);
}

inline void storeFrame (Frame& frame, __m128d value) noexcept
{
    _mm_storeu_pd (&frame.left, value);
}

// Appends a frame to a stage's circular history (the index points at its
// newest frame) and to the doubled run that mirrors it (see
// OversamplerStage::upRun). Returns the run's newest frame: the frame b back
// is then at [b] for b below the run length. Indices are worked out before the
// frame is stored, so that they stay in registers.
template <int historyLength>
inline const Frame* pushFrame (Frame* history, int& index, Frame* run, int& pos, int mask, __m128d x) noexcept
{
    const int i = index + 1 == historyLength ? 0 : index + 1;
    const int p = (pos - 1) & mask;
    index = i;
    pos = p;
    Frame* const newest = run + p;
    storeFrame (history[i], x);
    storeFrame (newest[0], x);
    storeFrame (newest[mask + 1], x);
    return newest;
}

// The smallest power of two of at least n, and at least 2.
constexpr int runLengthFor (int n) noexcept
{
    int length = 2;

    while (length < n)
        length *= 2;

    return length;
}

// c x frame in both lanes: c is a coefficient pair (the same value twice).
inline __m128d product (const double (&c)[2], const Frame& frame) noexcept
{
    return _mm_mul_pd (_mm_load_pd (c), _mm_load_pd (&frame.left));
}

// ---- Interpolator sums. h[b] is the history frame b back, p the 2 x coeffA
// pairs. Every sum starts from 0 and adds its products from the newest frame
// backwards. The newest frame is also passed in a register (x) and its
// products use that copy, so a sum need not wait for the frame just stored.
// The tap counts of the fixed stages are template arguments so the loops
// unroll; a negative template argument means the count is known only at run
// time and taken from the function argument.

// Full-length filter: even k = 2b and odd k = 2b + 1 read the same frame b
// back; the length is odd, so there is one odd tap fewer than even ones.
template <int fixedNumOdd>
inline void interpolateFull (const double (*p)[2], int n, const Frame* h, __m128d x, Frame& even, Frame& odd) noexcept
{
    const int numOdd = fixedNumOdd >= 0 ? fixedNumOdd : n;
    __m128d e = _mm_setzero_pd();
    __m128d o = _mm_setzero_pd();

    if (numOdd == 0)
    {
        storeFrame (even, _mm_add_pd (e, _mm_mul_pd (_mm_load_pd (p[0]), x)));
        storeFrame (odd, o);
        return;
    }

    e = _mm_add_pd (e, _mm_mul_pd (_mm_load_pd (p[0]), x));
    o = _mm_add_pd (o, _mm_mul_pd (_mm_load_pd (p[1]), x));

#pragma GCC unroll 8
    for (int b = 1; b < numOdd; ++b)
    {
        e = _mm_add_pd (e, product (p[2 * b], h[b]));
        o = _mm_add_pd (o, product (p[2 * b + 1], h[b]));
    }

    e = _mm_add_pd (e, product (p[2 * numOdd], h[numOdd]));
    storeFrame (even, e);
    storeFrame (odd, o);
}

template <int fixedNumOdd>
void interpolateFullStage (OversamplerStage& st, const Frame* in, Frame* out, int count) noexcept
{
    int index = st.upIndex;
    int pos = st.upRunPos;
    const int mask = st.upRunMask;
    const int numOdd = st.tapsA / 2;

    for (int j = 0; j < count; ++j)
    {
        const __m128d x = loadFrame (in[j]);
        const Frame* const h = pushFrame<OversamplerStage::upHistoryLength> (st.upHist, index, st.upRun, pos, mask, x);

        interpolateFull<fixedNumOdd> (st.upPairs, numOdd, h, x, out[2 * j], out[2 * j + 1]);
    }

    st.upIndex = index;
    st.upRunPos = pos;
}

// Halfband: 2 x the centre tap is 1 and the other even taps are 0, so the even
// phase is the input delayed to the centre tap, (taps - 1) / 4 frames back;
// the odd k = 2b + 1 read the frame b back.
template <int fixedNumOdd>
void interpolateHalfbandStage (OversamplerStage& st, const Frame* in, Frame* out, int count) noexcept
{
    int index = st.upIndex;
    int pos = st.upRunPos;
    const int mask = st.upRunMask;
    const int numOdd = fixedNumOdd >= 0 ? fixedNumOdd : st.tapsA / 2;
    const int centreBack = fixedNumOdd >= 0 ? fixedNumOdd / 2 : (st.tapsA - 1) / 4;
    const double (*const p)[2] = st.upPairs;

    for (int j = 0; j < count; ++j)
    {
        const __m128d x = loadFrame (in[j]);
        const Frame* const h = pushFrame<OversamplerStage::upHistoryLength> (st.upHist, index, st.upRun, pos, mask, x);
        __m128d o = _mm_setzero_pd();

        if (numOdd > 0)
            o = _mm_add_pd (o, _mm_mul_pd (_mm_load_pd (p[1]), x));

#pragma GCC unroll 16
        for (int b = 1; b < numOdd; ++b)
            o = _mm_add_pd (o, product (p[2 * b + 1], h[b]));

        storeFrame (out[2 * j], _mm_load_pd (&h[centreBack].left));
        storeFrame (out[2 * j + 1], o);
    }

    st.upIndex = index;
    st.upRunPos = pos;
}

// Stage 1's coming output (halfband, 33 taps) from the frames already in its
// run: the frame k back from the coming input is the frame k - 1 back now.
inline __m128d halfbandAhead (const double (*p)[2], const Frame* h) noexcept
{
    constexpr int numOdd = 16;
    __m128d y = _mm_mul_pd (_mm_set1_pd (0.5), _mm_load_pd (&h[numOdd - 1].left));

#pragma GCC unroll 16
    for (int b = 0; b < numOdd; ++b)
        y = _mm_add_pd (y, product (p[2 * b + 1], h[2 * b]));

    return y;
}

// Stage 0 of a chain of three or more stages, for its single input frame
// (h the interpolator's run): the 225-tap interpolation and, beside it, stage
// 0's coming decimator output, 225 taps whose newest frame is z (the look-ahead
// of stage 1) and whose frame k back is d[k - 1] now. The sums are independent
// and each adds its products in its own order; written in one loop, their long
// chains of additions overlap in the processor.
constexpr int lookAheadNumOdd = 112; // 225 taps

inline void interpolateWithLookAhead (const double (*up)[2], const Frame* h, __m128d x, Frame& even, Frame& odd,
                                      const double (*down)[2], const Frame* d, __m128d z, Frame& decimatedAhead) noexcept
{
    __m128d e = _mm_add_pd (_mm_setzero_pd(), _mm_mul_pd (_mm_load_pd (up[0]), x));
    __m128d o = _mm_add_pd (_mm_setzero_pd(), _mm_mul_pd (_mm_load_pd (up[1]), x));
    __m128d y = _mm_add_pd (_mm_setzero_pd(), _mm_mul_pd (_mm_load_pd (down[0]), z));
    y = _mm_add_pd (y, product (down[1], d[0]));
    y = _mm_add_pd (y, product (down[2], d[1]));

#pragma GCC unroll 4
    for (int b = 1; b < lookAheadNumOdd; ++b)
    {
        e = _mm_add_pd (e, product (up[2 * b], h[b]));
        o = _mm_add_pd (o, product (up[2 * b + 1], h[b]));
        y = _mm_add_pd (y, product (down[2 * b + 1], d[2 * b]));
        y = _mm_add_pd (y, product (down[2 * b + 2], d[2 * b + 1]));
    }

    e = _mm_add_pd (e, product (up[2 * lookAheadNumOdd], h[lookAheadNumOdd]));
    storeFrame (even, e);
    storeFrame (odd, o);
    storeFrame (decimatedAhead, y);
}

void interpolateStage (OversamplerStage& st, const Frame* in, Frame* out, int count) noexcept
{
    if (st.halfbandA)
    {
        switch (st.tapsA)
        {
            case 17: interpolateHalfbandStage<8> (st, in, out, count); return;
            case 33: interpolateHalfbandStage<16> (st, in, out, count); return;
            default: interpolateHalfbandStage<-1> (st, in, out, count); return;
        }
    }

    if (st.tapsA == 225)
        interpolateFullStage<112> (st, in, out, count);
    else
        interpolateFullStage<-1> (st, in, out, count);
}

// ---- Decimator sums. h[k] is the history frame k back (x the newest, in a
// register), p the decimator's pairs.

// Full-length filter: 0 + the sum over k < n of p[k] x h[k], k in increasing order.
template <int fixedTaps>
inline __m128d decimateFull (const double (*p)[2], int n, const Frame* h, __m128d x) noexcept
{
    const int taps = fixedTaps >= 0 ? fixedTaps : n;
    __m128d y = _mm_setzero_pd();

    if (taps > 0)
        y = _mm_add_pd (y, _mm_mul_pd (_mm_load_pd (p[0]), x));

#pragma GCC unroll 16
    for (int k = 1; k < taps; ++k)
        y = _mm_add_pd (y, product (p[k], h[k]));

    return y;
}

// Halfband: 0.5 x the centre frame, then the odd k = 2b + 1, each the frame k back.
template <int fixedNumOdd>
inline __m128d decimateHalfband (const double (*p)[2], int taps, const Frame* h) noexcept
{
    const int numOdd = fixedNumOdd >= 0 ? fixedNumOdd : taps / 2;
    const int centre = fixedNumOdd >= 0 ? fixedNumOdd : (taps - 1) / 2;
    __m128d y = _mm_mul_pd (_mm_set1_pd (0.5), _mm_load_pd (&h[centre].left));

#pragma GCC unroll 16
    for (int b = 0; b < numOdd; ++b)
        y = _mm_add_pd (y, product (p[2 * b + 1], h[2 * b + 1]));

    return y;
}

inline __m128d decimate (const OversamplerStage& st, const Frame* h, __m128d x) noexcept
{
    const double (*const p)[2] = st.downPairs;

    if (st.halfbandB)
    {
        switch (st.tapsA)
        {
            case 17: return decimateHalfband<8> (p, 17, h);
            case 33: return decimateHalfband<16> (p, 33, h);
            default: return decimateHalfband<-1> (p, st.tapsA, h);
        }
    }

    const int n = st.tapsB;

    switch (n)
    {
        case 16: return decimateFull<16> (p, n, h, x);
        case 32: return decimateFull<32> (p, n, h, x);
        case 224: return decimateFull<224> (p, n, h, x);
        case 225: return decimateFull<225> (p, n, h, x);
        default: return decimateFull<-1> (p, n, h, x);
    }
}
} // namespace

double besselI0 (double x) noexcept
{
    const double x2 = x * x;
    double term = 1.0;
    double sum = term;

    for (int k = 1; k < besselTerms; ++k)
    {
        term = term * x2 / ((double) (k * 4) * (double) k);
        sum += term;
    }

    return sum;
}

void fillUpsamplerHistory (Frame (&history)[OversamplerStage::upHistoryLength], const Frame& value) noexcept
{
    for (auto& frame : history)
        frame = value;
}

void fillWetRing (Frame (&ring)[Oversampler::maxRingLength], const Frame& value) noexcept
{
    for (auto& frame : ring)
        frame = value;
}

// Clears one stage's running state: both histories and the runs that mirror
// them, their indices and the decimator's phase. Filters, tap counts, flags
// and run lengths stay.
static void clearStageHistories (OversamplerStage& stage) noexcept
{
    fillUpsamplerHistory (stage.upHist, Frame {});

    for (auto& frame : stage.downHist)
        frame = Frame {};

    // Only the first 2 x length frames of a run are ever written or read.
    for (int i = 0; i < 2 * (stage.upRunMask + 1); ++i)
        stage.upRun[i] = Frame {};

    for (int i = 0; i < 2 * (stage.downRunMask + 1); ++i)
        stage.downRun[i] = Frame {};

    stage.upIndex = 0;
    stage.downIndex = 0;
    stage.downPhase = 0;
    stage.upRunPos = 0;
    stage.downRunPos = 0;
}

void designStage (OversamplerStage& stage, int n, bool halfband, bool isTop) noexcept
{
    stage.halfbandA = halfband;
    stage.tapsA = n;

    for (auto& c : stage.coeffA)
        c = 0.0;

    const int centre = (n - 1) / 2;
    const double c = (double) centre;
    const double beta = halfband ? halfbandBeta : lowpassBeta;
    const double fc = halfband ? halfbandCutoff : lowpassCutoff;
    const double i0Beta = besselI0 (beta);

    double sum = 0.0;

    for (int k = halfband ? 1 : 0; k < n; k += halfband ? 2 : 1)
    {
        const double t = (double) k - c;
        const double ideal = t == 0.0 ? fc : std::sin (fc * pi * t) / (t * pi);
        const double q = t / c;
        const double r = 1.0 - q * q;
        const double window = besselI0 (beta * std::sqrt (r > 0.0 ? r : 0.0)) / i0Beta;
        stage.coeffA[k] = ideal * window;
        sum += stage.coeffA[k];
    }

    // Stage 0's filter sums to 1; a halfband's odd taps sum to 0.5.
    const double normalise = (halfband ? 0.5 : 1.0) / sum;

    for (int k = 0; k < n; ++k)
        stage.coeffA[k] = stage.coeffA[k] * normalise;

    if (halfband)
        stage.coeffA[centre] = 0.5;

    stage.tapsB = n;
    stage.halfbandB = halfband;

    for (int k = 0; k < OversamplerStage::maxTaps; ++k)
        stage.coeffB[k] = stage.coeffA[k];

    if (isTop)
    {
        // An even-length filter B with B(z) (1 + z^-1) = 2 T(z) / S, where T is
        // filter A with its Nyquist response made exactly 0 and S its sum: after
        // the clipper's two-point average the wet path sees T / S with a whole
        // top-rate sample of delay less.
        stage.halfbandB = false;
        stage.tapsB = n - 1;

        for (auto& b : stage.coeffB)
            b = 0.0;

        double t[OversamplerStage::maxTaps] {};

        for (int i = 0; i < n; ++i)
            t[i] = stage.coeffA[i];

        double nyquist = 0.0;

        for (int i = 0; i < n; ++i)
            nyquist += (i % 2 == 0 ? 1.0 : -1.0) * t[i];

        t[centre] -= (centre % 2 == 0 ? 1.0 : -1.0) * nyquist;

        double s = 0.0;

        for (int i = 0; i < n; ++i)
            s += t[i];

        double previous = 0.0;

        for (int i = 0; i < centre; ++i)
        {
            const double g = 2.0 * t[i] / s - previous;
            stage.coeffB[i] = g;
            stage.coeffB[n - 2 - i] = g;
            previous = g;
        }
    }

    for (int k = 0; k < OversamplerStage::maxTaps; ++k)
    {
        const double up = 2.0 * stage.coeffA[k];
        const double down = stage.halfbandB ? stage.coeffA[k] : stage.coeffB[k];
        stage.upPairs[k][0] = stage.upPairs[k][1] = up;
        stage.downPairs[k][0] = stage.downPairs[k][1] = down;
    }

    // Frames the sums reach back: the interpolator's even phase (b up to
    // n / 2, or the centre (n - 1) / 4 for a halfband) and odd phase (b below
    // n / 2); the decimator's taps (k below tapsB, or up to n - 2 for a halfband).
    const int upFrames = halfband ? n / 2 : n / 2 + 1;
    const int downFrames = stage.halfbandB ? n - 1 : stage.tapsB;
    stage.upRunMask = runLengthFor (upFrames) - 1;
    stage.downRunMask = runLengthFor (downFrames) - 1;

    clearStageHistories (stage);
}

void Oversampler::prepare (int requestedFactor) noexcept
{
    factor = 1;
    numStages = 0;

    while (factor < requestedFactor && factor < maxFactor)
    {
        factor *= 2;
        numStages += 1;
    }

    int stageDelays = 0;

    for (int s = 0; s < numStages; ++s)
    {
        designStage (stages[s], stageTaps[s], s > 0, s == numStages - 1);
        stageDelays += (stageTaps[s] - 1) / (1 << (s + 1));
    }

    ringLength = maxRingLength - stageDelays;
    lookAheadPossible = numStages >= 3 && stages[0].tapsA == 225 && stages[0].tapsB == 225 && ! stages[0].halfbandB
                        && stages[1].halfbandB && stages[1].tapsA == 33;
    reset();
}

void Oversampler::upsample (double left, double right) noexcept
{
    // Each stage reads one buffer and writes the other (work and scratch in
    // turn). The first input goes where the last stage's output then lands in
    // work, so that no final copy is needed.
    Frame* in = numStages % 2 == 0 ? work : scratch;
    Frame* out = in == work ? scratch : work;
    in[0] = { left, right };
    int count = 1;
    int s = 0;

    // The look-ahead holds only at the start of a base frame: every active
    // decimator stage expects the first input of a pair.
    bool ahead = lookAheadPossible;

    for (int t = 0; t < numStages; ++t)
        ahead = ahead && stages[t].downPhase == 0;

    lookAheadReady = ahead;

    if (ahead)
    {
        OversamplerStage& s0 = stages[0];
        const OversamplerStage& s1 = stages[1];
        const __m128d z = halfbandAhead (s1.downPairs, s1.downRun + s1.downRunPos);
        storeFrame (lookAheadStage1, z);

        int index = s0.upIndex;
        int pos = s0.upRunPos;
        const __m128d x = loadFrame (in[0]);
        const Frame* const h = pushFrame<OversamplerStage::upHistoryLength> (s0.upHist, index, s0.upRun, pos, s0.upRunMask, x);
        s0.upIndex = index;
        s0.upRunPos = pos;
        const Frame* const d = s0.downRun + s0.downRunPos;

        interpolateWithLookAhead (s0.upPairs, h, x, out[0], out[1], s0.downPairs, d, z, lookAheadDecimated);

        count = 2;
        Frame* const written = out;
        out = in;
        in = written;
        s = 1;
    }

    for (; s < numStages; ++s)
    {
        interpolateStage (stages[s], in, out, count);
        count *= 2;
        Frame* const written = out;
        out = in;
        in = written;
    }
}

void Oversampler::downsample (double left, double right) noexcept
{
    if (numStages == 0)
    {
        decimated = { left, right };
        return;
    }

    __m128d x = _mm_set_pd (right, left);
    const bool ahead = lookAheadReady;
    lookAheadReady = false;

    for (int s = numStages - 1; s >= 0; --s)
    {
        OversamplerStage& st = stages[s];
        const Frame* const h = pushFrame<OversamplerStage::downHistoryLength> (st.downHist, st.downIndex, st.downRun,
                                                                               st.downRunPos, st.downRunMask, x);

        const int p = st.downPhase;
        st.downPhase = 1 - p;

        if (p == 1)
            return; // this input produces no output

        if (ahead && s <= 1)
            x = loadFrame (s == 1 ? lookAheadStage1 : lookAheadDecimated);
        else
            x = decimate (st, h, x);
    }

    storeFrame (decimated, x);
}

// One decimator stage over n inputs (pairs of doubles, left then right) with
// the stage's filter sum given as a function: pushes every input and writes
// the output of each input that starts a pair to out. early, when given, is
// the output of the first such input, worked out ahead. Returns the number of
// outputs.
template <typename Sum>
static int decimateInputs (OversamplerStage& st, const double* in, int n, double (*out)[2], const Frame* early, Sum sum) noexcept
{
    int index = st.downIndex;
    int pos = st.downRunPos;
    const int mask = st.downRunMask;
    const double (*const p)[2] = st.downPairs;
    int produced = 0;
    int j = 0;

    const auto push = [&] (__m128d x)
    {
        return pushFrame<OversamplerStage::downHistoryLength> (st.downHist, index, st.downRun, pos, mask, x);
    };

    // An input that completes a pair begun before.
    if (st.downPhase == 1)
    {
        push (_mm_loadu_pd (in));
        j = 1;
    }

    for (; j < n; j += 2)
    {
        const __m128d x = _mm_loadu_pd (in + 2 * j);
        const Frame* const h = push (x);
        _mm_store_pd (out[produced], early != nullptr ? loadFrame (*early) : sum (p, h, x));
        early = nullptr;
        ++produced;

        if (j + 1 < n)
            push (_mm_loadu_pd (in + 2 * j + 2));
    }

    // n - (first input) inputs from a pair boundary: an odd number leaves a pair open.
    st.downPhase = (st.downPhase + n) % 2;
    st.downIndex = index;
    st.downRunPos = pos;
    return produced;
}

void Oversampler::downsampleFrames (const Frame* frames, int count) noexcept
{
    if (count <= 0)
        return;

    if (numStages == 0)
    {
        decimated = frames[count - 1];
        return;
    }

    // Stage by stage from the top: a stage takes all its inputs, and the
    // outputs it emits (one per pair) are the next lower stage's inputs.
    // Left uninitialised (no Frame constructors): every entry read was written first.
    alignas (16) double buffers[2][maxFactor][2];
    const double* in = &frames[0].left;
    int n = count;
    int b = 0;
    const bool ahead = lookAheadReady;
    lookAheadReady = false;

    for (int s = numStages - 1; s >= 0 && n > 0; --s)
    {
        OversamplerStage& st = stages[s];
        double (*const out)[2] = buffers[b];

        // With the look-ahead ready, the first input is the first call after
        // upsample, and the first outputs of stages 1 and 0 are worked out already.
        const Frame* const early = ! ahead || s > 1 ? nullptr : s == 1 ? &lookAheadStage1 : &lookAheadDecimated;

        // The stage's filter, chosen once for all its inputs.
        const auto run = [&] (auto sum) { return decimateInputs (st, in, n, out, early, sum); };
        using Pairs = const double (*)[2];
        int produced;

        if (st.halfbandB && st.tapsA == 17)
            produced = run ([] (Pairs p, const Frame* h, __m128d) { return decimateHalfband<8> (p, 17, h); });
        else if (st.halfbandB && st.tapsA == 33)
            produced = run ([] (Pairs p, const Frame* h, __m128d) { return decimateHalfband<16> (p, 33, h); });
        else if (! st.halfbandB && st.tapsB == 16)
            produced = run ([] (Pairs p, const Frame* h, __m128d x) { return decimateFull<16> (p, 16, h, x); });
        else if (! st.halfbandB && st.tapsB == 32)
            produced = run ([] (Pairs p, const Frame* h, __m128d x) { return decimateFull<32> (p, 32, h, x); });
        else
            produced = run ([&st] (Pairs, const Frame* h, __m128d x) { return decimate (st, h, x); });

        if (s == 0 && produced > 0)
            storeFrame (decimated, _mm_load_pd (out[produced - 1]));

        in = &out[0][0];
        n = produced;
        b = 1 - b;
    }
}

void Oversampler::reset() noexcept
{
    for (auto& st : stages)
        clearStageHistories (st);

    for (auto& frame : work)
        frame = Frame {};

    fillWetRing (ring, Frame {});
    lookAheadReady = false;
    lookAheadStage1 = Frame {};
    lookAheadDecimated = Frame {};
    ringIndex = 0;
    decimated = Frame {};
}
