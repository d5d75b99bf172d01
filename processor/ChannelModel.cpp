#include "ChannelModel.h"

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

// The clipper's linear region for the half-wave of x: below thr - 25 knees
// the clipper returns its input unchanged.
inline bool inClipperLinearRegion (const ChannelModel& ch, double x, double ax) noexcept
{
    return ch.clipperThreshold (x) - ch.clipperKnee (x) * linearRegionKnees > ax;
}

// Selects a when the mask (all ones or all zeros, from an SSE2 compare) is set, else b.
inline __m128d selectPd (__m128d mask, __m128d a, __m128d b) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b));
}

inline double selectSd (__m128d mask, double a, double b) noexcept
{
    return _mm_cvtsd_f64 (selectPd (mask, _mm_set_sd (a), _mm_set_sd (b)));
}

// g(m) and its slope from the table, for -2 < m < 2. The cubic Hermite segment
// is evaluated from the nearer of the two nodes around m, so t stays within
// [0, 0.5]. Written without data-dependent branches: which node is nearer is
// as good as random from one step to the next.
inline double tableCurve (const MagnetisationTable& table, double m, double& slope) noexcept
{
    const double p = m * MagnetisationTable::nodesPerUnit;

    // floor (p) for |p| < 16384: truncate, then one down where truncation went up.
    const int truncated = (int) p;
    const double tr = (double) truncated;
    const __m128d up = _mm_cmpgt_sd (_mm_set_sd (tr), _mm_set_sd (p));
    const double fl = tr - _mm_cvtsd_f64 (_mm_and_pd (up, _mm_set_sd (1.0)));
    const int i = truncated + _mm_cvtsi128_si32 (_mm_castpd_si128 (up)); // mask is -1 or 0

    const double f = p - fl;
    const __m128d far = _mm_cmpgt_sd (_mm_set_sd (f), _mm_set_sd (0.5));
    const __m128d farBoth = _mm_unpacklo_pd (far, far);

    // With the far node below (f > 0.5) the segment runs from node i + 1 down to i.
    const double t = selectSd (far, (fl + 1.0) - p, f);
    const double sigmaSpacing = selectSd (far, -MagnetisationTable::nodeSpacing, MagnetisationTable::nodeSpacing);
    const double sigmaScale = selectSd (far, -MagnetisationTable::nodesPerUnit, MagnetisationTable::nodesPerUnit);

    const double* below = &table.nodes[i + MagnetisationTable::centreNode].g;
    const __m128d nodeI = _mm_loadu_pd (below);       // (g, slope) of node i
    const __m128d nodeI1 = _mm_loadu_pd (below + 2);  // (g, slope) of node i + 1
    const __m128d nearNode = selectPd (farBoth, nodeI1, nodeI);
    const __m128d farNode = selectPd (farBoth, nodeI, nodeI1);

    const double nearG = _mm_cvtsd_f64 (nearNode);
    const double nearSlope = _mm_cvtsd_f64 (_mm_unpackhi_pd (nearNode, nearNode));
    const double farG = _mm_cvtsd_f64 (farNode);
    const double farSlope = _mm_cvtsd_f64 (_mm_unpackhi_pd (farNode, farNode));

    // slope x sigma x (1/8192): both factors exact, so one product with +-2^-13.
    const double m0 = nearSlope * sigmaSpacing;
    const double m1 = farSlope * sigmaSpacing;
    const double delta = farG - nearG;
    const double a3 = m1 + m0 - 2.0 * delta;
    const double a2 = 3.0 * delta - 2.0 * m0 - m1;

    slope = ((3.0 * a3 * t + 2.0 * a2) * t + m0) * sigmaScale;
    return ((a3 * t + a2) * t + m0) * t + nearG;
}

// g(m) and its slope: from the active table when it covers m, else the analytic curve.
inline double lookupCurve (const ChannelModel& ch, double m, double& slope) noexcept
{
    if (ch.activeTable == nullptr || ! (m > MagnetisationTable::lowerEnd) || ! (m < MagnetisationTable::upperEnd))
        return evaluateMagnetisation (m, ch.coefficients, slope); // also every non-finite m

    return tableCurve (*ch.activeTable, m, slope);
}

// a = dt / (2 tau) of the trapezoidal core step, tau floored at 1e-7 s.
inline double coreStepFactor (const ChannelModel& ch) noexcept
{
    // Written so that a NaN time constant also takes the floor.
    const double tau = ch.coefficients.c3 > coreTimeConstantFloor ? ch.coefficients.c3 : coreTimeConstantFloor;
    return ch.dt * 0.5 / tau;
}

