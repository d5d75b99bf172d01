#include "ChannelModel.h"

#include "Oversampler.h"

#include <cmath>

#include <emmintrin.h> // SSE2, part of every x86-64 CPU

namespace
{
constexpr double kneeFloor = 1e-5;              // smallest knee width of the clipper
constexpr double linearRegionKnees = 25.0;      // the clipper is exact identity this many knees below thr
constexpr int wrightOmegaMaxCorrections = 5;
constexpr double wrightOmegaTolerance = 2e-14;  // relative to |e| + 1
constexpr double adaaMinimumScale = 0.001;      // floor of the step size test of the anti-aliased clipper
constexpr double adaaRelativeStep = 1e-5;
constexpr double coreTimeConstantFloor = 1e-7;  // seconds
constexpr int coreMaxUpdates = 32;
constexpr double coreRelativeTolerance = 1.7763568394002505e-15; // 2^-49
constexpr double smallestNormal = 2.2250738585072014e-308;       // 2^-1022
constexpr double outputTrim = 1.0018501072063795;                // about +0.016 dB

// Selects a when the mask (all ones or all zeros, from an SSE2 compare) is set, else b.
inline __m128d selectPd (__m128d mask, __m128d a, __m128d b) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
}

inline double selectSd (__m128d mask, double a, double b) noexcept
{
    return _mm_cvtsd_f64 (selectPd (mask, _mm_set_sd (a), _mm_set_sd (b)));
}

// The Wright omega solve's start value for e, as the clipper takes it.
inline double wrightOmegaStart (double e) noexcept
{
    if (e <= 1.0)
    {
        const double ee = std::exp (e);
        return ee / (ee + 1.0);
    }

    const double le = std::log (e);
    return e - le + le / e;
}

// The value and slope of a segment at t from its near node (sigma -1 when it
// runs downward).
inline double segmentValue (const MagnetisationSegments::Segment& s, double t, bool downward, double& slope) noexcept
{
    slope = ((s.threeA3 * t + s.twoA2) * t + s.m0) * (downward ? -MagnetisationTable::nodesPerUnit : MagnetisationTable::nodesPerUnit);
    return ((s.a3 * t + s.a2) * t + s.m0) * t + s.nearG;
}

// g(m) and its slope from the table, for -2 < m < 2, with the segment formed
// from its two nodes. The cubic Hermite segment is evaluated from the nearer
// of the two nodes around m (the lower one on a tie), so t stays within [0, 0.5].
inline double tableCurve (const MagnetisationTable& table, double m, double& slope) noexcept
{
    const double p = m * MagnetisationTable::nodesPerUnit;
    const double fl = std::floor (p);
    const int i = (int) fl;
    const double f = p - fl;

    // With the far node below (f > 0.5) the segment runs from node i + 1 down to i.
    const bool downward = f > 0.5;
    const double t = downward ? (fl + 1.0) - p : f;
    return segmentValue (formMagnetisationSegment (table, i + MagnetisationTable::centreNode, downward), t, downward, slope);
}

// Finding the nearer node by rounding. Adding 1.5 x 2^52 to p (|p| < 2^51)
// rounds it to the nearest integer n, which the low 32 bits of the sum hold
// in two's complement; d = p - n is exact. For d >= 0 (also -0) n is floor (p)
// and the segment runs upward from n with t = d; for d < 0 it runs downward
// from n with t = n - p = -d. The nearer-node rule breaks ties toward the
// lower node, rounding toward the even one: the two inputs where that differs
// (d = -0.5, and p = -0.5 + 2^-54, where p - floor (p) rounds to 0.5) are the
// ones with fl (d + 1) <= 0.5, and they take the segment-forming lookup.
constexpr double roundingBias = 6755399441055744.0; // 1.5 x 2^52
constexpr double tieLimit = 0.5;

// g(m) and its slope from the prepared segments, for -2 < m < 2; the same
// bits as tableCurve, without forming the segment.
inline double segmentCurve (const MagnetisationSegments& segments, const MagnetisationTable& table, double m,
                            double& slope) noexcept
{
    const double p = m * MagnetisationTable::nodesPerUnit;
    const double n = (p + roundingBias) - roundingBias;
    const double d = p - n;

    if (! (d + 1.0 > tieLimit))
        return tableCurve (table, m, slope);

    const bool downward = d < 0.0;
    const double t = downward ? n - p : d;
    return segmentValue (segments.entries[2 * ((int) n + MagnetisationTable::centreNode) + (downward ? 1 : 0)], t, downward, slope);
}

// g(m) and its slope: from the active table when it covers m, else the
// analytic curve. segments are the active table's, or null.
inline double lookupCurve (const ChannelModel& ch, const MagnetisationSegments* segments, double m, double& slope) noexcept
{
    if (ch.activeTable == nullptr || ! (m > MagnetisationTable::lowerEnd) || ! (m < MagnetisationTable::upperEnd))
        return evaluateMagnetisation (m, ch.coefficients, slope); // also every non-finite m

    if (segments != nullptr)
        return segmentCurve (*segments, *ch.activeTable, m, slope);

    return tableCurve (*ch.activeTable, m, slope);
}

