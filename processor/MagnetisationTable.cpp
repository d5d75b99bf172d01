#include "MagnetisationTable.h"

#include <algorithm>
#include <cmath>

namespace
{
// Exponent cap of the stiffening: beyond it the exponential continues along its tangent.
constexpr double stiffeningExponentCap = 60.0;

// S(t) = t + hypot(t, w), computed as w^2 / (H - t) for negative t so that
// nothing cancels; H = hypot(t, w) is passed in.
inline double rampSum (double t, double h, double w) noexcept
{
    return t < 0.0 ? (w * w) / (h - t) : t + h;
}
} // namespace

bool hasDefaultCurveCoefficients (const ModelCoefficients& k) noexcept
{
    const ModelCoefficients d;
    return k.c4 == d.c4 && k.c5 == d.c5 && k.c6 == d.c6 && k.c7 == d.c7
        && k.c8 == d.c8 && k.c9 == d.c9 && k.c10 == d.c10 && k.c11 == d.c11;
}

double smoothRampDividedDifference (double a, double d, double w) noexcept
{
    const double h1 = std::hypot (a, w);
    const double t = a + d;
    const double h2 = std::hypot (t, w);
    const double s2 = t < 0.0 ? (w * w) / (h2 - t) : t + h2;
    const double s1 = a < 0.0 ? (w * w) / (h1 - a) : h1 + a;
    return (s1 + s2) * 0.5 / (h2 + h1);
}

double evaluateMagnetisation (double m, const ModelCoefficients& k, double& slope) noexcept
{
    const double w = k.c9;

    // Ramps beyond the two knees, each relative to its value at m = 0.
    const double t1 = k.c8 + m - 1.0;
    const double t2 = -m - k.c8 - 1.0;
    const double ramps = (k.c5 * m) * (smoothRampDividedDifference (k.c8 - 1.0, m, w)
                                       + smoothRampDividedDifference (-k.c8 - 1.0, -m, w));

    const double h1 = std::hypot (t1, w);
    const double h2 = std::hypot (t2, w);
    double hSlope = (rampSum (t1, h1, w) / h1 + rampSum (t2, h2, w) / h2) * (k.c5 * 0.5) + k.c4
                  + (k.c7 + m) * 3.0 * (k.c7 + m) * k.c6;

    // c4 m + c6 ((m + c7)^3 - c7^3) + ramps
    double h = (m * 3.0 * k.c7 + m * m + k.c7 * 3.0 * k.c7) * m * k.c6 + (k.c4 * m + ramps);

    if (k.c10 > 0.0)
    {
        const double v = h / k.c11;
        const double vc = std::min (v, stiffeningExponentCap);
        const double e = std::exp (vc);
        hSlope = (k.c10 * e + 1.0) / (k.c10 + 1.0) * hSlope;
        h = (k.c10 * k.c11 * (std::expm1 (vc) + (v - vc) * e) + h) / (k.c10 + 1.0);
    }

    slope = hSlope;
    return h;
}

MagnetisationTable buildMagnetisationTable() noexcept
{
    MagnetisationTable table;
    const ModelCoefficients defaults;
    constexpr int n = MagnetisationTable::numNodes;

    for (int k = 0; k < n; ++k)
    {
        const double m = (double) k * MagnetisationTable::nodeSpacing + MagnetisationTable::lowerEnd;
        double slope = 0.0;
        const double g = evaluateMagnetisation (m, defaults, slope);
        table.nodes[k] = { g, slope };
    }

    // Limit each slope to three times the adjacent secants (Fritsch-Carlson),
    // so every cubic Hermite segment of the increasing data stays monotone.
    // The secants come from the unlimited values, so the node order does not matter.
    double previousSecant = 0.0;

    for (int k = 0; k < n; ++k)
    {
        double limited = table.nodes[k].slope;

        if (k > 0)
            limited = std::min (limited, 3.0 * previousSecant);

        if (k < n - 1)
        {
            const double secant = (table.nodes[k + 1].g - table.nodes[k].g) * MagnetisationTable::nodesPerUnit;
            limited = std::min (limited, 3.0 * secant);
            previousSecant = secant;
        }

        table.nodes[k].slope = limited;
    }

    return table;
}

MagnetisationSegments::Segment formMagnetisationSegment (const MagnetisationTable& table, int i, bool downward) noexcept
{
    // m0 = slope x sigma x 1/8192 and the downward delta are exact negations
    // of their upward counterparts; a3 and a2 follow by the same operations
    // either way.
    const MagnetisationTable::Node& lower = table.nodes[i];
    const MagnetisationTable::Node& upper = table.nodes[i + 1];
    const double m0Up = lower.slope * MagnetisationTable::nodeSpacing;
    const double m1Up = upper.slope * MagnetisationTable::nodeSpacing;
    const double deltaUp = upper.g - lower.g;

    const double m0 = downward ? -m1Up : m0Up;
    const double m1 = downward ? -m0Up : m1Up;
    const double delta = downward ? -deltaUp : deltaUp;

    MagnetisationSegments::Segment s {};
    s.a3 = m1 + m0 - 2.0 * delta;
    s.a2 = 3.0 * delta - 2.0 * m0 - m1;
    s.threeA3 = 3.0 * s.a3;
    s.twoA2 = 2.0 * s.a2;
    s.m0 = m0;
    s.nearG = downward ? upper.g : lower.g;
    return s;
}

void buildMagnetisationSegments (const MagnetisationTable& table, MagnetisationSegments& segments) noexcept
{
    constexpr int n = MagnetisationTable::numNodes;

    for (int k = 0; k < n; ++k)
    {
        segments.entries[2 * k] = k + 1 < n ? formMagnetisationSegment (table, k, false) : MagnetisationSegments::Segment {};
        segments.entries[2 * k + 1] = k > 0 ? formMagnetisationSegment (table, k - 1, true) : MagnetisationSegments::Segment {};
    }
}

namespace
{
struct SharedCurve
{
    MagnetisationTable table;
    MagnetisationSegments segments;

    SharedCurve() noexcept : table (buildMagnetisationTable())
    {
        buildMagnetisationSegments (table, segments);
    }
};

const SharedCurve& sharedCurve() noexcept
{
    // A function-local static: built once, on first use, safe against a
    // concurrent first use (a second caller waits for the build).
    static const SharedCurve curve;
    return curve;
}
} // namespace

const MagnetisationTable& sharedMagnetisationTable() noexcept
{
    return sharedCurve().table;
}

const MagnetisationSegments* segmentsOfSharedTable (const MagnetisationTable* table) noexcept
{
    const SharedCurve& curve = sharedCurve();
    return table == &curve.table ? &curve.segments : nullptr;
}
