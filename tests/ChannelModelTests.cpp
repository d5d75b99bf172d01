/*
 * Checks the model of one channel from its parts up to whole steps: the two-sided diode clipper,
 * the clipper stage with its memory, the core solver, the magnetising curve and the table that
 * stands in for it. Reference values come from fixed numbers, from putting results back into the
 * equation they solve, and from independent numerics such as Simpson's rule and central
 * differences. Where two code paths must agree, the results are compared exactly instead of within
 * a tolerance. State lives in the ChannelModel objects, so the order of steps within a test
 * matters: one step leaves the history that the next one reads.
 */
#include <gtest/gtest.h>

#include "ChannelModel.h"
#include "Oversampler.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
double nextUp (double x) { return std::nextafter (x, std::numeric_limits<double>::infinity()); }
double nextDown (double x) { return std::nextafter (x, -std::numeric_limits<double>::infinity()); }

// Mean of the clipper over [a, b] by composite Simpson's rule.
double meanOfClip (const ChannelModel& ch, double a, double b)
{
    // Simpson's rule needs an even number of intervals. The end points have weight 1 and are
    // already in the sum; inside, odd points weigh 4 and even points 2.
    constexpr int n = 2000;
    const double h = (b - a) / n;
    double sum = ch.diodeClip (a) + ch.diodeClip (b);

    for (int i = 1; i < n; ++i)
        sum += (i % 2 == 1 ? 4.0 : 2.0) * ch.diodeClip (a + h * i);

    // sum * h / 3 is the integral; dividing by b - a turns it into the mean, so a and b must
    // differ.
    return sum * h / 3.0 / (b - a);
}

// A channel whose core and DC blocker pass the clipper stage through unchanged,
// so that one model step shows the clipper stage's output c (times the trim).
struct ClipperProbe
{
    // Carries the clipper memory from one step to the next, and tests read it directly after a
    // step.
    ChannelModel ch;
    int factor;

    explicit ClipperProbe (int f) : factor (f)
    {
        // c3 divides the step factor dt * 0.5 / c3, so a huge value makes that factor vanish. The
        // state then stays near 0, where the curve is 0 too, and nothing is taken off the input.
        ch.coefficients.c3 = 1e300; // the core state cannot move: its output is its input
    }

    double step (double x)
    {
        ChannelModel channels[2] = { ch, ch };
        const ChannelStepContext context { channels, factor, 1.0, 1.0, 1.0 };
        // Without clearing, the DC blocker would add a share of the previous step to this one, and
        // the output would no longer be a plain multiple of c.
        channels[0].hpfPrevIn = channels[0].hpfPrevOut = 0.0;
        const double out = processChannelSample (context, 0, x);
        // Only channel 0 was stepped. Copying it back keeps its clipper history; without this each
        // step would start again from the same state.
        ch = channels[0];
        return out;
    }

    // What step returns when the clipper stage gives c.
    static double fromClipper (double c) { return c * 1.0 * 1.0018501072063795; }
};
} // namespace

//==============================================================================
TEST (Clipper, ThresholdsAndKneesOfTheTwoHalfWaves)
{
    // Both functions take the sign from their argument but return positive magnitudes. The
    // half-waves differ: the negative one has the lower threshold and a knee about six times as
    // wide.
    const ChannelModel ch;
    EXPECT_DOUBLE_EQ (ch.clipperThreshold (1.0), 0.2141865509506532);
    EXPECT_DOUBLE_EQ (ch.clipperKnee (1.0), 0.0006599105225932712);
    EXPECT_DOUBLE_EQ (ch.clipperThreshold (-1.0), 0.2081246130720507);
    EXPECT_DOUBLE_EQ (ch.clipperKnee (-1.0), 0.004065163454668142);
    // Zero and NaN count as positive.
    EXPECT_EQ (ch.clipperThreshold (0.0), ch.clipperThreshold (1.0));
    EXPECT_EQ (ch.clipperKnee (std::nan ("")), ch.clipperKnee (1.0));
}

