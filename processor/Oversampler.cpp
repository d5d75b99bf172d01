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

inline int wrapBack (int index, int positionsBack, int length) noexcept
{
    const int i = index - positionsBack;
    return i < 0 ? i + length : i;
}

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

// acc + c x frame, in both lanes: c is a coefficient pair (the same value twice).
inline __m128d multiplyAdd (__m128d acc, const double (&c)[2], const Frame& frame) noexcept
{
    return _mm_add_pd (acc, _mm_mul_pd (_mm_load_pd (c), loadFrame (frame)));
}

// acc + sum over j < n of pairs[j * pairStep] x history[start - j * frameStep],
// added one by one in that order (the loop is only unrolled).
template <int pairStep, int frameStep>
inline __m128d sumBackwards (__m128d acc, const double (*pairs)[2], const Frame* history, int start, int n) noexcept
{
    int j = 0;

    for (; j + 4 <= n; j += 4)
    {
        acc = multiplyAdd (acc, pairs[j * pairStep], history[start - j * frameStep]);
        acc = multiplyAdd (acc, pairs[(j + 1) * pairStep], history[start - (j + 1) * frameStep]);
        acc = multiplyAdd (acc, pairs[(j + 2) * pairStep], history[start - (j + 2) * frameStep]);
        acc = multiplyAdd (acc, pairs[(j + 3) * pairStep], history[start - (j + 3) * frameStep]);
    }

    for (; j < n; ++j)
        acc = multiplyAdd (acc, pairs[j * pairStep], history[start - j * frameStep]);

    return acc;
}