// a = dt / (2 tau) of the trapezoidal core step, tau floored at 1e-7 s.
inline double coreStepFactor (const ChannelModel& ch) noexcept
{
    // Written so that a NaN time constant also takes the floor.
    const double tau = ch.coefficients.c3 > coreTimeConstantFloor ? ch.coefficients.c3 : coreTimeConstantFloor;
    return ch.dt * 0.5 / tau;
}

// The prepared segments of the channel's table, when it uses the shared one.
inline const MagnetisationSegments* segmentsFor (const ChannelModel& ch) noexcept
{
    return ch.activeTable != nullptr ? segmentsOfSharedTable (ch.activeTable) : nullptr;
}

// The running values of one channel while it is stepped, held in locals so
// that they stay in registers across the steps of a frame; loaded from and
// stored back to the channel around each run of steps.
struct ChannelState
{
    double adaaPrevX, adaaPrevF, adaaPrevY, adaaPrevSlope;
    double coreState, coreInputPrev, coreMagPrev;
    double hpfPrevIn, hpfPrevOut;

    // The curve's slope at coreState, where the last core step ended (its
    // value there is coreMagPrev), so that a step starting from there need
    // not look the curve up again; none at the start of a run of steps.
    bool haveStateSlope;
    double stateSlope;

    explicit ChannelState (const ChannelModel& ch) noexcept
        : adaaPrevX (ch.adaaPrevX), adaaPrevF (ch.adaaPrevF), adaaPrevY (ch.adaaPrevY), adaaPrevSlope (ch.adaaPrevSlope),
          coreState (ch.coreState), coreInputPrev (ch.coreInputPrev), coreMagPrev (ch.coreMagPrev),
          hpfPrevIn (ch.hpfPrevIn), hpfPrevOut (ch.hpfPrevOut),
          haveStateSlope (false), stateSlope (0.0)
    {
    }

    void storeTo (ChannelModel& ch) const noexcept
    {
        ch.adaaPrevX = adaaPrevX;
        ch.adaaPrevF = adaaPrevF;
        ch.adaaPrevY = adaaPrevY;
        ch.adaaPrevSlope = adaaPrevSlope;
        ch.coreState = coreState;
        ch.coreInputPrev = coreInputPrev;
        ch.coreMagPrev = coreMagPrev;
        ch.hpfPrevIn = hpfPrevIn;
        ch.hpfPrevOut = hpfPrevOut;
    }
};

// One trapezoidal step of  c3 dm/dt = u - g(m):  the root of a g(m) + m - v by
// Newton's method inside a bracket that holds it. a = dt / (2 tau).
inline double solveCoreStep (ChannelModel& ch, const MagnetisationSegments* segments, ChannelState& st, double u,
                             double a) noexcept
{
    const double v = (u + st.coreInputPrev - st.coreMagPrev) * a + st.coreState;

    // g(0) = 0 and g increases, so the root of a g(m) + m - v lies between 0 and v.
    double hi = v > 0.0 ? v : 0.0;
    double lo = v < 0.0 ? v : 0.0;

    // Start from the last state, clamped into the bracket (m above hi cannot
    // also lie below lo, since hi >= 0 >= lo).
    const bool clamped = st.coreState > hi || st.coreState < lo;
    double m, g, gSlope;

    if (st.haveStateSlope && ! clamped)
    {
        // The last step ended here: its curve value and slope are at hand.
        m = st.coreState;
        g = st.coreMagPrev;
        gSlope = st.stateSlope;
    }
    else
    {
        m = st.coreState > hi ? hi : st.coreState < lo ? lo : st.coreState;
        g = lookupCurve (ch, segments, m, gSlope);
    }

    for (int update = 1;; ++update)
    {
        const double r = g * a + m - v;

        if (std::abs (r) <= (std::abs (m) + std::abs (v) + std::abs (g) * a) * coreRelativeTolerance + smallestNormal)
            break; // g is the curve at the final m, as the step's result needs it

        // The root lies below m when r > 0, else above: shrink the bracket (without a branch).
        const __m128d above = _mm_cmpgt_sd (_mm_set_sd (r), _mm_setzero_pd());
        hi = selectSd (above, m, hi);
        lo = selectSd (above, lo, m);

        m = m - r / (gSlope * a + 1.0);

        // Not finite, or not strictly inside the bracket (one test for both: a
        // comparison with a non-finite m fails, or the bracket is infinite and
        // the bisection gives the same): bisect.
        if (! (m > lo && m < hi))
            m = (hi + lo) * 0.5;

        g = lookupCurve (ch, segments, m, gSlope);

        if (update == coreMaxUpdates)
        {
            ++ch.solverNonConvergenceCount;
            break;
        }
    }

    st.haveStateSlope = true;
    st.stateSlope = gSlope;

    st.coreInputPrev = u;
    st.coreState = m;
    st.coreMagPrev = g;
    return u - g;
}

// What stays fixed for one channel over the steps of a frame.
struct StepConstants
{
    bool oversampled;
    double inputGain, coreDrive, outputGain;
    double coreFactor;                     // a = dt / (2 tau)
    double positiveThreshold, negativeThreshold, positiveKnee, negativeKnee; // the clipper's, per half-wave
    double positiveLinear, negativeLinear; // thr - 25 knees of each half-wave: the clipper's linear region
    double hpfGain, hpfFeedback;
    const MagnetisationSegments* segments;

