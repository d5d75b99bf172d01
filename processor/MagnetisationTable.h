#pragma once

// The magnetising curve g(m) of the transformer core: an analytic function of
// thirteen model coefficients, and one process-wide table of it built from the
// default coefficients for fast lookup inside the core solver.

// The thirteen model coefficients. c0, c1, c2 and c12 shape the clipper, c3 is
// the core time constant, c4..c11 shape the magnetising curve.
struct ModelCoefficients
{
    double c0 = 0.21115558201135196;    // clipper base threshold
    double c1 = 0.0023625369886307065;  // clipper base knee width
    double c2 = 0.01435419755627532;    // threshold asymmetry between the half-waves
    double c3 = 0.00030389143087956503; // core time constant in seconds
    double c4 = 0.0009722649275243586;  // linear term of the curve
    double c5 = 1.005412511362642;      // slope of the two saturation ramps
    double c6 = 0.001198891755981398;   // cubic term
    double c7 = -0.27784791248212937;   // offset of the cubic
    double c8 = -0.09843039501330329;   // shift of both knees
    double c9 = 0.021348598432759696;   // rounding width of the knees
    double c10 = 3.376251999299802e-05; // weight of the exponential stiffening (off when not above 0)
    double c11 = 0.01414005103727717;   // scale of the stiffening exponent
    double c12 = -0.720677167905106;    // knee asymmetry between the half-waves
};

// True when c4..c11 of k are exactly the defaults (a NaN never is).
bool hasDefaultCurveCoefficients (const ModelCoefficients& k) noexcept;

// (R(a + d) - R(a)) / d for the smoothed ramp R(t) = (t + hypot(t, w)) / 2,
// without cancellation; R'(a) when d is 0.
double smoothRampDividedDifference (double a, double d, double w) noexcept;

// g(m) for the given coefficients; its slope goes to slope.
double evaluateMagnetisation (double m, const ModelCoefficients& coefficients, double& slope) noexcept;

// 32769 nodes m_k = k / 8192 - 2 (k = 0..32768), each holding g(m_k) and the
// slope there (limited so that every cubic Hermite segment stays monotone).
struct MagnetisationTable
{
    static constexpr int numNodes = 32769;
    static constexpr int centreNode = 16384;     // node of m = 0
    static constexpr double nodesPerUnit = 8192.0;
    static constexpr double nodeSpacing = 1.0 / 8192.0;
    static constexpr double lowerEnd = -2.0;
    static constexpr double upperEnd = 2.0;

    struct Node
    {
        double g;
        double slope;
    };

    Node nodes[numNodes];
};

// The cubic Hermite segments of a table, one per node and direction: the
// segment measured from node k toward node k + 1 (upward) or toward node
// k - 1 (downward), with the coefficients of its value and slope formed from
// the two nodes by exactly the operations a lookup would use. A lookup then
// reads its segment instead of forming it, with bit-identical results.
struct MagnetisationSegments
{
    struct Segment
    {
        double a3, a2;           // value: ((a3 t + a2) t + m0) t + nearG
        double threeA3, twoA2;   // slope: ((threeA3 t + twoA2) t + m0) x (+-8192)
        double m0, nearG;
    };

    // Entry 2k: node k upward; 2k + 1: node k downward. The two entries that
    // would reach beyond the table's ends are zero and never read.
    Segment entries[2 * MagnetisationTable::numNodes];
};

// Builds the table from the default coefficients. Pure; slow (tens of
// thousands of curve evaluations), so the engine uses the shared one below.
MagnetisationTable buildMagnetisationTable() noexcept;

// The segment between nodes i and i + 1 of table, measured upward from i or
// downward from i + 1, formed from the two nodes.
MagnetisationSegments::Segment formMagnetisationSegment (const MagnetisationTable& table, int i, bool downward) noexcept;

// Fills segments from the nodes of table.
void buildMagnetisationSegments (const MagnetisationTable& table, MagnetisationSegments& segments) noexcept;

// The one process-wide table, built on the first call under a thread-safe
// one-time initialisation and read-only afterwards; it outlives every engine.
const MagnetisationTable& sharedMagnetisationTable() noexcept;

// The segments of the process-wide table when table is that table, else null.
const MagnetisationSegments* segmentsOfSharedTable (const MagnetisationTable* table) noexcept;
