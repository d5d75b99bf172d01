// Golden output: fixed input signals rendered through the whole processor at
// 44.1, 48, 96 and 192 kHz with several programs, compared with the reference
// renders committed under tests/data/golden, so that any change that alters
// the sound is caught.
//
// The references are the double-precision processBlock's output, stored as
// exact doubles (raw little-endian IEEE-754, left/right interleaved, one file
// per render); renders must match within 1e-12 of the signal's peak. The same
// inputs (all exactly representable as float) also go through the float
// processBlock, which is what the application ships: its output must be the
// reference rounded to float (within half a float ulp plus the same 1e-12).
//
// To regenerate the references after an intended change of the sound, run
//     KOVHULM_REGENERATE_GOLDEN=1 ./tests/kovhulm_tests --gtest_filter='GoldenOutput.*'
// from the build directory; the files are rewritten in place, then commit them.

#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int numBlocks = 6;
constexpr int numFrames = blockSize * numBlocks;
constexpr double pi = 3.141592653589793;
const double sampleRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

std::string goldenDirectory() { return std::string (KOVHULM_TEST_DATA_DIR) + "/golden"; }

bool regenerating()
{
    const char* value = std::getenv ("KOVHULM_REGENERATE_GOLDEN");
    return value != nullptr && std::string (value) == "1";
}

// Interleaved stereo frames.
using Signal = std::vector<double>;

// Seeded uniform noise in [-0.5, 0.5) with 24-bit steps, so every sample is a float exactly.
Signal noiseSignal (std::uint32_t seed)
{
    Signal s;
    std::uint32_t state = seed;

    for (int i = 0; i < numFrames * 2; ++i)
    {
        state = state * 1664525u + 1013904223u;
        s.push_back ((double) (std::int32_t) (state >> 8) / 16777216.0 - 0.5);
    }

    return s;
}

// Two sine mixtures, a low one with a high partial on the left and a mid one on the right.
Signal sineSignal (double rate)
{
    Signal s;

    for (int n = 0; n < numFrames; ++n)
    {
        const double t = n / rate;
        s.push_back ((double) (float) (0.8 * std::sin (2 * pi * 110.0 * t) + 0.15 * std::sin (2 * pi * 3150.0 * t)));
        s.push_back ((double) (float) (0.6 * std::sin (2 * pi * 440.0 * t + 1.0)));
    }

    return s;
}

// What happens at the start of each block, before it is processed.
using BlockAction = std::function<void (KOVHULMAudioProcessor&, int block)>;

struct Render
{
    Signal doubles;
    std::vector<float> floats;
};

template <typename SampleType>
std::vector<SampleType> renderWith (double rate, int program, const Signal& input, const BlockAction& action)
{
    KOVHULMAudioProcessor processor;
    processor.setCurrentProgram (program);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<SampleType> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<SampleType> out;

    for (int b = 0; b < numBlocks; ++b)
    {
        if (action)
            action (processor, b);

        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (SampleType) input[(size_t) ((b * blockSize + i) * 2 + c)]);

        processor.processBlock (buffer, midi);

        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back (buffer.getSample (c, i));
    }

    return out;
}

bool readGolden (const std::string& path, Signal& values)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        return false;

    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

    if (bytes.size() % 8 != 0)
        return false;

    values.clear();

    for (size_t i = 0; i < bytes.size(); i += 8)
    {
        std::uint64_t bits = 0;

        for (int k = 7; k >= 0; --k)
            bits = (bits << 8) | bytes[i + (size_t) k];

        double v;
        std::memcpy (&v, &bits, sizeof v);
        values.push_back (v);
    }

    return true;
}

void writeGolden (const std::string& path, const Signal& values)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);

    for (const double v : values)
    {
        std::uint64_t bits;
        std::memcpy (&bits, &v, sizeof bits);

        for (int k = 0; k < 8; ++k)
            file.put ((char) ((bits >> (8 * k)) & 0xff));
    }
}

void checkAgainstGolden (const std::string& name, double rate, int program, const Signal& input,
                         const BlockAction& action = {})
{
    const std::string file = name + "_p" + std::to_string (program + 1) + "_" + std::to_string ((int) rate) + ".f64";
    const std::string path = goldenDirectory() + "/" + file;
    SCOPED_TRACE (file);

    const Signal rendered = renderWith<double> (rate, program, input, action);
    const std::vector<float> renderedFloat = renderWith<float> (rate, program, input, action);

    if (regenerating())
    {
        writeGolden (path, rendered);
        std::printf ("rewrote %s\n", path.c_str());
        return;
    }

    Signal golden;
    ASSERT_TRUE (readGolden (path, golden)) << "missing or damaged reference " << path
                                            << "; regenerate with KOVHULM_REGENERATE_GOLDEN=1";
    ASSERT_EQ (golden.size(), rendered.size());

    double peak = 0.0;

    for (const double v : golden)
        peak = std::max (peak, std::abs (v));

    ASSERT_GT (peak, 0.0);
    const double tolerance = 1e-12 * peak;

    for (size_t i = 0; i < golden.size(); ++i)
    {
        ASSERT_NEAR (rendered[i], golden[i], tolerance) << "double frame " << i / 2 << " channel " << i % 2;

        const float f = renderedFloat[i];
        const float magnitude = std::abs (f);
        const double halfUlp = 0.5 * ((double) std::nextafter (magnitude, INFINITY) - (double) magnitude);
        ASSERT_NEAR ((double) f, golden[i], halfUlp + tolerance) << "float frame " << i / 2 << " channel " << i % 2;
    }
}
} // namespace

TEST (GoldenOutput, SeededNoise)
{
    for (const double rate : sampleRates)
        for (const int program : { 0, 4, 7 })
            checkAgainstGolden ("noise", rate, program, noiseSignal (12345u));
}

TEST (GoldenOutput, Sines)
{
    for (const double rate : sampleRates)
        for (const int program : { 2, 6 })
            checkAgainstGolden ("sines", rate, program, sineSignal (rate));
}

TEST (GoldenOutput, ProgramChangeAndBypassMidSignal)
{
    // "02 - Alloy / Mix Density", then "08 - Steel / Foundry" from block 2, bypass
    // on from block 4 (its 5 ms ramp ends within the render at every rate).
    const BlockAction action = [] (KOVHULMAudioProcessor& p, int block)
    {
        if (block == 2)
            p.setCurrentProgram (7);

        if (block == 4)
            p.apvts.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    };

    for (const double rate : sampleRates)
    {
        Signal input = noiseSignal (777u);
        const Signal sines = sineSignal (rate);

        for (size_t i = 0; i < input.size(); ++i)
            input[i] = (double) (float) (input[i] * 0.5 + sines[i]);

        checkAgainstGolden ("change", rate, 1, input, action);
    }
}