    StepConstants (const ChannelModel& ch, const ChannelStepContext& context) noexcept
        : oversampled (context.osFactor > 1),
          inputGain (context.inputGain), coreDrive (context.coreDrive), outputGain (context.outputGain),
          coreFactor (coreStepFactor (ch)),
          positiveThreshold (ch.clipperThreshold (1.0)), negativeThreshold (ch.clipperThreshold (-1.0)),
          positiveKnee (ch.clipperKnee (1.0)), negativeKnee (ch.clipperKnee (-1.0)),
          positiveLinear (positiveThreshold - positiveKnee * linearRegionKnees),
          negativeLinear (negativeThreshold - negativeKnee * linearRegionKnees),
          hpfGain (ch.hpfGain), hpfFeedback (ch.hpfFeedback), segments (segmentsFor (ch))
    {
    }
};

// One model step: input gain, clipper (anti-aliased when oversampled), core, DC blocker, output gain.
inline double modelStep (ChannelModel& ch, ChannelState& st, const StepConstants& k, double x) noexcept
{
    x = x * k.inputGain;

    double c;

    if (! k.oversampled)
    {
        c = ch.diodeClip (x);
    }
    else
    {
        // First-order antiderivative anti-aliasing: the mean of the clipper
        // between the previous and the current input.
        const double ax = std::abs (x);
        double y, f, slope;

        if ((x < 0.0 ? k.negativeLinear : k.positiveLinear) > ax)
        {
            // y = x: the antiderivative is x^2 / 2 and the slope 1, exactly what
            // the general formulas give for y = x (their other terms are 0).
            y = x;
            f = (ax * 0.5) * ax;
            slope = 1.0;
        }
        else
        {
            y = ch.diodeClip (x);
            f = ch.clipperAntiderivative (x, y);
            slope = ch.clipperSlope (x, y);
        }

        if (y == x && st.adaaPrevY == st.adaaPrevX)
        {
            c = (st.adaaPrevX + x) * 0.5;
        }
        else
        {
            const double dx = x - st.adaaPrevX;
            double scale = ax > adaaMinimumScale ? ax : adaaMinimumScale;
            scale = std::abs (st.adaaPrevX) > scale ? std::abs (st.adaaPrevX) : scale;

            if (std::abs (dx) < scale * adaaRelativeStep)
                c = (y + st.adaaPrevY) * 0.5 - (slope - st.adaaPrevSlope) * dx / 12.0;
            else
                c = (f - st.adaaPrevF) / dx;
        }

        st.adaaPrevF = f;
        st.adaaPrevY = y;
        st.adaaPrevX = x;
        st.adaaPrevSlope = slope;
    }

    const double w = solveCoreStep (ch, k.segments, st, c * k.coreDrive, k.coreFactor);
    const double h = w / k.coreDrive;

    const double out = (h - st.hpfPrevIn) * k.hpfGain + k.hpfFeedback * st.hpfPrevOut;
    st.hpfPrevIn = h;
    st.hpfPrevOut = out;

    return out * k.outputGain * outputTrim;
}

//==============================================================================
// Both channels at once: lane 0 of every SSE2 register is the left channel,
// lane 1 the right. Each lane goes through exactly the operations, in exactly
// the order, of the one-channel step above; where the two channels would take
// different branches both ways are computed and each lane keeps its own, and
// the core solve runs until both lanes have converged, a converged lane
// keeping its values. So each lane's results are bit for bit the one-channel
// results.

inline __m128d absPd (__m128d x) noexcept
{
    return _mm_andnot_pd (_mm_set1_pd (-0.0), x);
}

inline double lane0 (__m128d x) noexcept { return _mm_cvtsd_f64 (x); }
inline double lane1 (__m128d x) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (x, x)); }

struct PairState
{
    __m128d adaaPrevX, adaaPrevF, adaaPrevY, adaaPrevSlope;
    __m128d coreState, coreInputPrev, coreMagPrev;
    __m128d hpfPrevIn, hpfPrevOut;

    // The curve's slope at coreState, where the last core step ended (its
    // value there is coreMagPrev); none at the start of a run of steps.
    bool haveStateSlope = false;
    __m128d stateSlope = _mm_setzero_pd();

    PairState (const ChannelModel& l, const ChannelModel& r) noexcept
        : adaaPrevX (_mm_set_pd (r.adaaPrevX, l.adaaPrevX)), adaaPrevF (_mm_set_pd (r.adaaPrevF, l.adaaPrevF)),
          adaaPrevY (_mm_set_pd (r.adaaPrevY, l.adaaPrevY)), adaaPrevSlope (_mm_set_pd (r.adaaPrevSlope, l.adaaPrevSlope)),
          coreState (_mm_set_pd (r.coreState, l.coreState)), coreInputPrev (_mm_set_pd (r.coreInputPrev, l.coreInputPrev)),
          coreMagPrev (_mm_set_pd (r.coreMagPrev, l.coreMagPrev)), hpfPrevIn (_mm_set_pd (r.hpfPrevIn, l.hpfPrevIn)),
          hpfPrevOut (_mm_set_pd (r.hpfPrevOut, l.hpfPrevOut))
    {
    }

