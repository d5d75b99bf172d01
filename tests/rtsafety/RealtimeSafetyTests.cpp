// The audio thread's block calls allocate nothing and free nothing (plain
// build) and make no blocking call at all (RealtimeSanitizer build), at every
// supported kind of rate, layout, drive, core, bypass state and block size.

#include "RealtimeContext.h"

#include "../support/HostPath.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace
{
using realtime_context::BlockCall;

struct Layout
{
    double sampleRate;
    int channels;
};

void PrintTo (const Layout& layout, std::ostream* os)
{
    *os << layout.sampleRate << " Hz, " << (layout.channels == 1 ? "mono" : "stereo");
}

std::string layoutName (const ::testing::TestParamInfo<Layout>& info)
{
    return std::to_string ((int) info.param.sampleRate) + (info.param.channels == 1 ? "Hz_mono" : "Hz_stereo");
}

constexpr int maximumBlock = 4096;
constexpr std::array<int, 6> blockSizes { 1, 7, 64, 256, 1024, maximumBlock };
constexpr std::array<float, 9> driveSweep { 0.0f, 12.5f, 25.0f, 37.5f, 50.0f, 62.5f, 75.0f, 87.5f, 100.0f };

// Loud programme material with the awkward values a host may pass: a sine and
// noise well above full scale (the model saturates hard at high drive), a NaN,
// an infinity, a huge value and a run of subnormals.
template <typename SampleType>
void fillSignal (juce::AudioBuffer<SampleType>& buffer, host_path::Random& random, double sampleRate, double& phase)
{
    const double step = 2.0 * juce::MathConstants<double>::pi * 997.0 / sampleRate;
    const int n = buffer.getNumSamples();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        double p = phase;

        for (int i = 0; i < n; ++i, p += step)
            data[i] = (SampleType) (1.5 * std::sin (p + ch) + 0.25 * random.bipolar());

        if (n > 8)
        {
            data[1] = std::numeric_limits<SampleType>::quiet_NaN();
            data[3] = std::numeric_limits<SampleType>::infinity();
            data[5] = (SampleType) -1.0e30;

            for (int i = n / 2; i < n / 2 + 4; ++i)
                data[i] = std::numeric_limits<SampleType>::denorm_min();
        }
    }

    phase += step * n;
}

class RealtimeSafety : public ::testing::TestWithParam<Layout>
{
protected:
    void SetUp() override
    {
        const auto set = GetParam().channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (host_path::setLayout (processor, set));
        processor.prepareToPlay (GetParam().sampleRate, maximumBlock);

        floatBuffer.setSize (GetParam().channels, maximumBlock);
        doubleBuffer.setSize (GetParam().channels, maximumBlock);
        midi.ensureSize (256);

        for (const char* id : { "drive", "core", "mix", "bypass" })
            parameters.push_back (processor.apvts.getParameter (id));
    }

    // Runs the four block entry points once each on a fresh signal and expects
    // no heap call inside any of them.
    void runAllEntryPoints (int blockSize, const std::string& where)
    {
        floatBuffer.setSize (GetParam().channels, blockSize, false, false, true);
        doubleBuffer.setSize (GetParam().channels, blockSize, false, false, true);

        for (const auto call : { BlockCall::process, BlockCall::processBypassed })
        {
            const char* callName = call == BlockCall::process ? "processBlock" : "processBlockBypassed";

            fillSignal (floatBuffer, random, GetParam().sampleRate, phase);
            EXPECT_EQ (realtime_context::runBlock (processor, floatBuffer, midi, call), 0u)
                << "heap calls in float " << callName << ", " << where << ", block " << blockSize;

            fillSignal (doubleBuffer, random, GetParam().sampleRate, phase);
            EXPECT_EQ (realtime_context::runBlock (processor, doubleBuffer, midi, call), 0u)
                << "heap calls in double " << callName << ", " << where << ", block " << blockSize;

            blocksRun += 2;
        }
    }

