#include "Oversampler.h"

#include <cmath>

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

    fillUpsamplerHistory (stage.upHist, Frame {});

    for (auto& frame : stage.downHist)
        frame = Frame {};

    stage.upIndex = 0;
    stage.downIndex = 0;
    stage.downPhase = 0;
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
    work[0] = { left, right };
    int count = 1;

    for (int s = 0; s < numStages; ++s)
    {
        OversamplerStage& st = stages[s];
        constexpr int len = OversamplerStage::upHistoryLength;

        for (int j = 0; j < count; ++j)
        {
            st.upIndex = (st.upIndex + 1) % len;
            st.upHist[st.upIndex] = work[j];

            Frame even;

            if (st.halfbandA)
            {
                // 2 x the centre tap is 1 and the other even taps are 0:
                // the even phase is the input delayed to the centre tap.
                even = st.upHist[wrapBack (st.upIndex, (st.tapsA - 1) / 4, len)];
            }
            else
            {
                for (int k = 0; k < st.tapsA; k += 2)
                {
                    const double c = 2.0 * st.coeffA[k];
                    const Frame& h = st.upHist[wrapBack (st.upIndex, k / 2, len)];
                    even.left += c * h.left;
                    even.right += c * h.right;
                }
            }

            Frame odd;

            for (int k = 1; k < st.tapsA; k += 2)
            {
                const double c = 2.0 * st.coeffA[k];
                const Frame& h = st.upHist[wrapBack (st.upIndex, (k - 1) / 2, len)];
                odd.left += c * h.left;
                odd.right += c * h.right;
            }

            scratch[2 * j] = even;
            scratch[2 * j + 1] = odd;
        }

        count *= 2;

        for (int j = 0; j < count; ++j)
            work[j] = scratch[j];
    }
}

void Oversampler::downsample (double left, double right) noexcept
{
    if (numStages == 0)
    {
        decimated = { left, right };
        return;
    }

    Frame x { left, right };

    for (int s = numStages - 1; s >= 0; --s)
    {
        OversamplerStage& st = stages[s];
        constexpr int len = OversamplerStage::downHistoryLength;

        st.downIndex = (st.downIndex + 1) % len;
        st.downHist[st.downIndex] = x;

        const int p = st.downPhase;
        st.downPhase = 1 - p;

        if (p == 1)
            return; // this input produces no output

        Frame y;

        if (st.halfbandB)
        {
            // Filters A and B are equal: the centre tap and the odd taps.
            const Frame& centre = st.downHist[wrapBack (st.downIndex, (st.tapsA - 1) / 2, len)];
            y.left = 0.5 * centre.left;
            y.right = 0.5 * centre.right;

            for (int k = 1; k < st.tapsA; k += 2)
            {
                const Frame& h = st.downHist[wrapBack (st.downIndex, k, len)];
                y.left += st.coeffA[k] * h.left;
                y.right += st.coeffA[k] * h.right;
            }
        }
        else
        {
            for (int k = 0; k < st.tapsB; ++k)
            {
                const Frame& h = st.downHist[wrapBack (st.downIndex, k, len)];
                y.left += st.coeffB[k] * h.left;
                y.right += st.coeffB[k] * h.right;
            }
        }

        x = y;
    }

    decimated = x;
}

void Oversampler::reset() noexcept
{
    for (auto& st : stages)
    {
        fillUpsamplerHistory (st.upHist, Frame {});

        for (auto& frame : st.downHist)
            frame = Frame {};

        st.upIndex = 0;
        st.downIndex = 0;
        st.downPhase = 0;
    }

    for (auto& frame : work)
        frame = Frame {};

    fillWetRing (ring, Frame {});
    ringIndex = 0;
    decimated = Frame {};
}