    static void storeLanes (__m128d v, double& l, double& r) noexcept
    {
        l = lane0 (v);
        r = lane1 (v);
    }

    void storeTo (ChannelModel& l, ChannelModel& r) const noexcept
    {
        storeLanes (adaaPrevX, l.adaaPrevX, r.adaaPrevX);
        storeLanes (adaaPrevF, l.adaaPrevF, r.adaaPrevF);
        storeLanes (adaaPrevY, l.adaaPrevY, r.adaaPrevY);
        storeLanes (adaaPrevSlope, l.adaaPrevSlope, r.adaaPrevSlope);
        storeLanes (coreState, l.coreState, r.coreState);
        storeLanes (coreInputPrev, l.coreInputPrev, r.coreInputPrev);
        storeLanes (coreMagPrev, l.coreMagPrev, r.coreMagPrev);
        storeLanes (hpfPrevIn, l.hpfPrevIn, r.hpfPrevIn);
        storeLanes (hpfPrevOut, l.hpfPrevOut, r.hpfPrevOut);
    }
};

struct PairConstants
{
    ChannelModel& left;
    ChannelModel& right;
    const StepConstants& leftConstants;
    const StepConstants& rightConstants;
    __m128d inputGain, coreDrive, outputGain, coreFactor;
    __m128d positiveThreshold, negativeThreshold, positiveKnee, negativeKnee;
    __m128d positiveLinear, negativeLinear, hpfGain, hpfFeedback;
    // The shared segments when both channels use the shared table, else null
    // (each lane then looks its curve up on its own).
    const MagnetisationSegments* segments;

    PairConstants (ChannelModel& l, ChannelModel& r, const StepConstants& kl, const StepConstants& kr) noexcept
        : left (l), right (r), leftConstants (kl), rightConstants (kr),
          inputGain (_mm_set_pd (kr.inputGain, kl.inputGain)), coreDrive (_mm_set_pd (kr.coreDrive, kl.coreDrive)),
          outputGain (_mm_set_pd (kr.outputGain, kl.outputGain)), coreFactor (_mm_set_pd (kr.coreFactor, kl.coreFactor)),
          positiveThreshold (_mm_set_pd (kr.positiveThreshold, kl.positiveThreshold)),
          negativeThreshold (_mm_set_pd (kr.negativeThreshold, kl.negativeThreshold)),
          positiveKnee (_mm_set_pd (kr.positiveKnee, kl.positiveKnee)),
          negativeKnee (_mm_set_pd (kr.negativeKnee, kl.negativeKnee)),
          positiveLinear (_mm_set_pd (kr.positiveLinear, kl.positiveLinear)),
          negativeLinear (_mm_set_pd (kr.negativeLinear, kl.negativeLinear)),
          hpfGain (_mm_set_pd (kr.hpfGain, kl.hpfGain)), hpfFeedback (_mm_set_pd (kr.hpfFeedback, kl.hpfFeedback)),
          segments (l.activeTable == r.activeTable ? kl.segments : nullptr)
    {
    }
};

// The curve for both lanes, each lane exactly as the one-channel lookup
// gives it: both from the segments at once when both lanes lie inside the
// table and off the two tie inputs (see segmentCurve), else lane by lane.
inline __m128d lookupPair (const PairConstants& k, __m128d m, __m128d& slope) noexcept
{
    const __m128d p = _mm_mul_pd (m, _mm_set1_pd (MagnetisationTable::nodesPerUnit));
    const __m128d biased = _mm_add_pd (p, _mm_set1_pd (roundingBias));
    const __m128d n = _mm_sub_pd (biased, _mm_set1_pd (roundingBias));
    const __m128d d = _mm_sub_pd (p, n);

    const __m128d usable = _mm_and_pd (_mm_and_pd (_mm_cmpgt_pd (m, _mm_set1_pd (MagnetisationTable::lowerEnd)),
                                                   _mm_cmplt_pd (m, _mm_set1_pd (MagnetisationTable::upperEnd))),
                                       _mm_cmpgt_pd (_mm_add_pd (d, _mm_set1_pd (1.0)), _mm_set1_pd (tieLimit)));

    if (k.segments == nullptr || _mm_movemask_pd (usable) != 3)
    {
        double sl, sr;
        const double gl = lookupCurve (k.left, k.leftConstants.segments, lane0 (m), sl);
        const double gr = lookupCurve (k.right, k.rightConstants.segments, lane1 (m), sr);
        slope = _mm_set_pd (sr, sl);
        return _mm_set_pd (gr, gl);
    }

    // Downward lanes: t = n - p = -d (exact, and nonzero), sigma = -1.
    const __m128d downward = _mm_cmplt_pd (d, _mm_setzero_pd());
    const __m128d flip = _mm_and_pd (downward, _mm_set1_pd (-0.0));
    const __m128d t = _mm_xor_pd (d, flip);
    const __m128d sigmaScale = _mm_xor_pd (_mm_set1_pd (MagnetisationTable::nodesPerUnit), flip);

    const int down = _mm_movemask_pd (downward);
    const __m128i nodes = _mm_castpd_si128 (biased);
    const int nl = _mm_cvtsi128_si32 (nodes);
    const int nr = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (nodes, 2));
    const double* el = &k.segments->entries[2 * (nl + MagnetisationTable::centreNode) + (down & 1)].a3;
    const double* er = &k.segments->entries[2 * (nr + MagnetisationTable::centreNode) + (down >> 1)].a3;

    const __m128d l01 = _mm_loadu_pd (el), l23 = _mm_loadu_pd (el + 2), l45 = _mm_loadu_pd (el + 4);
    const __m128d r01 = _mm_loadu_pd (er), r23 = _mm_loadu_pd (er + 2), r45 = _mm_loadu_pd (er + 4);
    const __m128d a3 = _mm_unpacklo_pd (l01, r01), a2 = _mm_unpackhi_pd (l01, r01);
    const __m128d threeA3 = _mm_unpacklo_pd (l23, r23), twoA2 = _mm_unpackhi_pd (l23, r23);
    const __m128d m0 = _mm_unpacklo_pd (l45, r45), nearG = _mm_unpackhi_pd (l45, r45);

    slope = _mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (threeA3, t), twoA2), t), m0), sigmaScale);
    return _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_mul_pd (a3, t), a2), t), m0), t), nearG);
}

