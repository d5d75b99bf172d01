#include "TransformerEngine.h"

#include <cmath>

namespace
{
constexpr double inputClamp = 32.0;
constexpr double snapThreshold = 1e-12;
constexpr double smoothingTimeSeconds = 0.02;
constexpr double bypassRampSeconds = 0.005;
constexpr double minimumSampleRate = 8000.0;
constexpr double maximumSampleRate = 768000.0;
constexpr double fallbackSampleRate = 48000.0;
constexpr double factor8Threshold = 88200.0;  // from here on 8 times
constexpr double factor4Threshold = 176400.0; // from here on 4 times
constexpr double factor2Threshold = 352800.0; // from here on 2 times
constexpr int maximumForcedFactor = 32;
constexpr double dcBlockerCornerTimesPi = 5.497787143782138; // 1.75 Hz x pi
constexpr double coreTimeConstantSeconds = 0.00030389143087956503;
constexpr double coreTimeConstantPerPosition = 0.15;
constexpr double defaultDrive = 0.25;
constexpr double defaultMix = 1.0;

// The input gain curve: knots in drive, dB, and slope in dB per unit of drive.
constexpr int numGainKnots = 6;
constexpr double gainKnotDrive[numGainKnots] = { 0.0, 0.2, 0.5, 0.7, 0.8, 1.0 };
constexpr double gainKnotDb[numGainKnots] = { -48.0, -30.0, -8.0, -2.0, 0.0, 14.0 };
constexpr double gainKnotSlope[numGainKnots] = { 90.0, 80.0, 42.0, 24.0, 30.0, 90.0 };

// Core drive: 0.95 y^4 + 0.05 with y = drive / 0.8.
constexpr double coreDriveKnee = 0.8;
constexpr double coreDriveWeight = 0.95;
constexpr double coreDriveFloor = 0.05;

// Make-up gain in dB per core (rows) and drive 0, 0.05, ..., 1 (columns).
constexpr int numCompensationColumns = 21;
constexpr double compensationColumnsPerUnit = 20.0;
constexpr double compensationDb[3][numCompensationColumns] = {
    { -0.0136911821, -0.0136911792, -0.0136911741, -0.0136911652, -0.0136911495, -0.0136911185,
      -0.0136910471, -0.0136908654, -0.0136903602, -0.0136889003, -0.013660075, -0.0119843223,
      0.0007222772, 0.0505530157, 0.1876390521, 0.4112469407, 0.7850124579, 1.6077794967,
      3.1746088637, 5.6524098752, 8.9128054941 },
    { -0.0137842852, -0.0137842843, -0.0137842828, -0.0137842802, -0.0137842756, -0.0137842665,
      -0.0137842452, -0.0137841904, -0.0137840348, -0.0137835747, -0.0137574497, -0.0120890861,
      0.0003470082, 0.0404556936, 0.1527395047, 0.3357375592, 0.6644004639, 1.4367464185,
      2.9797118217, 5.458507828, 8.7285524672 },
    { -0.0138478273, -0.0138478275, -0.013847828, -0.0138478288, -0.0138478301, -0.0138478325,
      -0.0138478371, -0.0138478453, -0.0138478559, -0.0138478498, -0.0138229069, -0.0121577803,
      0.0002306524, 0.0353523063, 0.130102321, 0.2879571423, 0.5757015291, 1.3016523357,
      2.8204492651, 5.2980956185, 8.572991989 },
};

inline double clampUnit (double x) noexcept
{
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

// A drive value as the three drive curves use it: 0.25 when not finite, clamped to [0, 1].
inline double sanitiseDrive (double drive) noexcept
{
    return std::isfinite (drive) ? clampUnit (drive) : defaultDrive;
}

inline double dbToGain (double db) noexcept
{
    return std::pow (10.0, db / 20.0);
}

inline double sanitiseSample (double x) noexcept
{
    if (! std::isfinite (x))
        return 0.0;

    return x < -inputClamp ? -inputClamp : (x > inputClamp ? inputClamp : x);
}

// One step of a one-pole smoother that lands exactly on its target once within the snap threshold.
inline double smoothToward (double value, double target, double coeff) noexcept
{
    if (std::abs (value - target) < snapThreshold)
        return target;

    return (target - value) * coeff + value;
}
} // namespace

//==============================================================================
double inputGainForDrive (double drive) noexcept
{
    const double x = sanitiseDrive (drive);

    int i = 0;

    while (i < numGainKnots - 2 && x > gainKnotDrive[i + 1])
        ++i;

    const double h = gainKnotDrive[i + 1] - gainKnotDrive[i];
    const double t = (x - gainKnotDrive[i]) / h;
    const double t2 = t * t;
    const double t3 = t * t * t;

    const double db = (t3 - 2.0 * t2 + t) * h * gainKnotSlope[i]
                    + (2.0 * t3 - 3.0 * t2 + 1.0) * gainKnotDb[i]
                    + (3.0 * t2 - 2.0 * t3) * gainKnotDb[i + 1]
                    + (t3 - t2) * h * gainKnotSlope[i + 1];

    return dbToGain (db);
}

double coreDriveForDrive (double drive) noexcept
{
    const double y = sanitiseDrive (drive) / coreDriveKnee;
    return (((y * coreDriveWeight) * y) * y) * y + coreDriveFloor;
}

double coreCompensationGain (int coreIndex, double drive) noexcept
{
    const double p = compensationColumnsPerUnit * sanitiseDrive (drive);
    int i = (int) p;

    if (i > numCompensationColumns - 2)
        i = numCompensationColumns - 2;

    const int r = coreIndex < 0 ? 0 : (coreIndex > 2 ? 2 : coreIndex);
    const double* row = compensationDb[r];
    const double db = (row[i + 1] - row[i]) * (p - (double) i) + row[i];
    return dbToGain (db);
}

void fillDelayLine (double (&line)[TransformerEngine::delayLength], const double& value) noexcept
{
    for (auto& entry : line)
        entry = value;
}

//==============================================================================
void TransformerEngine::setParameters (const EngineParameters& parameters) noexcept
{
    targetDrive = std::isfinite (parameters.drive01) ? clampUnit (parameters.drive01) : defaultDrive;
    targetCore = parameters.core < 0 ? 0 : (parameters.core > 2 ? 2 : parameters.core);
    targetMix = std::isfinite (parameters.mix01) ? clampUnit (parameters.mix01) : defaultMix;
    targetBypass = parameters.bypass;
}

void TransformerEngine::prepare (double newSampleRate, int newNumChannels, int forcedFactor) noexcept
{
    double rate = newSampleRate;

    if (! std::isfinite (rate))
        rate = fallbackSampleRate;
    else if (rate > maximumSampleRate)
        rate = maximumSampleRate;
    else if (rate < minimumSampleRate)
        rate = minimumSampleRate;

    sampleRate = rate;
    numChannels = newNumChannels < 1 ? 1 : (newNumChannels > 2 ? 2 : newNumChannels);

    if (sampleRate < factor8Threshold)
        osFactor = 16;
    else if (sampleRate < factor4Threshold)
        osFactor = 8;
    else if (sampleRate < factor2Threshold)
        osFactor = 4;
    else
        osFactor = 2;

    if (forcedFactor > 0)
    {
        osFactor = 1;

        while (osFactor < forcedFactor && osFactor < maximumForcedFactor)
            osFactor *= 2;
    }

    oversampler.prepare (osFactor);

    const MagnetisationTable& table = sharedMagnetisationTable();
    const double modelRate = (double) osFactor * sampleRate;

    for (auto& ch : channel)
    {
        ch.dt = 1.0 / modelRate;
        const double k = std::tan (dcBlockerCornerTimesPi / modelRate);
        ch.hpfGain = 1.0 / (k + 1.0);
        ch.hpfFeedback = (1.0 - k) / (k + 1.0);
        ch.sharedTable = &table;
        ch.selectMagnetisationTable (ch.coefficients);
        ch.clear();
    }

    smoothingCoeff = 1.0 - std::exp (-1.0 / (smoothingTimeSeconds * sampleRate));
    bypassStep = 1.0 / (bypassRampSeconds * sampleRate);
    prepared = true;

    reset();
}

void TransformerEngine::reset() noexcept
{
    core = (double) targetCore;
    applyCoreMorph();

    for (auto& ch : channel)
        ch.clear();

    oversampler.reset();

    fillDelayLine (dryDelayL, 0.0);
    fillDelayLine (dryDelayR, 0.0);
    fillDelayLine (wetDelayL, 0.0);
    fillDelayLine (wetDelayR, 0.0);
    delayIndex = 0;

    drive = targetDrive;
    mix = targetMix;
    cachedInputGain = inputGainForDrive (targetDrive);
    cachedCoreDrive = coreDriveForDrive (targetDrive);
    bypassMix = targetBypass ? 1.0 : 0.0;
}

void TransformerEngine::applyCoreMorph() noexcept
{
    ModelCoefficients k;
    k.c3 = (core * coreTimeConstantPerPosition + 1.0) * coreTimeConstantSeconds;

    for (auto& ch : channel)
    {
        ch.activeTable = ch.sharedTable;
        ch.coefficients = k;
    }
}

void TransformerEngine::processSample (double& left, double& right) noexcept
{
    if (! prepared)
    {
        left = 0.0;
        right = 0.0;
        return;
    }

    // Input: non-finite samples count as 0, the rest is clamped to +-32.
    left = sanitiseSample (left);
    right = numChannels == 1 ? left : sanitiseSample (right);

    // Dry delay: the input of 128 frames before.
    const double dryL = dryDelayL[delayIndex];
    const double dryR = dryDelayR[delayIndex];
    dryDelayL[delayIndex] = left;
    dryDelayR[delayIndex] = right;

    // Smoothing and the bypass ramp.
    const double previousDrive = drive;
    drive = smoothToward (drive, targetDrive, smoothingCoeff);
    mix = smoothToward (mix, targetMix, smoothingCoeff);

    const double b = targetBypass ? 1.0 : 0.0;

    if (b > bypassMix)
    {
        const double next = bypassMix + bypassStep;
        bypassMix = next < b ? next : b;
    }
    else
    {
        const double next = bypassMix - bypassStep;
        bypassMix = next > b ? next : b;
    }

    const double newCore = smoothToward (core, (double) targetCore, smoothingCoeff);

    if (newCore != core)
    {
        core = newCore;
        applyCoreMorph();
    }

    // The cached gains are those of the previous frame's drive (the rescaling
    // below keeps them so): while the drive rests they are this frame's too.
    const bool driveMoved = drive != previousDrive;
    const double inputGain = driveMoved ? inputGainForDrive (drive) : cachedInputGain;
    const double coreDrive = driveMoved ? coreDriveForDrive (drive) : cachedCoreDrive;

    // When a gain falls, the states shrink in proportion; when it rises they stay.
    if (inputGain != cachedInputGain || coreDrive != cachedCoreDrive)
    {
        const double gRatio = inputGain / cachedInputGain;
        const double iRatio = inputGain * coreDrive / (cachedInputGain * cachedCoreDrive);
        const double g = gRatio < 1.0 ? gRatio : 1.0;
        const double scale = iRatio < 1.0 ? iRatio : 1.0;

        for (auto& ch : channel)
        {
            ch.adaaPrevX *= g;
            ch.coreState *= scale;
            ch.coreInputPrev *= scale;
            ch.coreMagPrev *= scale;
            ch.hpfPrevIn *= g;
            ch.hpfPrevOut *= g;

            // The clipper memory must match the scaled input again.
            const double x = ch.adaaPrevX;
            const double y = ch.diodeClip (x);
            ch.adaaPrevY = y;
            ch.adaaPrevF = ch.clipperAntiderivative (x, y);
            ch.adaaPrevSlope = ch.clipperSlope (x, y);
        }

        cachedInputGain = inputGain;
        cachedCoreDrive = coreDrive;
    }

    // Make-up gain, interpolated between the linear gains of the two neighbouring
    // cores; a function of drive and core position alone, so it is kept while
    // neither moves.
    if (drive != makeUpDrive || core != makeUpCore)
    {
        int lo = (int) core;

        if (lo > 1)
            lo = 1;

        const double f = core - (double) lo;
        double makeUp = coreCompensationGain (lo, drive);

        if (f != 0.0)
        {
            if (f == 1.0)
                makeUp = coreCompensationGain (lo + 1, drive);
            else
                makeUp = makeUp + (coreCompensationGain (lo + 1, drive) - makeUp) * f;
        }

        makeUpDrive = drive;
        makeUpCore = core;
        cachedOutputGain = makeUp / inputGain;
    }

    const double outputGain = cachedOutputGain;

    const ChannelStepContext context { channel, osFactor, inputGain, coreDrive, outputGain };

    double wetL, wetR;

    if (osFactor == 1)
    {
        const double newL = processChannelSample (context, 0, left);
        const double newR = numChannels == 1 ? newL : processChannelSample (context, 1, right);
        wetL = wetDelayL[delayIndex];
        wetR = wetDelayR[delayIndex];
        wetDelayL[delayIndex] = newL;
        wetDelayR[delayIndex] = newR;
    }
    else
    {
        oversampler.upsample (left, right);

        // All model steps of the frame first, then the decimator: the channels
        // and the decimator depend on one another only through these values.
        Frame wet[Oversampler::maxFactor];
        processChannelFrames (context, numChannels, oversampler.work, osFactor, wet);

        // The frame's osFactor decimator inputs in one call. Only the first of
        // them produces decimated, and the later ones touch neither it nor the
        // ring, so the ring exchange after them sees what it would see right
        // after the first.
        oversampler.downsampleFrames (wet, osFactor);

        // Latency ring: the decimated frame comes out ringLength frames later.
        Frame& slot = oversampler.ring[oversampler.ringIndex];
        wetL = slot.left;
        wetR = slot.right;
        slot = oversampler.decimated;

        if (++oversampler.ringIndex == oversampler.ringLength)
            oversampler.ringIndex = 0;
    }

    delayIndex = (delayIndex + 1) % delayLength;

    const double mixedL = (wetL - dryL) * mix + dryL;
    const double mixedR = (wetR - dryR) * mix + dryR;

    double outL, outR;

    if (bypassMix != 1.0)
    {
        outL = (dryL - mixedL) * bypassMix + mixedL;
        outR = (dryR - mixedR) * bypassMix + mixedR;
    }
    else
    {
        outL = dryL;
        outR = dryR;
    }

    left = std::isfinite (outL) ? outL : 0.0;
    right = std::isfinite (outR) ? outR : 0.0;
}
