#include <gtest/gtest.h>

#include "Oversampler.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;

std::unique_ptr<Oversampler> makeOversampler (int factor)
{
    auto os = std::make_unique<Oversampler>();
    os->prepare (factor);
    return os;
}

// Least-squares fit of y[n] = A sin (w n - phi) + B cos (w n - phi) + C over
// [first, last) for a sine x[n] = sin (w n): returns the delay in samples of
// the sinusoid in y relative to x (within half a period).
double sineDelay (const std::vector<double>& y, double w, int first, int last)
{
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n1 = 0, ys = 0, yc = 0, y1 = 0;

    for (int n = first; n < last; ++n)
    {
        const double s = std::sin (w * n), c = std::cos (w * n);
        ss += s * s; sc += s * c; cc += c * c; s1 += s; c1 += c; n1 += 1;
        ys += y[(size_t) n] * s; yc += y[(size_t) n] * c; y1 += y[(size_t) n];
    }

    // Solve the 3x3 normal equations by Cramer's rule.
    const double m[3][3] = { { ss, sc, s1 }, { sc, cc, c1 }, { s1, c1, n1 } };
    const double r[3] = { ys, yc, y1 };
    auto det = [] (const double a[3][3])
    {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
             + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det (m);
    double coef[2];

    for (int col = 0; col < 2; ++col)
    {
        double t[3][3];
        std::memcpy (t, m, sizeof t);

        for (int row = 0; row < 3; ++row)
            t[row][col] = r[row];

        coef[col] = det (t) / d;
    }

    // y = a sin + b cos = R sin (w n + theta), theta = atan2 (b, a); delay = -theta / w.
    return -std::atan2 (coef[1], coef[0]) / w;
}
} // namespace