// The core step for both lanes. A lane that has converged keeps its m; its
// residual, recomputed from the same m and the same curve value, meets the
// tolerance again, so the loop ends once every lane meets it, and the curve
// of that last pass is each lane's g at its final m.
inline __m128d solveCorePair (const PairConstants& k, PairState& st, __m128d u) noexcept
{
    const __m128d a = k.coreFactor;
    const __m128d zero = _mm_setzero_pd();
    const __m128d v = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_add_pd (u, st.coreInputPrev), st.coreMagPrev), a), st.coreState);

    __m128d hi = _mm_and_pd (_mm_cmpgt_pd (v, zero), v); // v > 0 ? v : 0
    __m128d lo = _mm_and_pd (_mm_cmplt_pd (v, zero), v); // v < 0 ? v : 0

    // Start from the last state, clamped into the bracket. m above hi cannot
    // also lie below lo (hi >= 0 >= lo), so both tests can read the last state.
    const __m128d clampHigh = _mm_cmpgt_pd (st.coreState, hi);
    const __m128d clampLow = _mm_cmplt_pd (st.coreState, lo);

    __m128d m, g, gSlope;

    if (st.haveStateSlope && _mm_movemask_pd (_mm_or_pd (clampHigh, clampLow)) == 0)
    {
        // Both lanes start where the last step ended, whose curve value and
        // slope are at hand (the lookup is a pure function of m). Taking the
        // state itself, not a select of it, keeps the clamp off the chain.
        m = st.coreState;
        g = st.coreMagPrev;
        gSlope = st.stateSlope;
    }
    else
    {
        m = selectPd (clampHigh, hi, selectPd (clampLow, lo, st.coreState));
        g = lookupPair (k, m, gSlope);
    }

    for (int update = 1;; ++update)
    {
        const __m128d r = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (g, a), m), v);
        const __m128d tolerance = _mm_add_pd (_mm_mul_pd (_mm_add_pd (_mm_add_pd (absPd (m), absPd (v)), _mm_mul_pd (absPd (g), a)),
                                                          _mm_set1_pd (coreRelativeTolerance)),
                                              _mm_set1_pd (smallestNormal));
        const __m128d converged = _mm_cmple_pd (absPd (r), tolerance);
        const int convergedLanes = _mm_movemask_pd (converged);

        if (convergedLanes == 3)
            break;

        // Shrink the bracket and take the Newton step (a converged lane's
        // values change too, but it keeps its m and reads neither again).
        const __m128d above = _mm_cmpgt_pd (r, zero);
        hi = selectPd (above, m, hi);
        lo = selectPd (above, lo, m);

        const __m128d next = _mm_sub_pd (m, _mm_div_pd (r, _mm_add_pd (_mm_mul_pd (gSlope, a), _mm_set1_pd (1.0))));
        const __m128d inside = _mm_and_pd (_mm_cmpgt_pd (next, lo), _mm_cmplt_pd (next, hi));

        if (convergedLanes == 0 && _mm_movemask_pd (inside) == 3)
        {
            m = next; // the usual case: no lane bisects, none is held
        }
        else
        {
            const __m128d bisected = _mm_mul_pd (_mm_add_pd (hi, lo), _mm_set1_pd (0.5));
            m = selectPd (converged, m, selectPd (inside, next, bisected));
        }

        if (update == coreMaxUpdates)
        {
            // The cap: a lane still short of the tolerance keeps its last
            // iterate, counted, with the curve looked up there.
            double slopeOut;

            if ((convergedLanes & 1) == 0)
            {
                ++k.left.solverNonConvergenceCount;
                g = _mm_move_sd (g, _mm_set_sd (lookupCurve (k.left, k.leftConstants.segments, lane0 (m), slopeOut)));
                gSlope = _mm_move_sd (gSlope, _mm_set_sd (slopeOut));
            }

            if ((convergedLanes & 2) == 0)
            {
                ++k.right.solverNonConvergenceCount;
                g = _mm_unpacklo_pd (g, _mm_set_sd (lookupCurve (k.right, k.rightConstants.segments, lane1 (m), slopeOut)));
                gSlope = _mm_unpacklo_pd (gSlope, _mm_set_sd (slopeOut));
            }

            break;
        }

        g = lookupPair (k, m, gSlope);
    }

    st.haveStateSlope = true;
    st.stateSlope = gSlope;

    st.coreInputPrev = u;
    st.coreState = m;
    st.coreMagPrev = g;
    return _mm_sub_pd (u, g);
}

