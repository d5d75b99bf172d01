#include "ChannelModel.h"

#include <cmath>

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
    if (activeTable == nullptr || ! (m > MagnetisationTable::lowerEnd) || ! (m < MagnetisationTable::upperEnd)
        || ! std::isfinite (m))
        return evaluateMagnetisation (m, coefficients, slope);

    const double p = m * MagnetisationTable::nodesPerUnit;
    const double fl = std::floor (p);
    const int i = (int) fl;
    const double f = p - fl;

    // Evaluate the Hermite segment from the nearer node, so t stays within [0, 0.5].
    int nearNode, farNode;
    double t, sigma;

    if (f > 0.5)
    {
        nearNode = i + 1;
        farNode = i;
        t = (fl + 1.0) - p;
        sigma = -1.0;
    }
    else
    {
        nearNode = i;
        farNode = i + 1;
        t = f;
        sigma = 1.0;
    }

    const auto& n = activeTable->nodes[nearNode + MagnetisationTable::centreNode];
    const auto& fr = activeTable->nodes[farNode + MagnetisationTable::centreNode];

    const double m0 = n.slope * sigma * MagnetisationTable::nodeSpacing;
    const double m1 = fr.slope * sigma * MagnetisationTable::nodeSpacing;
    const double delta = fr.g - n.g;
    const double a3 = m1 + m0 - 2.0 * delta;
    const double a2 = 3.0 * delta - 2.0 * m0 - m1;

    slope = ((3.0 * a3 * t + 2.0 * a2) * t + m0) * sigma * MagnetisationTable::nodesPerUnit;
    return ((a3 * t + a2) * t + m0) * t + n.g;
}

double ChannelModel::solveCore (double u) noexcept
{
    // Written so that a NaN time constant also takes the floor.
    const double tau = coefficients.c3 > coreTimeConstantFloor ? coefficients.c3 : coreTimeConstantFloor;
    const double a = dt * 0.5 / tau;
    const double v = (u + coreInputPrev - coreMagPrev) * a + coreState;

    // g(0) = 0 and g increases, so the root of a g(m) + m - v lies between 0 and v.
    double hi = v > 0.0 ? v : 0.0;
    double lo = v < 0.0 ? v : 0.0;

    double m = coreState;

    if (m > hi)
        m = hi;
    else if (m < lo)
        m = lo;

    for (int update = 1;; ++update)
    {
        double gSlope = 0.0;
        const double g = lookupMagnetisation (m, gSlope);
        const double r = g * a + m - v;

        if (std::abs (r) <= (std::abs (m) + std::abs (v) + std::abs (g) * a) * coreRelativeTolerance + smallestNormal)
            break;

        if (r > 0.0)
            hi = m;
        else
            lo = m;

        m = m - r / (gSlope * a + 1.0);

        if (! std::isfinite (m) || ! (m > lo && m < hi))
            m = (hi + lo) * 0.5;

        if (update == coreMaxUpdates)
        {
            ++solverNonConvergenceCount;
            break;
        }
    }

    double unusedSlope = 0.0;
    const double gm = lookupMagnetisation (m, unusedSlope);

    coreInputPrev = u;
    coreState = m;
    coreMagPrev = gm;
    return u - gm;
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
        const double y = ch.diodeClip (x);
        const double f = ch.clipperAntiderivative (x, y);
        const double slope = ch.clipperSlope (x, y);

        if (y == x && ch.adaaPrevY == ch.adaaPrevX)
        {
            c = (ch.adaaPrevX + x) * 0.5;
        }
        else
        {
            const double dx = x - ch.adaaPrevX;
            double scale = std::abs (x) > adaaMinimumScale ? std::abs (x) : adaaMinimumScale;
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

    const double w = ch.solveCore (c * context.coreDrive);
    const double h = w / context.coreDrive;

    const double out = (h - ch.hpfPrevIn) * ch.hpfGain + ch.hpfFeedback * ch.hpfPrevOut;
    ch.hpfPrevIn = h;
    ch.hpfPrevOut = out;

    return out * context.outputGain * outputTrim;
}