TEST (Oversampler, BesselI0)
{
    const struct { double x, i0; } cases[] = {
        { 0.0, 1.0 }, { 1.0, 1.2660658777520082 }, { 8.0, 427.56411572180474 }, { 10.0, 2815.716628466254 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (besselI0 (c.x), c.i0, c.i0 * 1e-14) << c.x;
}

TEST (Oversampler, FactorStagesAndRingLength)
{
    const struct { int request, factor, stages, topTapsB, ringLength; } cases[] = {
        { -3, 1, 0, 0, 128 }, { 0, 1, 0, 0, 128 }, { 1, 1, 0, 0, 128 },
        { 2, 2, 1, 224, 16 }, { 3, 4, 2, 32, 8 }, { 4, 4, 2, 32, 8 },
        { 8, 8, 3, 16, 6 }, { 16, 16, 4, 16, 5 }, { 32, 32, 5, 32, 4 }, { 40, 32, 5, 32, 4 },
    };

    for (const auto& c : cases)
    {
        const auto os = makeOversampler (c.request);
        EXPECT_EQ (os->factor, c.factor) << c.request;
        EXPECT_EQ (os->numStages, c.stages) << c.request;
        EXPECT_EQ (os->ringLength, c.ringLength) << c.request;

        for (int s = 0; s < os->numStages; ++s)
        {
            const auto& st = os->stages[s];
            EXPECT_EQ (st.tapsA, Oversampler::stageTaps[s]);
            EXPECT_EQ (st.halfbandA, s > 0);

            if (s == os->numStages - 1)
            {
                EXPECT_EQ (st.tapsB, c.topTapsB) << c.request;
                EXPECT_FALSE (st.halfbandB);
            }
            else
            {
                EXPECT_EQ (st.tapsB, st.tapsA);
                EXPECT_EQ (st.halfbandB, st.halfbandA);
            }
        }
    }
}

TEST (Oversampler, FilterSumsAndSymmetry)
{
    const auto os = makeOversampler (32);

    for (int s = 0; s < Oversampler::maxStages; ++s)
    {
        const auto& st = os->stages[s];
        const int n = st.tapsA, c = (n - 1) / 2;
        double sum = 0.0;

        for (int k = 0; k < n; ++k)
        {
            sum += st.coeffA[k];
            EXPECT_EQ (st.coeffA[k], st.coeffA[n - 1 - k]) << "stage " << s << " tap " << k;
        }

        EXPECT_NEAR (sum, 1.0, 1e-14) << "stage " << s;

        for (int k = n; k < OversamplerStage::maxTaps; ++k)
            EXPECT_EQ (st.coeffA[k], 0.0);

        if (st.halfbandA)
        {
            EXPECT_EQ (st.coeffA[c], 0.5);

            for (int k = 0; k < n; k += 2)
            {
                if (k != c)
                {
                    EXPECT_EQ (st.coeffA[k], 0.0) << "stage " << s << " tap " << k;
                }
            }
        }
    }
}

TEST (Oversampler, TopFilterBUndoesTheTwoPointAverage)
{
    for (const int factor : { 2, 4, 8, 16, 32 })
    {
        const auto os = makeOversampler (factor);
        const auto& st = os->stages[os->numStages - 1];
        const int n = st.tapsA, c = (n - 1) / 2;

        // T: filter A with its Nyquist response removed at the centre tap; S its sum.
        std::vector<double> t (st.coeffA, st.coeffA + n);
        double nyquist = 0.0;

        for (int i = 0; i < n; ++i)
            nyquist += (i % 2 == 0 ? 1.0 : -1.0) * t[(size_t) i];

        t[(size_t) c] -= (c % 2 == 0 ? 1.0 : -1.0) * nyquist;
        double s = 0.0;

        for (double v : t)
            s += v;

        ASSERT_EQ (st.tapsB, n - 1);
        double sumB = 0.0;

        for (int k = 0; k < n - 1; ++k)
        {
            sumB += st.coeffB[k];
            EXPECT_EQ (st.coeffB[k], st.coeffB[n - 2 - k]) << factor << " tap " << k;
        }

        EXPECT_NEAR (sumB, 1.0, 1e-14) << factor;

        // B convolved with (1, 1) is 2 T / S.
        for (int k = 0; k < n; ++k)
        {
            const double b0 = k < n - 1 ? st.coeffB[k] : 0.0;
            const double b1 = k > 0 ? st.coeffB[k - 1] : 0.0;
            EXPECT_NEAR (b0 + b1, 2.0 * t[(size_t) k] / s, 1e-15) << factor << " tap " << k;
        }
    }
}

TEST (Oversampler, ConstantInputPassesAtUnityGain)
{
    for (const int factor : { 2, 4, 8, 16, 32 })
    {
        const auto os = makeOversampler (factor);

        for (int n = 0; n < 400; ++n)
        {
            os->upsample (1.0, -1.0);

            for (int i = 0; i < factor; ++i)
            {
                if (n >= 200)
                {
                    ASSERT_NEAR (os->work[i].left, 1.0, 1e-5) << factor;
                    ASSERT_NEAR (os->work[i].right, -1.0, 1e-5) << factor;
                }

                os->downsample (os->work[i].left, os->work[i].right);
            }

            if (n >= 300)
            {
                ASSERT_NEAR (os->decimated.left, 1.0, 1e-9) << factor;
                ASSERT_NEAR (os->decimated.right, -1.0, 1e-9) << factor;
            }
        }
    }
}

TEST (Oversampler, WithoutStagesFramesPassUnchanged)
{
    const auto os = makeOversampler (1);
    os->upsample (0.25, -0.5);
    EXPECT_EQ (os->work[0].left, 0.25);
    EXPECT_EQ (os->work[0].right, -0.5);
    os->downsample (0.125, 0.75);
    EXPECT_EQ (os->decimated.left, 0.125);
    EXPECT_EQ (os->decimated.right, 0.75);
}

TEST (Oversampler, OnlyTheFirstDownsampleOfAFrameUpdatesTheOutput)
{
    for (const int factor : { 2, 16, 32 })
    {
        const auto os = makeOversampler (factor);

        for (int n = 0; n < 300; ++n)
        {
            os->upsample (std::sin (0.05 * n), std::cos (0.07 * n));
            os->downsample (os->work[0].left, os->work[0].right);
            const Frame first = os->decimated;

            for (int i = 1; i < factor; ++i)
            {
                os->downsample (os->work[i].left, os->work[i].right);
                ASSERT_EQ (os->decimated.left, first.left);
                ASSERT_EQ (os->decimated.right, first.right);
            }

            for (int s = 0; s < os->numStages; ++s)
                ASSERT_EQ (os->stages[s].downPhase, 0);
        }
    }
}

// The wet path's timing: with the clipper's two-point average between upsample
// and downsample and the ring exchange of the engine, a low sine comes out
// exactly 128 base frames later; without the average, 1/(2 factor) earlier.
TEST (Oversampler, RingAlignsTheWetPathToExactly128Frames)
{
    for (const bool averaged : { true, false })
    {
        for (const int factor : { 2, 4, 8, 16, 32 })
        {
            const auto os = makeOversampler (factor);
            const double w = 2.0 * pi / 1000.0;
            const int frames = 6000;
            std::vector<double> out ((size_t) frames);
            double previous = 0.0;

            for (int n = 0; n < frames; ++n)
            {
                os->upsample (std::sin (w * n), 0.0);

                for (int i = 0; i < factor; ++i)
                {
                    const double x = os->work[i].left;
                    const double y = averaged ? (x + previous) * 0.5 : x;
                    previous = x;
                    os->downsample (y, 0.0);

                    if (i == 0)
                    {
                        Frame& slot = os->ring[os->ringIndex];
                        out[(size_t) n] = slot.left;
                        slot = os->decimated;

                        if (++os->ringIndex == os->ringLength)
                            os->ringIndex = 0;
                    }
                }
            }

            const double expected = averaged ? 128.0 : 128.0 - 1.0 / (2.0 * factor);
            EXPECT_NEAR (sineDelay (out, w, 1000, frames), expected, 1e-6)
                << "factor " << factor << (averaged ? " averaged" : " plain");
        }
    }
}

TEST (Oversampler, ResetKeepsTheFiltersAndRestartsTheSameWay)
{
    for (const int factor : { 2, 8, 32 })
    {
        auto run = [factor] (Oversampler& os)
        {
            std::vector<double> out;

            for (int n = 0; n < 400; ++n)
            {
                os.upsample (std::sin (0.3 * n) + 0.2, std::cos (0.11 * n));

                for (int i = 0; i < factor; ++i)
                {
                    out.push_back (os.work[i].left);
                    os.downsample (os.work[i].left * 0.9, os.work[i].right);
                }

                out.push_back (os.decimated.left);
                out.push_back (os.decimated.right);
            }

            return out;
        };

        const auto fresh = makeOversampler (factor);
        const auto first = run (*fresh);
        fresh->ringIndex = 3;
        fresh->ring[0] = { 1.0, 1.0 };
        fresh->reset();
        EXPECT_EQ (fresh->ringIndex, 0);
        EXPECT_EQ (fresh->ring[0].left, 0.0);
        EXPECT_EQ (run (*fresh), first) << factor;
    }
}

// From factor 8 on, upsample works out the coming decimator output of stages
// 1 and 0 ahead of the first downsample call of the frame. The result must be
// the same bits as summing in that call: noise over a wide range of levels,
// the decimator fed a nonlinear function of the interpolator's output, a reset
// in the middle, and frames with an extra downsample call that put the
// decimator out of step with the calling contract for a while.
TEST (Oversampler, LookAheadGivesTheSameBitsAsSummingInTheCall)
{
    for (const int factor : { 8, 16, 32 })
    {
        const auto ahead = makeOversampler (factor);
        const auto plain = makeOversampler (factor);
        ASSERT_TRUE (ahead->lookAheadPossible) << factor;
        plain->lookAheadPossible = false;
        std::uint32_t seed = 7;
        int used = 0;

        for (int n = 0; n < 3000; ++n)
        {
            seed = seed * 1664525u + 1013904223u;
            const double level = std::ldexp (1.0, (int) (seed >> 27) - 16);
            const double x = level * ((double) (seed >> 8) / 16777216.0 - 0.5);

            if (n == 1500)
            {
                ahead->reset();
                plain->reset();
            }

            ahead->upsample (x, -0.5 * x + 1e-3);
            plain->upsample (x, -0.5 * x + 1e-3);
            used += ahead->lookAheadReady ? 1 : 0;
            ASSERT_FALSE (plain->lookAheadReady);
            ASSERT_EQ (std::memcmp (ahead->work, plain->work, sizeof (Frame) * (size_t) factor), 0) << factor << " frame " << n;

            // factor frames with one call too many: out of step, then back in step.
            const int calls = n >= 700 && n < 700 + factor ? factor + 1 : factor;

            for (int i = 0; i < calls; ++i)
            {
                const Frame& f = plain->work[i % factor];
                ahead->downsample (std::tanh (f.left), f.right * f.right);
                plain->downsample (std::tanh (f.left), f.right * f.right);
                ASSERT_EQ (std::memcmp (&ahead->decimated, &plain->decimated, sizeof (Frame)), 0) << factor << " frame " << n;
            }
        }

        EXPECT_GT (used, 2900) << factor; // off only while the phases are out of step
    }
}

// downsampleFrames must leave the same state and output as the same frames fed
// through downsample one by one: whole base frames as the engine feeds them,
// and frames split into uneven pieces or with a frame too many, which start
// a piece in the middle of a pair. With and without the look-ahead.
TEST (Oversampler, DownsampleFramesMatchesOneCallPerFrame)
{
    for (const bool lookAhead : { true, false })
    {
        for (const int factor : { 1, 2, 4, 8, 16, 32 })
        {
            const auto single = makeOversampler (factor);
            const auto batch = makeOversampler (factor);
            single->lookAheadPossible = single->lookAheadPossible && lookAhead;
            batch->lookAheadPossible = batch->lookAheadPossible && lookAhead;
            std::uint32_t seed = 11;

            for (int n = 0; n < 1500; ++n)
            {
                seed = seed * 1664525u + 1013904223u;
                const double x = std::ldexp (1.0, (int) (seed >> 27) - 16) * ((double) (seed >> 8) / 16777216.0 - 0.5);
                single->upsample (x, 0.25 - x);
                batch->upsample (x, 0.25 - x);

                Frame wet[Oversampler::maxFactor + 1];
                const int count = n >= 500 && n < 500 + factor ? factor + 1 : factor;

                for (int i = 0; i < count; ++i)
                    wet[i] = { std::sin (3.0 * single->work[i % factor].left), single->work[i % factor].right };

                for (int i = 0; i < count; ++i)
                    single->downsample (wet[i].left, wet[i].right);

                // Whole frames, except a stretch where each frame comes in two pieces.
                const int split = n >= 800 && n < 900 ? (int) (seed >> 28) % count : 0;
                batch->downsampleFrames (wet, split);
                batch->downsampleFrames (wet + split, count - split);

                ASSERT_EQ (std::memcmp (&single->decimated, &batch->decimated, sizeof (Frame)), 0)
                    << factor << (lookAhead ? " look-ahead" : "") << " frame " << n;
            }

            for (int s = 0; s < single->numStages; ++s)
            {
                const auto& a = single->stages[s];
                const auto& b = batch->stages[s];
                EXPECT_EQ (a.downIndex, b.downIndex) << factor << " stage " << s;
                EXPECT_EQ (a.downPhase, b.downPhase) << factor << " stage " << s;
                EXPECT_EQ (std::memcmp (a.downHist, b.downHist, sizeof a.downHist), 0) << factor << " stage " << s;
            }
        }
    }
}