// The clipper curve of a frame's model-rate inputs, both lanes: x (after the
// input gain), y = diodeClip (x), the antiderivative and the slope, each lane
// through exactly the one-channel operations. The inputs outside the linear
// region solve their Wright omega equations together, one correction round
// at a time across the whole frame: the solves are independent of one
// another, so their logarithms and divisions overlap instead of each solve's
// chain waiting for the last. A lane that meets the tolerance keeps its w and
// its logarithm; the logarithms stay the library's, one call per lane.
inline void clipperCurvesPair (const PairConstants& k, const Frame* frames, int count, __m128d* xs, __m128d* ys,
                               __m128d* fs, __m128d* slopes) noexcept
{
    constexpr int maxCount = Oversampler::maxFactor;
    __m128d e[maxCount], w[maxCount], logW[maxCount], tol[maxCount];
    int nonlinear[maxCount], correcting[maxCount];
    int anyNonlinear = 0;

    for (int i = 0; i < count; ++i)
    {
        const __m128d x = _mm_mul_pd (_mm_loadu_pd (&frames[i].left), k.inputGain);
        const __m128d ax = absPd (x);
        const __m128d negative = _mm_cmplt_pd (x, _mm_setzero_pd());
        const __m128d linear = _mm_cmpgt_pd (selectPd (negative, k.negativeLinear, k.positiveLinear), ax);

        // Linear region: y = x, antiderivative x^2 / 2, slope 1 (see modelStep).
        xs[i] = x;
        ys[i] = x;
        fs[i] = _mm_mul_pd (_mm_mul_pd (ax, _mm_set1_pd (0.5)), ax);
        slopes[i] = _mm_set1_pd (1.0);

        nonlinear[i] = correcting[i] = 3 & ~_mm_movemask_pd (linear);
        anyNonlinear |= nonlinear[i];

        if (nonlinear[i] != 0)
        {
            const __m128d thr = selectPd (negative, k.negativeThreshold, k.positiveThreshold);
            const __m128d knee = selectPd (negative, k.negativeKnee, k.positiveKnee);
            e[i] = _mm_div_pd (_mm_sub_pd (ax, thr), knee);
            w[i] = _mm_set_pd ((nonlinear[i] & 2) != 0 ? wrightOmegaStart (lane1 (e[i])) : 0.0,
                               (nonlinear[i] & 1) != 0 ? wrightOmegaStart (lane0 (e[i])) : 0.0);
            tol[i] = _mm_mul_pd (_mm_add_pd (absPd (e[i]), _mm_set1_pd (1.0)), _mm_set1_pd (wrightOmegaTolerance));
            logW[i] = _mm_setzero_pd();
        }
    }

    if (anyNonlinear == 0)
        return;

    // Residual test, then a Halley correction, at most five corrections per solve.
    for (int round = 0; round < wrightOmegaMaxCorrections; ++round)
    {
        int stillCorrecting = 0;

        for (int i = 0; i < count; ++i)
        {
            const int lanes = correcting[i];

            if (lanes == 0)
                continue;

            logW[i] = _mm_set_pd ((lanes & 2) != 0 ? std::log (lane1 (w[i])) : lane1 (logW[i]),
                                  (lanes & 1) != 0 ? std::log (lane0 (w[i])) : lane0 (logW[i]));
            const __m128d r = _mm_sub_pd (_mm_add_pd (logW[i], w[i]), e[i]);
            correcting[i] = lanes & ~_mm_movemask_pd (_mm_cmplt_pd (absPd (r), tol[i]));

            if (correcting[i] != 0)
            {
                const __m128d w1 = _mm_add_pd (w[i], _mm_set1_pd (1.0));
                const __m128d next = _mm_sub_pd (w[i], _mm_div_pd (_mm_mul_pd (r, w[i]),
                                                                   _mm_add_pd (_mm_div_pd (_mm_mul_pd (r, _mm_set1_pd (0.5)), w1), w1)));
                const __m128d mask = _mm_castsi128_pd (_mm_set_epi64x ((correcting[i] & 2) != 0 ? -1 : 0,
                                                                       (correcting[i] & 1) != 0 ? -1 : 0));
                w[i] = selectPd (mask, next, w[i]);
                stillCorrecting |= correcting[i];
            }
        }

        if (stillCorrecting == 0)
            break;
    }

    for (int i = 0; i < count; ++i)
    {
        if (nonlinear[i] == 0)
            continue;

        // A lane that used up its corrections needs the logarithm of its last w.
        const int uncorrected = correcting[i];

        if (uncorrected != 0)
            logW[i] = _mm_set_pd ((uncorrected & 2) != 0 ? std::log (lane1 (w[i])) : lane1 (logW[i]),
                                  (uncorrected & 1) != 0 ? std::log (lane0 (w[i])) : lane0 (logW[i]));

        const __m128d x = xs[i];
        const __m128d ax = absPd (x);
        const __m128d negative = _mm_cmplt_pd (x, _mm_setzero_pd());
        const __m128d s = selectPd (negative, _mm_set1_pd (-1.0), _mm_set1_pd (1.0));
        const __m128d thr = selectPd (negative, k.negativeThreshold, k.positiveThreshold);
        const __m128d knee = selectPd (negative, k.negativeKnee, k.positiveKnee);

        const __m128d above = _mm_cmpgt_pd (e[i], _mm_setzero_pd());
        const __m128d y = _mm_mul_pd (s, selectPd (above, _mm_add_pd (_mm_mul_pd (logW[i], knee), thr),
                                                   _mm_sub_pd (ax, _mm_mul_pd (w[i], knee))));

        // As clipperAntiderivative and clipperSlope give them.
        const __m128d ay = absPd (y);
        const __m128d excess = _mm_sub_pd (ax, ay);
        const __m128d f = _mm_add_pd (_mm_mul_pd (_mm_mul_pd (ay, _mm_set1_pd (0.5)), ay), _mm_mul_pd (excess, _mm_sub_pd (ay, knee)));
        const __m128d slope = _mm_div_pd (_mm_set1_pd (1.0), _mm_add_pd (_mm_div_pd (excess, knee), _mm_set1_pd (1.0)));

        const __m128d lanes = _mm_castsi128_pd (_mm_set_epi64x ((nonlinear[i] & 2) != 0 ? -1 : 0, (nonlinear[i] & 1) != 0 ? -1 : 0));
        ys[i] = selectPd (lanes, y, ys[i]);
        fs[i] = selectPd (lanes, f, fs[i]);
        slopes[i] = selectPd (lanes, slope, slopes[i]);
    }
}

