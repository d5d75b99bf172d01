/*
 * Checks the transformer engine from its gain curves through its setup to its sample-by-sample
 * output. Most engines here come from makeEngine, which sets the targets and then prepares, so
 * that processing starts settled; signals are then run through processSample, which replaces its
 * two arguments in place. Results are compared with known numbers, with the input delayed by 128
 * frames, or bit for bit with a second engine. Inner state is read through the access struct.
 * Noise comes from fixed seeds, which makes exact comparisons repeatable.
 */
#include <gtest/gtest.h>

#include "TransformerEngine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Hands out the engine's inner state. Most functions return copies, but the channels and the
// oversampler come back as references, so a test can also overwrite them.
struct TransformerEngineTestAccess
{
    // Returns a reference to the whole array of two, so a range-for visits both channel models
    // whatever channel count was prepared.
    static ChannelModel (&channels (TransformerEngine& e))[2] { return e.channel; }
    static Oversampler& oversampler (TransformerEngine& e) { return e.oversampler; }
    static int osFactor (const TransformerEngine& e) { return e.osFactor; }
    static int numChannels (const TransformerEngine& e) { return e.numChannels; }
    static double sampleRate (const TransformerEngine& e) { return e.sampleRate; }
    static double smoothingCoeff (const TransformerEngine& e) { return e.smoothingCoeff; }
    static double bypassStep (const TransformerEngine& e) { return e.bypassStep; }
    static double bypassMix (const TransformerEngine& e) { return e.bypassMix; }
    static double drive (const TransformerEngine& e) { return e.drive; }
    static double core (const TransformerEngine& e) { return e.core; }
    static double cachedInputGain (const TransformerEngine& e) { return e.cachedInputGain; }
    static double targetDrive (const TransformerEngine& e) { return e.targetDrive; }
    static double targetMix (const TransformerEngine& e) { return e.targetMix; }
    static int targetCore (const TransformerEngine& e) { return e.targetCore; }
    static unsigned delayIndex (const TransformerEngine& e) { return e.delayIndex; }
    static double dryDelayL (const TransformerEngine& e, int i) { return e.dryDelayL[i]; }
};

using Access = TransformerEngineTestAccess;

namespace
{
constexpr double pi = 3.141592653589793;
// The time constant for core 0. The tests expect it to grow by 15 % of this value for each core
// step, up to 1.3 times for core 2.
constexpr double baseCoreTimeConstant = 0.00030389143087956503;

EngineParameters params (double drive01, int core, double mix01, bool bypass = false)
{
    EngineParameters p;
    p.drive01 = drive01;
    p.core = core;
    p.mix01 = mix01;
    p.bypass = bypass;
    return p;
}

// The parameters are set before prepare, so the engine starts at its targets instead of gliding
// towards them. A forced factor of 0 leaves the oversampling factor to be chosen from the sample
// rate.
std::unique_ptr<TransformerEngine> makeEngine (const EngineParameters& p, double rate = 48000.0,
                                               int channels = 2, int forcedFactor = 0)
{
    auto e = std::make_unique<TransformerEngine>();
    e->setParameters (p);
    e->prepare (rate, channels, forcedFactor);
    return e;
}

// Deterministic noise in [-amplitude, amplitude).
struct Noise
{
    std::uint32_t state;
    explicit Noise (std::uint32_t seed) : state (seed) {}
    double next (double amplitude)
    {
        // The multiplication wraps modulo 2^32, which is well defined for unsigned integers and
        // gives the same sequence on each platform.
        state = state * 1664525u + 1013904223u;
        // Dropping 8 bits leaves a 24-bit number, which division by 2^24 brings into 0 up to but
        // not including 1. A shifted value of 8388608 gives exactly 0.
        return ((double) (state >> 8) / 16777216.0 * 2.0 - 1.0) * amplitude;
    }
};

struct Stereo
{
    std::vector<double> left, right;
};

// Continues from whatever state the engine is in and leaves it changed. The loop runs over the
// left length, so the right channel must be at least as long.
Stereo render (TransformerEngine& e, const Stereo& in)
{
    Stereo out = in;

    for (size_t i = 0; i < in.left.size(); ++i)
        e.processSample (out.left[i], out.right[i]);

    return out;
}

// The two channels take turns drawing from one sequence, so they carry different noise and a
// mix-up between them would show.
Stereo noiseSignal (size_t frames, double amplitude, std::uint32_t seed)
{
    Noise noise (seed);
    Stereo s;

    for (size_t i = 0; i < frames; ++i)
    {
        s.left.push_back (noise.next (amplitude));
        s.right.push_back (noise.next (amplitude));
    }

    return s;
}

// Bitwise equality of two renders (NaN-safe, and -0 differs from +0).
void expectIdentical (const Stereo& a, const Stereo& b, const char* what)
{
    // An assertion in a helper returns from the helper alone; the calling test goes on after a
    // mismatch.
    ASSERT_EQ (a.left.size(), b.left.size());

    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_EQ (std::memcmp (&a.left[i], &b.left[i], sizeof (double)), 0) << what << " left frame " << i;
        ASSERT_EQ (std::memcmp (&a.right[i], &b.right[i], sizeof (double)), 0) << what << " right frame " << i;
    }
}