TEST (Clipper, KneeWidthIsFlooredSoNothingDividesByZero)
{
    ChannelModel ch;
    ch.coefficients.c12 = -1.0; // positive knee (1 - 1) * c1 = 0
    EXPECT_EQ (ch.clipperKnee (1.0), 1e-5);
    // With the knee at its floor, an input of 1.0 is far beyond the threshold, so the solver, the
    // antiderivative and the slope all have to cope with the narrowest knee.
    const double y = ch.diodeClip (1.0);
    EXPECT_TRUE (std::isfinite (y));
    EXPECT_TRUE (std::isfinite (ch.clipperAntiderivative (1.0, y)));
    EXPECT_TRUE (std::isfinite (ch.clipperSlope (1.0, y)));
}

TEST (Clipper, DiodeClipAtTheGivenInputs)
{
    // Past the threshold the output grows only logarithmically: from 1 to 10 it rises by about
    // 0.0017 on the positive side and by about 0.0103 on the negative side, with its wider knee.
    const ChannelModel ch;
    const struct { double x, y; } cases[] = {
        { 1.0, 0.218856348 },   { -1.0, -0.229445001 }, { 10.0, 0.220524128 },
        { -10.0, -0.239766291 }, { 0.25, 0.216772754 },  { -0.25, -0.216676892 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (ch.diodeClip (c.x), c.y, 1e-9) << "x = " << c.x;
}

TEST (Clipper, IdentityBitForBitInTheLinearRegion)
{
    const ChannelModel ch;
    // Each edge lies 25 knee widths below its threshold: 0.2141866 - 25 * 0.00065991 = 0.1976888,
    // and on the negative side 0.2081246 - 25 * 0.00406516 = 0.1064955. There the exponential term
    // is knee * exp (-25), around 1e-14, which is why switching formulas at the edge makes no
    // audible step.
    const double positiveEdge = 0.19768878788582142;
    const double negativeEdge = -0.10649552670534716;

    const double inside[] = { 0.0, -0.0, 1e-300, 0.05, 0.1, nextDown (positiveEdge),
                              -1e-300, -0.05, nextUp (negativeEdge) };

    for (const double x : inside)
    {
        const double y = ch.diodeClip (x);
        // Comparing bytes and not values makes -0.0 count as different from 0.0, so the sign of
        // zero must survive as well.
        EXPECT_EQ (std::memcmp (&x, &y, sizeof (double)), 0) << "x = " << x;
    }

    // Just beyond the edges the clipper takes over, differing only in the last digits.
    for (const double x : { positiveEdge, nextUp (positiveEdge), negativeEdge, nextDown (negativeEdge) })
    {
        // The edge itself already belongs to the clipper branch; the last value passed through
        // unchanged is its neighbour towards zero.
        const double y = ch.diodeClip (x);
        EXPECT_NE (y, x) << "x = " << x;
        EXPECT_NEAR (y, x, std::abs (x) * 1e-10) << "x = " << x;
    }
}

TEST (Clipper, SolvesTheDiodeEquationAndIsOdd)
{
    const ChannelModel ch;

    for (const double x : { 0.2, 0.215, 0.3, 1.0, 5.0, 32.0, 160.0, -0.11, -0.2, -1.0, -32.0, -160.0 })
    {
        const double y = ch.diodeClip (x);
        const double thr = ch.clipperThreshold (x), knee = ch.clipperKnee (x);
        // Rebuilds the input from the output: |x| = |y| + knee * exp ((|y| - thr) / knee). For x =
        // 1, y = 0.218856 lies 7.076 knees above the threshold, the exponential term is 0.781144,
        // and the sum is 1 again.
        const double rebuilt = std::abs (y) + knee * std::exp ((std::abs (y) - thr) / knee);
        EXPECT_NEAR (rebuilt, std::abs (x), std::abs (x) * 1e-13) << "x = " << x;
        EXPECT_EQ (std::signbit (y), std::signbit (x));
        EXPECT_LT (std::abs (y), std::abs (x));
    }
}

TEST (Clipper, AntiderivativeMatchesTheMeanOfTheClipper)
{
    // In the linear region the clipper is y = x, so its antiderivative is x * x / 2 exactly. All
    // four points lie inside the edges near 0.1977 and -0.1065.
    const ChannelModel ch;

    for (const double x : { 0.0, 0.1, -0.1, 0.19 })
        EXPECT_EQ (ch.clipperAntiderivative (x, x), x * x / 2.0);

    // Several intervals cross an edge, such as 0.19 to 0.21 and -0.12 to -0.1, and -0.3 to 0.3
    // crosses both. A jump in the antiderivative where the formulas meet would show up here as a
    // wrong mean.
    const struct { double a, b; } intervals[] = {
        { 0.19, 0.21 }, { 0.25, 0.2501 }, { 0.9, 1.1 }, { 3.0, 3.5 },
        { -0.12, -0.1 }, { -0.3, -0.29 }, { -1.1, -0.9 }, { -0.3, 0.3 }, { -0.05, 0.25 },
    };

    for (const auto& iv : intervals)
    {
        // The antiderivative takes the clipper's output along with x, so y must be the solution
        // for that same x.
        const double fa = ch.clipperAntiderivative (iv.a, ch.diodeClip (iv.a));
        const double fb = ch.clipperAntiderivative (iv.b, ch.diodeClip (iv.b));
        EXPECT_NEAR ((fb - fa) / (iv.b - iv.a), meanOfClip (ch, iv.a, iv.b), 1e-9)
            << "[" << iv.a << ", " << iv.b << "]";
    }
}

TEST (Clipper, SlopeIsTheDerivativeOfTheClipper)
{
    const ChannelModel ch;

    for (const double x : { 0.05, 0.2, 0.214, 0.22, 1.0, -0.05, -0.15, -0.21, -1.0 })
    {
        // A central difference over 2e-7: short enough to follow the narrow positive knee, long
        // enough for rounding in the two clipper values to stay far below the tolerance.
        const double h = 1e-7;
        const double numeric = (ch.diodeClip (x + h) - ch.diodeClip (x - h)) / (2 * h);
        EXPECT_NEAR (ch.clipperSlope (x, ch.diodeClip (x)), numeric, 1e-6) << "x = " << x;
    }
}

//==============================================================================
TEST (ClipperStage, OversampledMeansAndBaseRateClip)
{
    {
        // Two inputs in the linear region: the mean, half a model sample of delay.
        ClipperProbe probe (16);
        // The cleared memory holds x = 0, so the first step averages 0 and 0.1 to 0.05. The next
        // one averages 0.1 and 0.04 to 0.07, which shows that the previous input was stored.
        EXPECT_EQ (probe.step (0.1), ClipperProbe::fromClipper (0.05));
        EXPECT_EQ (probe.step (0.04), ClipperProbe::fromClipper ((0.1 + 0.04) * 0.5));
    }
    {
        // Two equal inputs beyond the knee: the ill-conditioned branch gives y exactly.
        ClipperProbe probe (16);
        // Only loads the memory: this step runs from 0 to 0.7 and its output is of no interest.
        // With the second 0.7 the difference quotient would be 0 / 0, hence the separate branch.
        probe.step (0.7);
        EXPECT_EQ (probe.step (0.7), ClipperProbe::fromClipper (probe.ch.diodeClip (0.7)));
        EXPECT_EQ (probe.ch.adaaPrevX, 0.7);
        EXPECT_EQ (probe.ch.adaaPrevY, probe.ch.diodeClip (0.7));
        EXPECT_EQ (probe.ch.adaaPrevSlope, probe.ch.clipperSlope (0.7, probe.ch.adaaPrevY));
    }
    {
        // A larger step: the antiderivative's difference quotient, the mean of the clipper.
        ClipperProbe probe (16);
        probe.step (0.5);
        // The tolerance is needed because the reference mean is itself a numerical integral,
        // unlike the exact comparisons above.
        EXPECT_NEAR (probe.step (1.0), ClipperProbe::fromClipper (meanOfClip (probe.ch, 0.5, 1.0)), 1e-9);
    }
    {
        // Base rate: the plain clipper, and the clipper memory is not touched.
        ClipperProbe probe (1);
        EXPECT_EQ (probe.step (0.7), ClipperProbe::fromClipper (probe.ch.diodeClip (0.7)));
        // These are the values of the cleared state: input 0 and slope 1, the clipper's slope in
        // its linear region.
        EXPECT_EQ (probe.ch.adaaPrevX, 0.0);
        EXPECT_EQ (probe.ch.adaaPrevSlope, 1.0);
    }
}

TEST (ClipperStage, ZeroFromTheClearedStateGivesZeroAndLeavesTheHistories)
{
    for (const int factor : { 1, 16 })
    {
        ChannelModel channels[2];
        channels[0].sharedTable = channels[0].activeTable = &sharedMagnetisationTable();
        channels[0].hpfGain = 0.99;
        channels[0].hpfFeedback = 0.98;
        // The last three values are deliberately not 1, so that a zero input has to stay zero
        // through scaling, clipper, core and DC blocker alike.
        const ChannelStepContext context { channels, factor, 3.0, 2.0, 0.5 };

        EXPECT_EQ (processChannelSample (context, 0, 0.0), 0.0);
        const ChannelModel& ch = channels[0];
        EXPECT_EQ (ch.adaaPrevX, 0.0);
        EXPECT_EQ (ch.adaaPrevF, 0.0);
        EXPECT_EQ (ch.adaaPrevY, 0.0);
        EXPECT_EQ (ch.adaaPrevSlope, 1.0);
        EXPECT_EQ (ch.coreState, 0.0);
        EXPECT_EQ (ch.coreInputPrev, 0.0);
        EXPECT_EQ (ch.coreMagPrev, 0.0);
        EXPECT_EQ (ch.hpfPrevIn, 0.0);
        EXPECT_EQ (ch.hpfPrevOut, 0.0);
    }
}

//==============================================================================
// Stereo frames step both channels in the two lanes of one register, with
// both ways of every branch computed and each lane keeping its own. Each lane
// must give the bits of the one-channel step, with the channels far apart
// (one deep in the clipper and beyond the core's knees, the other quiet) and
// both loud, on the shared table and on a private copy (where each lane forms
// its segments).
TEST (ChannelPair, StereoFramesGiveTheBitsOfOneChannelSteps)
{
    // Equal contents at another address: the lookup takes its other path while the curve stays the
    // same, so results may not depend on which path ran.
    const auto copy = std::make_unique<MagnetisationTable> (buildMagnetisationTable());

    for (const MagnetisationTable* table : { &sharedMagnetisationTable(), (const MagnetisationTable*) copy.get() })
    {
        // Two separate sets with the same starting state. One is stepped in pairs, the other
        // channel by channel, and neither touches the other's history.
        ChannelModel paired[2], single[2];

        for (ChannelModel* ch : { &paired[0], &paired[1], &single[0], &single[1] })
        {
            ch->sharedTable = ch->activeTable = table;
            ch->hpfGain = 0.99999;
            ch->hpfFeedback = 0.99998;
        }

        constexpr int factor = 16;
        const ChannelStepContext pairContext { paired, factor, 2.5, 1.7, 0.6 };
        const ChannelStepContext singleContext { single, factor, 2.5, 1.7, 0.6 };
        std::uint32_t seed = 3;

        for (int frame = 0; frame < 3000; ++frame)
        {
            Frame in[factor], out[factor];

            for (int i = 0; i < factor; ++i)
            {
                // Counts model samples over the whole run, 16 to a frame. At 768000 per second the
                // 3000 frames last 1/16 s, so the 30 Hz tone passes through nearly two cycles and
                // drives the core both ways.
                const int n = frame * factor + i;
                // Unsigned arithmetic wraps modulo 2^32, which makes the sequence the same on each
                // run. Dividing by 2^32 and subtracting 0.5 gives noise from -0.5 up to, but not
                // including, 0.5.
                seed = seed * 1664525u + 1013904223u;
                const double noise = (double) seed / 4294967296.0 - 0.5;
                // The right channel turns loud for a while: both lanes beyond the knee.
                const double right = (frame / 500) % 2 == 0 ? 0.02 * noise
                                                            : 1.1 * std::sin (2.0 * 3.141592653589793 * 47.0 * n / 768000.0) + 0.1 * noise;
                in[i] = { 1.5 * std::sin (2.0 * 3.141592653589793 * 30.0 * n / 768000.0) + 0.2 * noise, right };
            }

            processChannelFrames (pairContext, 2, in, factor, out);

            for (int i = 0; i < factor; ++i)
            {
                // Stops at the first difference: the states have then parted, and later samples
                // would differ merely as a consequence.
                ASSERT_EQ (out[i].left, processChannelSample (singleContext, 0, in[i].left)) << "frame " << frame;
                ASSERT_EQ (out[i].right, processChannelSample (singleContext, 1, in[i].right)) << "frame " << frame;
            }
        }

        for (int c = 0; c < 2; ++c)
        {
            // Equal outputs could still hide a lane that wrote back the wrong history after its
            // last sample, so the states are compared too, along with the count of unconverged
            // solves.
            EXPECT_EQ (paired[c].coreState, single[c].coreState);
            EXPECT_EQ (paired[c].coreMagPrev, single[c].coreMagPrev);
            EXPECT_EQ (paired[c].adaaPrevF, single[c].adaaPrevF);
            EXPECT_EQ (paired[c].hpfPrevOut, single[c].hpfPrevOut);
            EXPECT_EQ (paired[c].solverNonConvergenceCount, single[c].solverNonConvergenceCount);
        }

        // Guards against an empty success in which the core never moved.
        EXPECT_GT (std::abs (paired[0].coreState), 0.0);
    }
}

//==============================================================================
TEST (CoreSolver, ZeroDriveFromTheClearedState)
{
    ChannelModel ch;
    EXPECT_EQ (ch.solveCore (0.0), 0.0);
    EXPECT_EQ (ch.coreState, 0.0);
    EXPECT_EQ (ch.coreMagPrev, 0.0);
    EXPECT_EQ (ch.solverNonConvergenceCount, 0u);
}

TEST (CoreSolver, TimeConstantIsFloored)
{
    // NaN is in the list because an ordinary "less than" test is false for it and would let it
    // past the floor.
    for (const double c3 : { 0.0, -1.0, std::nan ("") })
    {
        ChannelModel floored, reference;
        floored.coefficients.c3 = c3;
        reference.coefficients.c3 = 1e-7;

        // The three inputs run through one continuing state, so the second and third outputs also
        // compare what the steps before them stored.
        for (const double u : { 0.3, -0.7, 0.1 })
            EXPECT_EQ (floored.solveCore (u), reference.solveCore (u)) << "c3 = " << c3;
    }
}

TEST (CoreSolver, EachStepSolvesTheTrapezoidalEquation)
{
    // Table and analytic curve, a loud low-frequency drive that reaches both knees.
    for (const bool useTable : { true, false })
    {
        ChannelModel ch;
        ch.sharedTable = &sharedMagnetisationTable();
        ch.activeTable = useTable ? ch.sharedTable : nullptr;
        // Half a time step over the time constant: the weight the trapezoidal rule gives to the
        // old and the new rate of change alike.
        const double a = ch.dt * 0.5 / ch.coefficients.c3;
        double maxM = 0.0, minM = 0.0;

        for (int n = 0; n < 40000; ++n)
        {
            // A 20 Hz cycle takes 38400 steps at this rate, so 40000 steps cover a full one and
            // reach both the positive and the negative knee.
            const double u = 3.0 * std::sin (2.0 * 3.141592653589793 * 20.0 * n / 768000.0);
            // Has to be read before solveCore, which overwrites all three with the values of the
            // new step.
            const double mPrev = ch.coreState, uPrev = ch.coreInputPrev, gPrev = ch.coreMagPrev;
            const double out = ch.solveCore (u);
            double slope = 0.0;
            const double g = ch.lookupMagnetisation (ch.coreState, slope);
            // Puts the solved state back into m = mPrev + a * ((u - g) + (uPrev - gPrev)). The
            // curve is evaluated afresh at the new state, so the check does not lean on the
            // solver's own idea of having converged.
            const double residual = ch.coreState - mPrev - a * ((u - g) + (uPrev - gPrev));
            ASSERT_NEAR (residual, 0.0, 1e-12) << "step " << n;
            // After the step coreMagPrev holds the curve value of this step, and the output is the
            // drive less that value.
            ASSERT_EQ (out, u - ch.coreMagPrev);
            maxM = std::max (maxM, ch.coreState);
            minM = std::min (minM, ch.coreState);
        }

        EXPECT_EQ (ch.solverNonConvergenceCount, 0u);
        EXPECT_GT (maxM, 1.1);  // beyond the positive knee
        EXPECT_LT (minM, -0.95); // beyond the negative knee
    }
}

//==============================================================================
TEST (MagnetisingCurve, ValuesAndSlopesAtTheGivenPoints)
{
    const ModelCoefficients k;
    double slope = 0.0;

    EXPECT_EQ (evaluateMagnetisation (0.0, k, slope), 0.0);
    EXPECT_NEAR (slope, 0.0014857233, 1e-10);

    EXPECT_NEAR (evaluateMagnetisation (1.0, k, slope), 0.00256249, 1e-8);
    // The curve is not symmetric: at -1 its magnitude is about forty times that at +1.
    EXPECT_NEAR (evaluateMagnetisation (-1.0, k, slope), -0.103481, 1e-6);

    evaluateMagnetisation (-2.0, k, slope);
    EXPECT_NEAR (slope, 1.025, 1e-3);

    // The curve passes 1 between 1.296 and 1.298 and then climbs from about 1.2 at 1.3 to about
    // 1.6 million at 1.5, hence the relative comparison for the last point.
    EXPECT_LT (evaluateMagnetisation (1.296, k, slope), 1.0);
    EXPECT_GT (evaluateMagnetisation (1.298, k, slope), 1.0);
    EXPECT_NEAR (evaluateMagnetisation (1.3, k, slope), 1.2, 0.05);
    EXPECT_NEAR (evaluateMagnetisation (1.5, k, slope) / 1.6e6, 1.0, 0.05);
}

TEST (MagnetisingCurve, SlopeIsTheDerivativeAndTheCurveIncreases)
{
    const ModelCoefficients k;
    double previous = -std::numeric_limits<double>::infinity();

    for (double m = -3.0; m <= 1.6; m += 0.01)
    {
        double slope = 0.0, s1 = 0.0, s2 = 0.0;
        const double g = evaluateMagnetisation (m, k, slope);
        const double h = 1e-6;
        const double numeric = (evaluateMagnetisation (m + h, k, s1) - evaluateMagnetisation (m - h, k, s2)) / (2 * h);
        // Slopes here range from about 0.001 to many millions, so the tolerance is relative; the
        // small absolute part covers rounding where the slope is tiny.
        EXPECT_NEAR (slope, numeric, std::abs (slope) * 1e-5 + 1e-9) << "m = " << m;
        EXPECT_GT (slope, 0.0) << "m = " << m;
        EXPECT_GT (g, previous) << "m = " << m;
        previous = g;
    }
}

TEST (MagnetisingCurve, StiffeningStaysFiniteBeyondItsExponentCap)
{
    const ModelCoefficients k;
    double slope = 0.0;
    const double g = evaluateMagnetisation (40.0, k, slope);
    EXPECT_TRUE (std::isfinite (g));
    EXPECT_TRUE (std::isfinite (slope));
    // The cap limits the exponent but must not flatten the curve: it still has to rise from 20 to
    // 40.
    EXPECT_GT (g, evaluateMagnetisation (20.0, k, slope));

    ModelCoefficients off = k;
    off.c10 = 0.0; // stiffening switched off: the curve rises only with the ramps
    // With the default c10 the same point gives about 1.6 million.
    EXPECT_LT (evaluateMagnetisation (1.5, off, slope), 1.0);
}

TEST (MagnetisingCurve, SmoothRampDividedDifference)
{
    const double w = 0.021348598432759696;
    // A smooth version of max (t, 0): near 0 for strongly negative t, near t for strongly positive
    // t, and w / 2, about 0.0107, at the corner.
    auto ramp = [w] (double t) { return (t + std::hypot (t, w)) / 2.0; };

    // The pairs cross the corner, stay on one side of it, step backwards, or take a step smaller
    // than the corner's width.
    const struct { double a, d; } cases[] = {
        { -1.1, 0.5 }, { -1.1, 1.5 }, { 0.3, -0.2 }, { 0.0, 0.01 }, { -0.9, -0.3 }, { 2.0, 1.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (smoothRampDividedDifference (c.a, c.d, w), (ramp (c.a + c.d) - ramp (c.a)) / c.d, 1e-12)
            << c.a << ", " << c.d;

    // d = 0 gives R'(a) = S(a) / (2 H(a)).
    for (const double a : { -1.0, -0.01, 0.0, 0.02, 1.0 })
    {
        const double h = std::hypot (a, w);
        // At a = 0, h equals w and the result is w / (2 * w) = 0.5, halfway between the flat and
        // the rising side.
        EXPECT_NEAR (smoothRampDividedDifference (a, 0.0, w), (a + h) / (2.0 * h), 1e-15) << a;
    }
}

//==============================================================================
TEST (MagnetisationTableTest, NodesHoldTheAnalyticCurveAndNoSlopeIsLimited)
{
    const MagnetisationTable& table = sharedMagnetisationTable();
    const ModelCoefficients k;

    for (int i = 0; i < MagnetisationTable::numNodes; ++i)
    {
        double slope = 0.0;
        // Node 0 is at -2 and node 16384 at 0. The spacing is a power of two, so m is exact and
        // the stored values can be compared for equality.
        const double m = i * (1.0 / 8192.0) - 2.0;
        const double g = evaluateMagnetisation (m, k, slope);
        ASSERT_EQ (table.nodes[i].g, g) << "node " << i;
        ASSERT_EQ (table.nodes[i].slope, slope) << "node " << i;
    }
}

TEST (MagnetisationTableTest, BuildingTwiceGivesIdenticalTablesAndTheSharedOneIsSingle)
{
    const auto a = std::make_unique<MagnetisationTable> (buildMagnetisationTable());
    EXPECT_EQ (std::memcmp (a.get(), &sharedMagnetisationTable(), sizeof (MagnetisationTable)), 0);
    EXPECT_EQ (&sharedMagnetisationTable(), &sharedMagnetisationTable());
}

TEST (MagnetisationTableTest, LookupAgreesWithTheAnalyticCurve)
{
    ChannelModel ch;
    ch.sharedTable = ch.activeTable = &sharedMagnetisationTable();
    const ModelCoefficients k;

    // Exactly on the nodes, including the slope.
    for (int i = 1; i < MagnetisationTable::numNodes - 1; i += 7)
    {
        // The end nodes are left out here because lookups at -2 and 2 bypass the table.
        const double m = i * (1.0 / 8192.0) - 2.0;
        double ts = 0.0, as = 0.0;
        ASSERT_EQ (ch.lookupMagnetisation (m, ts), evaluateMagnetisation (m, k, as)) << m;
        ASSERT_EQ (ts, as) << m;
    }

    // Between the nodes: within 1e-10 relative below 1.2, 1e-5 in the steep part up to 2.
    for (double m = -1.99987; m < 2.0; m += 0.000731)
    {
        // A stride of 0.000731 is about 5.99 node spacings, so the position within a segment
        // shifts by about 0.012 each round and the samples sweep through whole segments, not just
        // one spot.
        double ts = 0.0, as = 0.0;
        const double g = evaluateMagnetisation (m, k, as);
        const double tolerance = (m < 1.2 ? 1e-10 : 1e-5) * std::abs (g);
        ASSERT_NEAR (ch.lookupMagnetisation (m, ts), g, tolerance) << "m = " << m;
    }

    // At the ends and beyond, and for non-finite m: the analytic curve itself.
    for (const double m : { -2.0, 2.0, -2.5, 2.1, 40.0 })
    {
        double ts = 0.0, as = 0.0;
        EXPECT_EQ (ch.lookupMagnetisation (m, ts), evaluateMagnetisation (m, k, as)) << m;
        EXPECT_EQ (ts, as) << m;
    }
}

// The shared table's lookups read prepared segments and find the nearer node
// by rounding; a channel on a private copy of the table forms each segment
// from its two nodes and takes floor (p). Both must give the same bits,
// including at the ties between two nodes and for -0.
TEST (MagnetisationTableTest, PreparedSegmentsGiveTheBitsOfSegmentsFormedFromTheNodes)
{
    const auto copy = std::make_unique<MagnetisationTable> (buildMagnetisationTable());
    ChannelModel prepared, formed;
    prepared.sharedTable = prepared.activeTable = &sharedMagnetisationTable();
    formed.sharedTable = formed.activeTable = copy.get();

    // Awkward roundings: both zeros, subnormal numbers, the value one double short of the tie at
    // half a spacing below 0, and the outermost values strictly inside the table.
    std::vector<double> ms = { 0.0, -0.0, 1e-310, -1e-310, (-0.5 + std::ldexp (1.0, -54)) / 8192.0,
                               nextUp (-2.0), nextDown (2.0) };

    // Nodes, midpoints between nodes (ties, at even and odd nodes) and their neighbours.
    for (const int k : { -16383, -16000, -4097, -2, -1, 0, 1, 2, 3, 1001, 8192, 9000, 16382, 16383 })
        for (const double offset : { 0.0, 0.5, -0.5 })
        {
            // k counts nodes from m = 0, so k = 3 with offset 0.5 gives 3.5 / 8192, the tie
            // between nodes 3 and 4. Dividing by a power of two keeps the ties exact.
            const double m = ((double) k + offset) / 8192.0;
            ms.insert (ms.end(), { m, nextUp (m), nextDown (m) });
        }

    std::uint32_t seed = 7;

    for (int i = 0; i < 200000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        // Spreads the samples evenly over the table's range, from -2 up to just below 2.
        ms.push_back (((double) seed / 4294967296.0) * 4.0 - 2.0);
    }

    // Compares representations, so that 0.0 and -0.0 count as different, which ASSERT_EQ on
    // doubles would let pass.
    const auto bits = [] (double x) { std::uint64_t b; std::memcpy (&b, &x, sizeof b); return b; };

    for (const double m : ms)
    {
        double preparedSlope = 0.0, formedSlope = 0.0;
        const double preparedG = prepared.lookupMagnetisation (m, preparedSlope);
        const double formedG = formed.lookupMagnetisation (m, formedSlope);
        ASSERT_EQ (bits (preparedG), bits (formedG)) << "m = " << m;
        ASSERT_EQ (bits (preparedSlope), bits (formedSlope)) << "m = " << m;
    }
}

TEST (MagnetisationTableTest, SelectionRequiresTheExactCurveCoefficients)
{
    const MagnetisationTable* table = &sharedMagnetisationTable();
    const ModelCoefficients defaults;

    // Each case changes one coefficient through a member pointer. Those that shape the curve must
    // drop the table, even for a change in the last bit; those used elsewhere, such as the
    // clipper's c12 or the time constant c3, must keep it.
    struct Case { const char* name; double ModelCoefficients::*field; double value; bool keepsTable; };
    const Case cases[] = {
        { "c4 one ulp up", &ModelCoefficients::c4, nextUp (defaults.c4), false },
        { "c5 NaN", &ModelCoefficients::c5, std::nan (""), false },
        { "c8 changed", &ModelCoefficients::c8, 0.0, false },
        { "c11 changed", &ModelCoefficients::c11, 0.02, false },
        { "c0 changed", &ModelCoefficients::c0, 0.3, true },
        { "c1 changed", &ModelCoefficients::c1, 0.01, true },
        { "c2 changed", &ModelCoefficients::c2, 0.0, true },
        { "c3 changed", &ModelCoefficients::c3, 1.0, true },
        { "c12 changed", &ModelCoefficients::c12, 0.5, true },
    };

    for (const auto& c : cases)
    {
        ChannelModel ch;
        ch.sharedTable = table;
        ModelCoefficients k;
        k.*c.field = c.value;
        ch.selectMagnetisationTable (k);
        // A null activeTable sends lookups to the analytic curve, so a table built for other
        // coefficients is not used.
        EXPECT_EQ (ch.activeTable, c.keepsTable ? table : nullptr) << c.name;
        // The new coefficients are stored whether or not the table is kept. The byte comparison
        // also works for the NaN case, where == would fail.
        EXPECT_EQ (std::memcmp (&ch.coefficients, &k, sizeof k), 0) << c.name;
    }
}