// The anti-aliased clipper stage of one step from its curve values: the mean
// of the clipper between the previous and the current input, times the core
// drive, which is the core's drive u. Advances the clipper memory.
inline __m128d clipperMeanPair (const PairConstants& k, PairState& st, __m128d x, __m128d y, __m128d f, __m128d slope) noexcept
{
    const __m128d ax = absPd (x);
    const __m128d half = _mm_set1_pd (0.5);
    const __m128d bothLinear = _mm_and_pd (_mm_cmpeq_pd (y, x), _mm_cmpeq_pd (st.adaaPrevY, st.adaaPrevX));
    __m128d c = _mm_mul_pd (_mm_add_pd (st.adaaPrevX, x), half);

    if (_mm_movemask_pd (bothLinear) != 3)
    {
        const __m128d dx = _mm_sub_pd (x, st.adaaPrevX);
        const __m128d minimumScale = _mm_set1_pd (adaaMinimumScale);
        __m128d scale = selectPd (_mm_cmpgt_pd (ax, minimumScale), ax, minimumScale);
        const __m128d aPrev = absPd (st.adaaPrevX);
        scale = selectPd (_mm_cmpgt_pd (aPrev, scale), aPrev, scale);

        const __m128d illConditioned = _mm_cmplt_pd (absPd (dx), _mm_mul_pd (scale, _mm_set1_pd (adaaRelativeStep)));
        const __m128d trapezoid = _mm_sub_pd (_mm_mul_pd (_mm_add_pd (y, st.adaaPrevY), half),
                                              _mm_div_pd (_mm_mul_pd (_mm_sub_pd (slope, st.adaaPrevSlope), dx),
                                                          _mm_set1_pd (12.0)));
        const __m128d quotient = _mm_div_pd (_mm_sub_pd (f, st.adaaPrevF), dx);
        c = selectPd (bothLinear, c, selectPd (illConditioned, trapezoid, quotient));
    }

    st.adaaPrevF = f;
    st.adaaPrevY = y;
    st.adaaPrevX = x;
    st.adaaPrevSlope = slope;

    return _mm_mul_pd (c, k.coreDrive);
}

// The second half: the core for the drive u, the DC blocker and the output gain.
inline __m128d coreStagePair (const PairConstants& k, PairState& st, __m128d u) noexcept
{
    const __m128d w = solveCorePair (k, st, u);
    const __m128d h = _mm_div_pd (w, k.coreDrive);

    const __m128d out = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (h, st.hpfPrevIn), k.hpfGain), _mm_mul_pd (k.hpfFeedback, st.hpfPrevOut));
    st.hpfPrevIn = h;
    st.hpfPrevOut = out;

    return _mm_mul_pd (_mm_mul_pd (out, k.outputGain), _mm_set1_pd (outputTrim));
}
} // namespace

double ChannelModel::clipperThreshold (double x) const noexcept
{
    const double s = x < 0.0 ? -1.0 : 1.0;
    return (s * coefficients.c2 + 1.0) * coefficients.c0;
}

double ChannelModel::clipperKnee (double x) const noexcept
{
    const double s = x < 0.0 ? -1.0 : 1.0;
    const double knee = (s * coefficients.c12 + 1.0) * coefficients.c1;
    // Written so that a NaN knee also takes the floor.
    return knee > kneeFloor ? knee : kneeFloor;
}