    void setPlain (size_t index, float plainValue)
    {
        auto* parameter = parameters[index];
        host_path::automate (*parameter, parameter->convertTo0to1 (plainValue));
    }

    KOVHULMAudioProcessor processor;
    std::vector<juce::RangedAudioParameter*> parameters;
    juce::AudioBuffer<float> floatBuffer;
    juce::AudioBuffer<double> doubleBuffer;
    juce::MidiBuffer midi;
    host_path::Random random { 0x5eed };
    double phase = 0.0;
    int blocksRun = 0;
};

// Every drive at every core, with the mix moving and bypass switching, so the
// glides, the core morph, the state rescaling and both crossfades all run
// inside checked blocks; the very first block after prepareToPlay is checked too.
TEST_P (RealtimeSafety, BlockCallsAllocateNothingAcrossDriveCoreAndBypass)
{
    int step = 0;

    for (int core = 0; core < 3; ++core)
    {
        for (const float drive : driveSweep)
        {
            setPlain (0, drive);
            setPlain (1, (float) core);
            setPlain (2, 100.0f - drive * 0.5f);
            setPlain (3, (step % 3 == 2) ? 1.0f : 0.0f);

            const int blockSize = blockSizes[(size_t) step % blockSizes.size()];
            runAllEntryPoints (blockSize, "core " + std::to_string (core) + ", drive " + std::to_string (drive));
            ++step;
        }
    }

    // reset between blocks and a second prepareToPlay, each followed by checked blocks.
    processor.reset();
    runAllEntryPoints (512, "after reset");
    processor.prepareToPlay (GetParam().sampleRate, maximumBlock);
    runAllEntryPoints (512, "after a second prepareToPlay");

    // A block with no samples, and the non-finite parameter values a host may send.
    runAllEntryPoints (0, "empty block");

    for (auto* parameter : parameters)
        host_path::automate (*parameter, std::numeric_limits<float>::quiet_NaN());

    runAllEntryPoints (256, "non-finite parameter values");

    RecordProperty ("blocks", blocksRun);
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, RealtimeSafety,
                          ::testing::Values (Layout { 44100.0, 1 }, Layout { 44100.0, 2 },
                                             Layout { 48000.0, 1 }, Layout { 48000.0, 2 },
                                             Layout { 96000.0, 1 }, Layout { 96000.0, 2 },
                                             Layout { 192000.0, 1 }, Layout { 192000.0, 2 },
                                             Layout { 384000.0, 1 }, Layout { 384000.0, 2 }),
                          layoutName);

// The check itself works: allocations made inside a marked region are seen
// (plain build) or stop the program (RealtimeSanitizer build). Without this,
// a build whose allocator bypasses the interceptor would pass everything.
TEST (RealtimeSafetyControl, AllocationInsideTheRegionIsCaught)
{
    if (realtime_context::countsViolations())
    {
        EXPECT_GE (realtime_context::runAllocatingControl(), 6u);
    }
    else
    {
        GTEST_FLAG_SET (death_test_style, "threadsafe");
        EXPECT_DEATH (realtime_context::runAllocatingControl(), "RealtimeSanitizer");
    }
}

TEST (RealtimeSafetyControl, LockInsideTheRegionIsCaught)
{
    if (realtime_context::countsViolations())
        GTEST_SKIP() << "locks are checked in the RealtimeSanitizer build";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (realtime_context::runLockingControl(), "RealtimeSanitizer");
}

// Allocation outside a region is not counted against the next region.
TEST (RealtimeSafetyControl, AllocationOutsideTheRegionIsNotCounted)
{
    if (! realtime_context::countsViolations())
        GTEST_SKIP() << "RealtimeSanitizer reports violations itself";

    KOVHULMAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;

    auto* outside = new juce::MemoryBlock (1024);
    EXPECT_EQ (realtime_context::runBlock (processor, buffer, midi, BlockCall::process), 0u);
    delete outside;
}
} // namespace