// Delay in samples of the sinusoid of angular frequency w in y, by a
// least-squares fit of a sin + b cos + c over [first, last).
double sineDelay (const std::vector<double>& y, double w, size_t first, size_t last)
{
    // Sums for the normal equations of the fit. The constant term c takes up an offset that would
    // otherwise pull the phase.
    double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n1 = 0, ys = 0, yc = 0, y1 = 0;

    for (size_t n = first; n < last; ++n)
    {
        const double s = std::sin (w * (double) n), c = std::cos (w * (double) n);
        ss += s * s; sc += s * c; cc += c * c; s1 += s; c1 += c; n1 += 1;
        ys += y[n] * s; yc += y[n] * c; y1 += y[n];
    }

    auto det = [] (double a00, double a01, double a02, double a10, double a11, double a12,
                   double a20, double a21, double a22)
    {
        // Determinant of a 3 by 3 matrix, expanded along its first row.
        return a00 * (a11 * a22 - a12 * a21) - a01 * (a10 * a22 - a12 * a20) + a02 * (a10 * a21 - a11 * a20);
    };
    // Cramer's rule: the right-hand side replaces the first column to give a and the second to
    // give b. The constant c is not needed.
    const double d = det (ss, sc, s1, sc, cc, c1, s1, c1, n1);
    const double a = det (ys, sc, s1, yc, cc, c1, y1, c1, n1) / d;
    const double b = det (ss, ys, s1, sc, yc, c1, s1, y1, n1) / d;
    // The fit equals A sin (wn + phase) with phase atan2 (b, a), and a delay of D samples makes
    // the phase -wD. For a period of 1000 and D = 128 the phase is about -0.804. The answer is
    // unambiguous just within half a period either way.
    return -std::atan2 (b, a) / w;
}

const int everyFactor[] = { 1, 2, 4, 8, 16, 32 };
} // namespace

//==============================================================================
TEST (DriveCurves, InputGainAtTheKnotsAndTheDefault)
{
    // Drive positions with their gain in dB. They are compared exactly, so the curve must pass
    // through these points without rounding error.
    const struct { double drive, db; } knots[] = {
        { 0.0, -48.0 }, { 0.2, -30.0 }, { 0.5, -8.0 }, { 0.7, -2.0 }, { 0.8, 0.0 }, { 1.0, 14.0 },
    };

    for (const auto& k : knots)
        EXPECT_EQ (inputGainForDrive (k.drive), std::pow (10.0, k.db / 20.0)) << k.drive;

    EXPECT_EQ (inputGainForDrive (0.8), 1.0);
    // A straight line from -30 dB at 0.2 to -8 dB at 0.5 would give about -26.33 here, so this
    // value pins down the curved shape between the knots.
    EXPECT_NEAR (20.0 * std::log10 (inputGainForDrive (0.25)), -25.884259, 1e-6);

    // Non-finite drive counts as 0.25; the rest is clamped.
    EXPECT_EQ (inputGainForDrive (std::nan ("")), inputGainForDrive (0.25));
    // Infinity is treated as a bad value and not as a very large one, so it gives the gain of 0.25
    // and not that of full drive.
    EXPECT_EQ (inputGainForDrive (std::numeric_limits<double>::infinity()), inputGainForDrive (0.25));
    EXPECT_EQ (inputGainForDrive (-1.0), inputGainForDrive (0.0));
    EXPECT_EQ (inputGainForDrive (3.0), inputGainForDrive (1.0));

    double previous = 0.0;

    // The gain must rise strictly over the whole range. Starting from 0 also requires the first
    // gain to be positive.
    for (double d = 0.0; d <= 1.0; d += 0.001)
    {
        EXPECT_GT (inputGainForDrive (d), previous) << d;
        previous = inputGainForDrive (d);
    }
}