double ChannelModel::diodeClip (double x) const noexcept
{
    const double s = x < 0.0 ? -1.0 : 1.0;
    const double thr = clipperThreshold (x);
    const double knee = clipperKnee (x);
    const double ax = std::abs (x);

    if (thr - knee * linearRegionKnees > ax)
        return x;

    const double e = (ax - thr) / knee;

    // w + ln w = e: the Wright omega function of e, by Halley's method.
    double w = wrightOmegaStart (e);

    const double tol = (std::abs (e) + 1.0) * wrightOmegaTolerance;

    // ln w of the final w: the residual test has it already unless the
    // corrections ran out (the last one then changed w).
    double logW = 0.0;
    bool haveLogW = false;

    for (int i = 0; i < wrightOmegaMaxCorrections; ++i)
    {
        logW = std::log (w);
        const double r = logW + w - e;

        if (std::abs (r) < tol)
        {
            haveLogW = true;
            break;
        }

        w = w - r * w / ((r * 0.5) / (w + 1.0) + (w + 1.0));
    }

    double y;

    if (e > 0.0)
        y = (haveLogW ? logW : std::log (w)) * knee + thr;
    else
        y = ax - w * knee;

    return s * y;
}

double ChannelModel::clipperAntiderivative (double x, double y) const noexcept
{
    const double knee = clipperKnee (x);
    const double ay = std::abs (y);
    return (ay * 0.5) * ay + (std::abs (x) - ay) * (ay - knee);
}

double ChannelModel::clipperSlope (double x, double y) const noexcept
{
    const double knee = clipperKnee (x);
    return 1.0 / ((std::abs (x) - std::abs (y)) / knee + 1.0);
}

double ChannelModel::lookupMagnetisation (double m, double& slope) const noexcept
{
    return lookupCurve (*this, segmentsFor (*this), m, slope);
}

double ChannelModel::solveCore (double u) noexcept
{
    ChannelState st (*this);
    const double result = solveCoreStep (*this, segmentsFor (*this), st, u, coreStepFactor (*this));
    st.storeTo (*this);
    return result;
}

void ChannelModel::selectMagnetisationTable (const ModelCoefficients& k) noexcept
{
    coefficients = k;
    activeTable = hasDefaultCurveCoefficients (k) ? sharedTable : nullptr;
}

void ChannelModel::clear() noexcept
{
    adaaPrevX = 0.0;
    adaaPrevF = 0.0;
    adaaPrevY = 0.0;
    adaaPrevSlope = 1.0;
    coreState = 0.0;
    coreInputPrev = 0.0;
    coreMagPrev = 0.0;
    hpfPrevIn = 0.0;
    hpfPrevOut = 0.0;
    solverNonConvergenceCount = 0;
}

double processChannelSample (const ChannelStepContext& context, int channelIndex, double x) noexcept
{
    ChannelModel& ch = context.channels[channelIndex];
    ChannelState st (ch);
    const double out = modelStep (ch, st, StepConstants (ch, context), x);
    st.storeTo (ch);
    return out;
}

void processChannelFrames (const ChannelStepContext& context, int numChannels, const Frame* frames, int count,
                           Frame* outputs) noexcept
{
    ChannelModel& left = context.channels[0];
    ChannelState leftState (left);
    const StepConstants leftConstants (left, context);

    if (numChannels == 1)
    {
        for (int i = 0; i < count; ++i)
        {
            const double y = modelStep (left, leftState, leftConstants, frames[i].left);
            outputs[i] = { y, y };
        }

        leftState.storeTo (left);
        return;
    }

    ChannelModel& right = context.channels[1];
    ChannelState rightState (right);
    const StepConstants rightConstants (right, context);

    if (! leftConstants.oversampled)
    {
        for (int i = 0; i < count; ++i)
        {
            outputs[i].left = modelStep (left, leftState, leftConstants, frames[i].left);
            outputs[i].right = modelStep (right, rightState, rightConstants, frames[i].right);
        }

        leftState.storeTo (left);
        rightState.storeTo (right);
        return;
    }

    // Oversampled stereo, the usual case: both channels in the lanes of one register.
    const PairConstants pairConstants (left, right, leftConstants, rightConstants);
    PairState pairState (left, right);

    // The frame's clipper curves first, then its clipper means, then its core
    // steps: the clipper does not depend on the core, so its solves need not
    // wait in line with the core's chain of dependent steps.
    __m128d x[Oversampler::maxFactor], y[Oversampler::maxFactor], f[Oversampler::maxFactor];
    __m128d slope[Oversampler::maxFactor], drive[Oversampler::maxFactor];
    clipperCurvesPair (pairConstants, frames, count, x, y, f, slope);

    for (int i = 0; i < count; ++i)
        drive[i] = clipperMeanPair (pairConstants, pairState, x[i], y[i], f[i], slope[i]);

    for (int i = 0; i < count; ++i)
        _mm_storeu_pd (&outputs[i].left, coreStagePair (pairConstants, pairState, drive[i]));

    pairState.storeTo (left, right);
}