// One trapezoidal step of  c3 dm/dt = u - g(m):  the root of a g(m) + m - v by
// Newton's method inside a bracket that holds it.
inline double solveCoreStep (ChannelModel& ch, double u, double a) noexcept
{
    const double v = (u + ch.coreInputPrev - ch.coreMagPrev) * a + ch.coreState;

    // g(0) = 0 and g increases, so the root of a g(m) + m - v lies between 0 and v.
    double hi = v > 0.0 ? v : 0.0;
    double lo = v < 0.0 ? v : 0.0;

    double m = ch.coreState;

    if (m > hi)
        m = hi;
    else if (m < lo)
        m = lo;

    double gm;

    for (int update = 1;; ++update)
    {
        double gSlope;
        const double g = lookupCurve (ch, m, gSlope);
        const double r = g * a + m - v;

        if (std::abs (r) <= (std::abs (m) + std::abs (v) + std::abs (g) * a) * coreRelativeTolerance + smallestNormal)
        {
            gm = g; // the curve at the final m, as the step's result needs it
            break;
        }

        // The root lies below m when r > 0, else above: shrink the bracket (without a branch).
        const __m128d above = _mm_cmpgt_sd (_mm_set_sd (r), _mm_setzero_pd());
        hi = selectSd (above, m, hi);
        lo = selectSd (above, lo, m);

        m = m - r / (gSlope * a + 1.0);

        // Not finite, or not strictly inside the bracket (both tests in one: the
        // bracket is finite or the comparison fails): bisect.
        if (! (m > lo && m < hi))
            m = (hi + lo) * 0.5;

        if (update == coreMaxUpdates)
        {
            ++ch.solverNonConvergenceCount;
            double unusedSlope;
            gm = lookupCurve (ch, m, unusedSlope);
            break;
        }
    }

    ch.coreInputPrev = u;
    ch.coreState = m;
    ch.coreMagPrev = gm;
    return u - gm;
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
    double w;

    if (e <= 1.0)
    {
        const double ee = std::exp (e);
        w = ee / (ee + 1.0);
    }
    else
    {
        const double le = std::log (e);
        w = e - le + le / e;
    }

    const double tol = (std::abs (e) + 1.0) * wrightOmegaTolerance;

    for (int i = 0; i < wrightOmegaMaxCorrections; ++i)
    {
        const double r = std::log (w) + w - e;

        if (std::abs (r) < tol)
            break;

        w = w - r * w / ((r * 0.5) / (w + 1.0) + (w + 1.0));
    }

    const double y = e > 0.0 ? std::log (w) * knee + thr : ax - w * knee;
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
    return lookupCurve (*this, m, slope);
}

double ChannelModel::solveCore (double u) noexcept
{
    return solveCoreStep (*this, u, coreStepFactor (*this));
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
    x = x * context.inputGain;

    double c;

    if (context.osFactor <= 1)
    {
        c = ch.diodeClip (x);
    }
    else
    {
        // First-order antiderivative anti-aliasing: the mean of the clipper
        // between the previous and the current input.
        const double ax = std::abs (x);
        double y, f, slope;

        if (inClipperLinearRegion (ch, x, ax))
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

        if (y == x && ch.adaaPrevY == ch.adaaPrevX)
        {
            c = (ch.adaaPrevX + x) * 0.5;
        }
        else
        {
            const double dx = x - ch.adaaPrevX;
            double scale = ax > adaaMinimumScale ? ax : adaaMinimumScale;
            scale = std::abs (ch.adaaPrevX) > scale ? std::abs (ch.adaaPrevX) : scale;

            if (std::abs (dx) < scale * adaaRelativeStep)
                c = (y + ch.adaaPrevY) * 0.5 - (slope - ch.adaaPrevSlope) * dx / 12.0;
            else
                c = (f - ch.adaaPrevF) / dx;
        }

        ch.adaaPrevF = f;
        ch.adaaPrevY = y;
        ch.adaaPrevX = x;
        ch.adaaPrevSlope = slope;
    }

    const double w = solveCoreStep (ch, c * context.coreDrive, coreStepFactor (ch));
    const double h = w / context.coreDrive;

    const double out = (h - ch.hpfPrevIn) * ch.hpfGain + ch.hpfFeedback * ch.hpfPrevOut;
    ch.hpfPrevIn = h;
    ch.hpfPrevOut = out;

    return out * context.outputGain * outputTrim;
}