// Reading n history frames backwards from index in a circular history: the
// first ones lie at index, index - 1, ..., 0, the rest wrap around to the end.
// Returns how many come before the wrap.
inline int framesBeforeWrap (int index, int n) noexcept
{
    return n < index + 1 ? n : index + 1;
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

// Clears one stage's running state: both histories, their indices and the
// decimator's phase. Filters, tap counts and flags stay.
static void clearStageHistories (OversamplerStage& stage) noexcept
{
    fillUpsamplerHistory (stage.upHist, Frame {});

    for (auto& frame : stage.downHist)
        frame = Frame {};

    stage.upIndex = 0;
    stage.downIndex = 0;
    stage.downPhase = 0;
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
    reset();
}

void Oversampler::upsample (double left, double right) noexcept
{
    // Each stage reads one buffer and writes the other (work and scratch in
    // turn); the frames end in work.
    Frame* in = work;
    Frame* out = scratch;
    work[0] = { left, right };
    int count = 1;

    for (int s = 0; s < numStages; ++s)
    {
        OversamplerStage& st = stages[s];
        constexpr int len = OversamplerStage::upHistoryLength;
        const Frame* const hist = st.upHist;

        for (int j = 0; j < count; ++j)
        {
            st.upIndex = st.upIndex + 1 == len ? 0 : st.upIndex + 1;
            st.upHist[st.upIndex] = in[j];
            const int index = st.upIndex;

            // Both sums run from the newest history frame backwards, each tap
            // 2 x coeffA[k] (the doubling restores the level lost to the inserted zeros).
            __m128d even = _mm_setzero_pd();
            __m128d odd = _mm_setzero_pd();

            if (st.halfbandA)
            {
                // 2 x the centre tap is 1 and the other even taps are 0:
                // the even phase is the input delayed to the centre tap.
                even = loadFrame (hist[wrapBack (index, (st.tapsA - 1) / 4, len)]);

                // Odd k = 2b + 1 reads the frame b back.
                const int numOdd = st.tapsA / 2;
                const int first = framesBeforeWrap (index, numOdd);

                odd = sumBackwards<2, 1> (odd, &st.upPairs[1], hist, index, first);
                odd = sumBackwards<2, 1> (odd, &st.upPairs[2 * first + 1], hist, index - first + len, numOdd - first);
            }
            else
            {
                // Even k = 2b and odd k = 2b + 1 read the same frame b back:
                // the two sums advance together, each in its own order.
                const int numOdd = st.tapsA / 2; // one fewer than the even taps (the length is odd)
                const int first = framesBeforeWrap (index, numOdd);

                const auto evenAndOdd = [&st, hist] (__m128d& e, __m128d& o, int start, int b0, int n)
                {
                    int b = 0;

                    for (; b + 2 <= n; b += 2)
                    {
                        const __m128d h0 = loadFrame (hist[start - b]);
                        const __m128d h1 = loadFrame (hist[start - b - 1]);
                        e = _mm_add_pd (e, _mm_mul_pd (_mm_load_pd (st.upPairs[2 * (b0 + b)]), h0));
                        o = _mm_add_pd (o, _mm_mul_pd (_mm_load_pd (st.upPairs[2 * (b0 + b) + 1]), h0));
                        e = _mm_add_pd (e, _mm_mul_pd (_mm_load_pd (st.upPairs[2 * (b0 + b) + 2]), h1));
                        o = _mm_add_pd (o, _mm_mul_pd (_mm_load_pd (st.upPairs[2 * (b0 + b) + 3]), h1));
                    }

                    for (; b < n; ++b)
                    {
                        const __m128d h = loadFrame (hist[start - b]);
                        e = _mm_add_pd (e, _mm_mul_pd (_mm_load_pd (st.upPairs[2 * (b0 + b)]), h));
                        o = _mm_add_pd (o, _mm_mul_pd (_mm_load_pd (st.upPairs[2 * (b0 + b) + 1]), h));
                    }
                };

                evenAndOdd (even, odd, index, 0, first);
                evenAndOdd (even, odd, index - first + len, first, numOdd - first);

                even = multiplyAdd (even, st.upPairs[2 * numOdd], hist[wrapBack (index, numOdd, len)]);
            }

            storeFrame (out[2 * j], even);
            storeFrame (out[2 * j + 1], odd);
        }

        count *= 2;
        Frame* const written = out;
        out = in;
        in = written;
    }

    if (in != work)
        for (int j = 0; j < count; ++j)
            work[j] = in[j];
}

void Oversampler::downsample (double left, double right) noexcept
{
    if (numStages == 0)
    {
        decimated = { left, right };
        return;
    }

    __m128d x = _mm_set_pd (right, left);

    for (int s = numStages - 1; s >= 0; --s)
    {
        OversamplerStage& st = stages[s];
        constexpr int len = OversamplerStage::downHistoryLength;

        st.downIndex = st.downIndex + 1 == len ? 0 : st.downIndex + 1;
        storeFrame (st.downHist[st.downIndex], x);

        const int p = st.downPhase;
        st.downPhase = 1 - p;

        if (p == 1)
            return; // this input produces no output

        const Frame* const hist = st.downHist;
        const int index = st.downIndex;
        __m128d y;

        if (st.halfbandB)
        {
            // Filters A and B are equal: the centre tap and the odd taps, k back.
            y = _mm_mul_pd (_mm_set1_pd (0.5), loadFrame (hist[wrapBack (index, (st.tapsA - 1) / 2, len)]));

            // Odd k = 2b + 1 reads the frame k back; those up to index come before the wrap.
            const int numOdd = st.tapsA / 2;
            const int first = index < 1 ? 0 : (index + 1) / 2 < numOdd ? (index + 1) / 2 : numOdd;
            y = sumBackwards<2, 2> (y, &st.downPairs[1], hist, index - 1, first);
            y = sumBackwards<2, 2> (y, &st.downPairs[2 * first + 1], hist, index - 2 * first - 1 + len, numOdd - first);
        }
        else
        {
            y = _mm_setzero_pd();
            const int first = framesBeforeWrap (index, st.tapsB);
            y = sumBackwards<1, 1> (y, st.downPairs, hist, index, first);
            y = sumBackwards<1, 1> (y, &st.downPairs[first], hist, index - first + len, st.tapsB - first);
        }

        x = y;
    }

    storeFrame (decimated, x);
}

void Oversampler::reset() noexcept
{
    for (auto& st : stages)
        clearStageHistories (st);

    for (auto& frame : work)
        frame = Frame {};

    fillWetRing (ring, Frame {});
    ringIndex = 0;
    decimated = Frame {};
}