TEST (DriveCurves, CoreDrive)
{
    // The values fit 0.95 * (drive / 0.8)^4 + 0.05. At full drive that is 1.25^4 = 2.44140625,
    // times 0.95 plus 0.05, which is 2.3693359375.
    const struct { double drive, expected; } cases[] = {
        { 0.0, 0.05 }, { 0.8, 1.0 }, { 1.0, 2.3693359375 }, { -2.0, 0.05 }, { 7.0, 2.3693359375 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (coreDriveForDrive (c.drive), c.expected) << c.drive;

    const double y = 0.25 / 0.8;
    // The comparison is exact and floating-point multiplication depends on its order, so the
    // brackets must follow the order used by the function.
    EXPECT_EQ (coreDriveForDrive (0.25), (((y * 0.95) * y) * y) * y + 0.05);
    EXPECT_EQ (coreDriveForDrive (-std::numeric_limits<double>::infinity()), coreDriveForDrive (0.25));
}

TEST (DriveCurves, CoreCompensationGain)
{
    auto gain = [] (double db) { return std::pow (10.0, db / 20.0); };
    const struct { int core; double drive, db; } cases[] = {
        { 0, 1.0, 8.9128054941 }, { 1, 1.0, 8.7285524672 }, { 2, 1.0, 8.572991989 },
        { 0, 0.5, -0.013660075 }, { 1, 0.5, -0.0137574497 }, { 2, 0.5, -0.0138229069 },
        { 0, 0.0, -0.0136911821 }, { 2, 0.0, -0.0138478273 },
        { -4, 1.0, 8.9128054941 }, { 9, 1.0, 8.572991989 },       // core clamped
        { 0, 1.7, 8.9128054941 }, { 1, -0.3, -0.0137842852 },      // drive clamped
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (coreCompensationGain (c.core, c.drive), gain (c.db)) << c.core << " " << c.drive;

    // Drive 0.525 gives the mean of two neighbouring values in dB, about -0.012822, which shows
    // that interpolation happens in dB and not on the linear gain.
    EXPECT_DOUBLE_EQ (coreCompensationGain (0, 0.525), gain ((-0.013660075 + -0.0119843223) * 0.5));
    EXPECT_EQ (coreCompensationGain (1, std::nan ("")), coreCompensationGain (1, 0.25));
}

//==============================================================================
TEST (EnginePrepare, SmoothingAndBypassRampAt48k)
{
    const auto e = makeEngine (params (0.25, 0, 1.0));
    EXPECT_DOUBLE_EQ (Access::smoothingCoeff (*e), 0.0010411243202754772);
    // A time constant of 20 ms, or 960 samples at this rate, for a one-pole smoother.
    EXPECT_EQ (Access::smoothingCoeff (*e), 1.0 - std::exp (-1.0 / (0.02 * 48000.0)));
    // The bypass ramp covers its range in 240 steps, which is 5 ms at 48 kHz.
    EXPECT_DOUBLE_EQ (Access::bypassStep (*e), 1.0 / 240.0);
}

TEST (EnginePrepare, FactorAndRingLengthByRate)
{
    const double nan = std::nan ("");
    const double inf = std::numeric_limits<double>::infinity();
    // Finite rates are limited to 8000 ... 768000, and non-finite ones become 48000. The factor
    // halves from 88200, 176400 and 352800 upwards; 88199.99 still gets 16.
    const struct { double rate, storedRate; int factor, ring; } cases[] = {
        { 44100, 44100, 16, 5 }, { 48000, 48000, 16, 5 }, { 88199.99, 88199.99, 16, 5 },
        { 88200, 88200, 8, 6 }, { 96000, 96000, 8, 6 }, { 176400, 176400, 4, 8 }, { 192000, 192000, 4, 8 },
        { 352800, 352800, 2, 16 }, { 384000, 384000, 2, 16 }, { 768000, 768000, 2, 16 },
        { 1e7, 768000, 2, 16 }, { inf, 48000, 16, 5 }, { 4000, 8000, 16, 5 }, { 0, 8000, 16, 5 },
        { -44100, 8000, 16, 5 }, { -inf, 48000, 16, 5 }, { nan, 48000, 16, 5 },
    };

    for (const auto& c : cases)
    {
        const auto e = makeEngine (params (0.25, 0, 1.0), c.rate);
        EXPECT_EQ (Access::sampleRate (*e), c.storedRate) << c.rate;
        EXPECT_EQ (Access::osFactor (*e), c.factor) << c.rate;
        EXPECT_EQ (Access::oversampler (*e).ringLength, c.ring) << c.rate;
        EXPECT_EQ (Access::oversampler (*e).factor, c.factor) << c.rate;
        // The model's time step follows the oversampled rate: 48000 with a factor of 16 gives 1 /
        // 768000. The second channel is checked, so the setup cannot stop at the first.
        EXPECT_EQ (Access::channels (*e)[1].dt, 1.0 / (c.factor * c.storedRate)) << c.rate;
    }
}

TEST (EnginePrepare, ForcedFactorAndChannelCount)
{
    // A forced factor is rounded up to a power of two and capped at 32, so 3 becomes 4 and 17
    // becomes 32. Zero and negative values fall back to the choice by rate.
    const struct { int forced, factor, ring; } cases[] = {
        { 1, 1, 128 }, { 2, 2, 16 }, { 3, 4, 8 }, { 5, 8, 6 }, { 9, 16, 5 }, { 17, 32, 4 }, { 32, 32, 4 },
        { 40, 32, 4 }, { 100, 32, 4 }, { 0, 16, 5 }, { -7, 16, 5 },
    };

    for (const auto& c : cases)
    {
        const auto e = makeEngine (params (0.25, 0, 1.0), 48000.0, 2, c.forced);
        EXPECT_EQ (Access::osFactor (*e), c.factor) << c.forced;
        EXPECT_EQ (Access::oversampler (*e).ringLength, c.ring) << c.forced;
    }

    // The channel count is limited to 1 or 2.
    for (const auto& c : { std::pair<int, int> { 0, 1 }, { -3, 1 }, { 1, 1 }, { 2, 2 }, { 8, 2 } })
        EXPECT_EQ (Access::numChannels (*makeEngine (params (0.25, 0, 1.0), 48000.0, c.first)), c.second);
}

TEST (EnginePrepare, EveryChannelUsesTheSharedTableAndTheDcBlockerAtTheModelRate)
{
    // Prepared for one channel on purpose: the loop below still expects both channel models to be
    // set up.
    const auto e = makeEngine (params (0.25, 1, 1.0), 96000.0, 1);

    for (auto& ch : Access::channels (*e))
    {
        EXPECT_EQ (ch.sharedTable, &sharedMagnetisationTable());
        EXPECT_EQ (ch.activeTable, &sharedMagnetisationTable());
        // At 96 kHz the factor is 8, so the filter must be designed for 768 kHz and not for the
        // host rate.
        const double k = std::tan (5.497787143782138 / (8.0 * 96000.0));
        EXPECT_EQ (ch.hpfGain, 1.0 / (k + 1.0));
        EXPECT_EQ (ch.hpfFeedback, (1.0 - k) / (k + 1.0));
        EXPECT_EQ (ch.coefficients.c3, (1.0 * 0.15 + 1.0) * baseCoreTimeConstant);
    }
}

TEST (EngineParameters, TargetsAreClampedAndNonFiniteValuesReplaced)
{
    const double nan = std::nan ("");
    const double inf = std::numeric_limits<double>::infinity();
    // Finite values go to the nearest limit, while non-finite ones take the fallbacks of 0.25 for
    // drive and 1 for mix. Infinite drive therefore gives 0.25 and not 1.
    const struct { EngineParameters in; double drive; int core; double mix; } cases[] = {
        { params (0.4, 1, 0.3), 0.4, 1, 0.3 },
        { params (1.5, 7, -0.2), 1.0, 2, 0.0 },
        { params (-0.1, -3, 2.0), 0.0, 0, 1.0 },
        { params (nan, 0, nan), 0.25, 0, 1.0 },
        { params (inf, 2, -inf), 0.25, 2, 1.0 },
    };

    for (const auto& c : cases)
    {
        // The engine is not prepared here; the targets have to be stored without it.
        TransformerEngine e;
        e.setParameters (c.in);
        EXPECT_EQ (Access::targetDrive (e), c.drive);
        EXPECT_EQ (Access::targetCore (e), c.core);
        EXPECT_EQ (Access::targetMix (e), c.mix);
    }
}

//==============================================================================
TEST (EngineProcessing, SilenceBeforePrepare)
{
    TransformerEngine e;
    // Mix 0 and bypass would both let the dry input through, so the zeros below show that an
    // unprepared engine stays silent whatever its settings.
    e.setParameters (params (0.5, 1, 0.0, true));
    e.reset();

    for (int i = 0; i < 10; ++i)
    {
        double l = 0.7, r = -0.3;
        e.processSample (l, r);
        EXPECT_EQ (l, 0.0);
        EXPECT_EQ (r, 0.0);
    }

    // The delay line must not have moved or stored anything either, or old input could turn up
    // after a later prepare.
    EXPECT_EQ (Access::delayIndex (e), 0u);
    EXPECT_EQ (Access::dryDelayL (e, 0), 0.0);
}

TEST (EngineProcessing, ImpulseComesOut128FramesLaterWithMixZeroAndWithBypass)
{
    // Runs through the forced values from 1 to 32, including those that get rounded up, because
    // the latency must not depend on the factor.
    for (int forced = 1; forced <= 32; ++forced)
    {
        for (const bool bypass : { false, true })
        {
            // With bypass the mix is fully wet, so a dry output can come from the bypass alone;
            // without it, mix 0 must give the same result.
            const auto e = makeEngine (params (0.9, 2, bypass ? 1.0 : 0.0, bypass), 48000.0, 2, forced);

            for (int n = 0; n < 300; ++n)
            {
                double l = n == 5 ? 1.0 : 0.0, r = n == 5 ? -0.5 : 0.0;
                e->processSample (l, r);
                // The impulse goes in at frame 5 and must come out at 5 + 128 = 133. Exact
                // equality means that nothing of the wet path leaks in.
                ASSERT_EQ (l, n == 133 ? 1.0 : 0.0) << "factor " << forced << " bypass " << bypass << " frame " << n;
                ASSERT_EQ (r, n == 133 ? -0.5 : 0.0) << "factor " << forced << " bypass " << bypass << " frame " << n;
            }
        }
    }
}

TEST (EngineProcessing, LowSineThroughTheWetPathIsDelayedBy128Frames)
{
    // The core and the DC blocker are made transparent, so the wet path is the
    // oversampler, the clipper in its linear region and the gains: its delay is
    // the filters' and the ring's (or the wet delay line's) alone.
    for (const int factor : everyFactor)
    {
        const auto e = makeEngine (params (0.0, 0, 1.0), 48000.0, 2, factor);

        // These overrides have to follow prepare, which computes the same coefficients and would
        // replace them.
        for (auto& ch : Access::channels (*e))
        {
            ch.coefficients.c3 = 1e300;
            ch.hpfGain = 1.0;
            ch.hpfFeedback = 1.0;
        }

        // A period of 1000 frames keeps the expected delay of 128 well within the half period that
        // sineDelay can resolve.
        const double w = 2.0 * pi / 1000.0;
        std::vector<double> left, right;

        for (int n = 0; n < 6000; ++n)
        {
            double l = 0.9 * std::sin (w * n), r = -0.5 * std::sin (w * n);
            e->processSample (l, r);
            left.push_back (l);
            // The right input is inverted, so its output is turned back before the fit; otherwise
            // the phase would be off by half a period.
            right.push_back (-r);
        }

        // The first 1000 frames are left out to let the start-up settle, and the fit then covers
        // five whole periods.
        EXPECT_NEAR (sineDelay (left, w, 1000, 6000), 128.0, 1e-6) << "factor " << factor;
        EXPECT_NEAR (sineDelay (right, w, 1000, 6000), 128.0, 1e-6) << "factor " << factor;
    }
}

TEST (EngineProcessing, BypassRampTakesExactly240FramesAt48k)
{
    const auto e = makeEngine (params (0.6, 1, 1.0));
    Noise noise (7);
    std::vector<double> input;

    // More than 128 frames are played first, so the delay line holds real signal when the bypass
    // starts.
    for (int n = 0; n < 200; ++n)
    {
        double l = noise.next (0.5), r = l;
        input.push_back (l);
        e->processSample (l, r);
    }

    for (const bool on : { true, false })
    {
        e->setParameters (params (0.6, 1, 1.0, on));

        for (int frame = 1; frame <= 400; ++frame)
        {
            double l = noise.next (0.5), r = l;
            input.push_back (l);
            e->processSample (l, r);
            // Read after the frame was processed: following frame 240 the ramp is still short of
            // its end, and from frame 241 on it sits exactly on it.
            const double position = Access::bypassMix (*e);

            if (frame < 241)
            {
                ASSERT_NE (position, on ? 1.0 : 0.0) << frame;
            }
            else
            {
                ASSERT_EQ (position, on ? 1.0 : 0.0) << frame;
            }

            if (on && frame >= 241)
            {
                // The newest input is at size - 1, so the one 128 frames earlier is at size - 129.
                ASSERT_EQ (l, input[input.size() - 129]) << frame; // exactly the dry signal
            }
        }
    }
}

TEST (EngineProcessing, BypassSetAtPrepareOrResetIsDryFromTheFirstFrame)
{
    // Covers the two places where the ramp must jump to its target: prepare with bypass already
    // set, and reset after bypass was switched on.
    for (const bool viaReset : { false, true })
    {
        const auto e = makeEngine (params (0.7, 2, 1.0, ! viaReset));

        if (viaReset)
        {
            e->setParameters (params (0.7, 2, 1.0, true));
            e->reset();
        }

        const Stereo in = noiseSignal (600, 2.0, 3);
        const Stereo out = render (*e, in);

        for (size_t n = 0; n < 600; ++n)
        {
            // The first 128 frames are the empty delay line, followed by the input unchanged. Any
            // part of a ramp would mix in wet signal.
            ASSERT_EQ (out.left[n], n < 128 ? 0.0 : in.left[n - 128]) << n;
            ASSERT_EQ (out.right[n], n < 128 ? 0.0 : in.right[n - 128]) << n;
        }
    }
}

TEST (EngineProcessing, NonFiniteInputGivesExactlyTheOutputOfZero)
{
    const double nan = std::nan (""), inf = std::numeric_limits<double>::infinity();

    for (const int factor : { 1, 16 })
    {
        Stereo withBad = noiseSignal (2000, 1.0, 11);
        Stereo withZero = withBad;
        const struct { size_t frame; double l, r; } bad[] = {
            { 10, nan, 0.2 }, { 400, 0.1, inf }, { 401, -inf, -inf }, { 1200, nan, nan }, { 1500, -nan, 0.0 },
        };

        for (const auto& b : bad)
        {
            withBad.left[b.frame] = b.l;
            withBad.right[b.frame] = b.r;
            // The replacement is made per channel: at frame 10 the left NaN becomes 0 while the
            // right 0.2 stays as it is.
            withZero.left[b.frame] = std::isfinite (b.l) ? b.l : 0.0;
            withZero.right[b.frame] = std::isfinite (b.r) ? b.r : 0.0;
        }

        const auto a = makeEngine (params (1.0, 2, 0.8), 48000.0, 2, factor);
        const auto b = makeEngine (params (1.0, 2, 0.8), 48000.0, 2, factor);
        const Stereo outBad = render (*a, withBad);
        // Bitwise equality over the whole run shows that a bad sample leaves no trace in the
        // filters, the core or the delay lines.
        expectIdentical (outBad, render (*b, withZero), "non-finite");

        for (size_t i = 0; i < outBad.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (outBad.left[i]) && std::isfinite (outBad.right[i]));
    }
}

TEST (EngineProcessing, InputsBeyond32AreClamped)
{
    // Paired with the expected values below. 32.5 and -33 lie just outside the limit, while 0.5
    // and 0 must pass unchanged.
    const Stereo loud { { 40.0, -40.0, 1e300, -33.0, 0.5 }, { -1e9, 40.0, 32.5, 0.0, -100.0 } };
    const Stereo clamped { { 32.0, -32.0, 32.0, -32.0, 0.5 }, { -32.0, 32.0, 32.0, 0.0, -32.0 } };

    Stereo loudLong = loud, clampedLong = clamped;

    // The zeros push the five loud frames through the latency of 128, so that their output is part
    // of the comparison.
    for (int n = 0; n < 300; ++n)
    {
        loudLong.left.push_back (0.0); loudLong.right.push_back (0.0);
        clampedLong.left.push_back (0.0); clampedLong.right.push_back (0.0);
    }

    const auto a = makeEngine (params (1.0, 0, 1.0));
    const auto b = makeEngine (params (1.0, 0, 1.0));
    expectIdentical (render (*a, loudLong), render (*b, clampedLong), "clamp");

    // With bypass engaged, 40 comes out 128 frames later as exactly 32.
    const auto c = makeEngine (params (1.0, 0, 1.0, true));
    const Stereo out = render (*c, loudLong);
    // Input frame 0 appears at output frame 128, with 40 limited to 32 on the left and -1e9
    // limited to -32 on the right.
    EXPECT_EQ (out.left[128], 32.0);
    EXPECT_EQ (out.left[129], -32.0);
    EXPECT_EQ (out.right[128], -32.0);
}

TEST (EngineProcessing, MonoRightEqualsLeft)
{
    for (const int factor : { 1, 2, 16 })
    {
        const auto mono = makeEngine (params (0.85, 1, 0.7), 48000.0, 1, factor);
        const auto stereo = makeEngine (params (0.85, 1, 0.7), 48000.0, 2, factor);
        const Stereo in = noiseSignal (1500, 0.8, 5);
        Stereo doubledLeft = in;
        doubledLeft.right = in.left;

        // The right input holds different noise, so equal outputs mean that a mono engine ignores
        // it.
        const Stereo out = render (*mono, in);

        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_EQ (out.right[i], out.left[i]) << i;

        const Stereo reference = render (*stereo, doubledLeft);
        // Mono must also match a stereo engine fed with the left signal twice, so it is no
        // separate sound path.
        expectIdentical (out, reference, "mono against doubled left");
    }
}

TEST (EngineProcessing, TwoPreparesBehaveAsOneAndResetAsAFreshPrepare)
{
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        const Stereo warmUp = noiseSignal (900, 1.5, 21);
        // A different seed from the warm-up, so leftover state cannot happen to match the test
        // signal.
        const Stereo test = noiseSignal (1200, 1.0, 22);

        const auto reference = makeEngine (params (0.7, 2, 0.9), rate);
        const Stereo expected = render (*reference, test);

        // prepare, prepare.
        const auto twice = makeEngine (params (0.7, 2, 0.9), rate);
        twice->prepare (rate, 2, 0);
        expectIdentical (render (*twice, test), expected, "prepare twice");

        // prepare, play with other targets and bypass, prepare again.
        const auto replayed = makeEngine (params (0.2, 0, 0.3), rate);
        // The warm-up leaves used delay lines, core state and gliding values behind. The second
        // one switches bypass on, and the new prepare has to clear that too.
        render (*replayed, warmUp);
        replayed->setParameters (params (0.7, 2, 0.9, true));
        render (*replayed, warmUp);
        replayed->setParameters (params (0.7, 2, 0.9));
        replayed->prepare (rate, 2, 0);
        expectIdentical (render (*replayed, test), expected, "prepare after playing");

        // prepare, play while the targets move, reset with the final targets.
        const auto reset = makeEngine (params (1.0, 0, 0.5), rate);
        // The targets move after prepare, and 900 frames are about one 20 ms time constant at 44.1
        // kHz and less at the higher rates. The smoothers are still on their way when reset has to
        // put them on the final values.
        reset->setParameters (params (0.7, 2, 0.9));
        render (*reset, warmUp);
        reset->reset();
        expectIdentical (render (*reset, test), expected, "reset");
    }
}

TEST (EngineProcessing, DriveSmootherLandsExactlyAndRescalingStops)
{
    const auto e = makeEngine (params (0.9, 0, 1.0));
    e->setParameters (params (0.3, 0, 1.0));
    int landedAt = -1;

    // One second is 50 time constants. An exponential approach gets ever closer without being
    // bound to arrive, so finding exactly 0.3 shows that the smoother snaps to its target.
    for (int n = 0; n < 48000; ++n)
    {
        double l = 0.1, r = 0.1;
        e->processSample (l, r);

        if (landedAt < 0 && Access::drive (*e) == 0.3)
            landedAt = n;
    }

    ASSERT_GT (landedAt, 0);
    EXPECT_LT (landedAt, 48000);
    EXPECT_EQ (Access::drive (*e), 0.3);
    // The gain must have been computed for the landed drive itself and not for the value one step
    // before it.
    EXPECT_EQ (Access::cachedInputGain (*e), inputGainForDrive (0.3));
}

TEST (EngineProcessing, CoreGlideMovesTheTimeConstantContinuously)
{
    const auto e = makeEngine (params (0.5, 0, 1.0));
    e->setParameters (params (0.5, 2, 1.0));
    double previous = baseCoreTimeConstant;
    bool moved = false;

    for (int n = 0; n < 48000; ++n)
    {
        double l = 0.2, r = -0.2;
        e->processSample (l, r);
        const double c3 = Access::channels (*e)[0].coefficients.c3;
        ASSERT_GE (c3, previous) << n;
        // The glide covers 0.3 times the base constant, and a one-pole smoother takes its largest
        // step first: about 0.00104 of that distance. The limit of 0.0011 lies just above, so a
        // jump between cores would fail.
        ASSERT_LT (c3 - previous, baseCoreTimeConstant * 0.3 * 0.0011) << n; // no jump
        // Both channels have to glide in step, or the stereo image would shift during a core
        // change.
        ASSERT_EQ (Access::channels (*e)[1].coefficients.c3, c3);
        ASSERT_EQ (Access::channels (*e)[0].activeTable, &sharedMagnetisationTable());
        moved = moved || c3 > previous;
        previous = c3;
    }

    EXPECT_TRUE (moved);
    EXPECT_EQ (Access::core (*e), 2.0);
    // At the end the constant is exactly that of core 2, 1.3 times the base, with no remainder of
    // the glide.
    EXPECT_EQ (previous, (2.0 * 0.15 + 1.0) * baseCoreTimeConstant);
}

TEST (EngineProcessing, LoudestProgramStaysFiniteAndTheCoreSolveConverges)
{
    for (const int factor : everyFactor)
    {
        const auto e = makeEngine (params (1.0, 2, 1.0), 48000.0, 2, factor);

        for (int n = 0; n < 4000; ++n)
        {
            // The left channel gets a 30 Hz sine at the input limit. The right gets a full-scale
            // square wave that flips every 50 frames, which is 480 Hz, so slow saturation and hard
            // edges are both tried.
            double l = 32.0 * std::sin (2.0 * pi * 30.0 * n / 48000.0), r = 32.0 * ((n / 50) % 2 == 0 ? 1.0 : -1.0);
            e->processSample (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << n;
            ASSERT_LT (std::abs (l), 32.0);
        }

        for (auto& ch : Access::channels (*e))
            EXPECT_EQ (ch.solverNonConvergenceCount, 0u) << "factor " << factor;
    }
}
