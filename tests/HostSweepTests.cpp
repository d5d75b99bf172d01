// A host at its most demanding, in the manner of a strict plug-in validator:
// every sample rate from 8 kHz to 768 kHz, block sizes from empty to more than
// the host announced, mono and stereo, hostile signals, parameters automated
// every 32 samples with values no sane host sends, re-preparation at another
// rate without releaseResources, and reset between blocks.
//
// KOVHULM_SWEEP=reduced (set by the sanitizer stages) keeps four of the ten
// rates and shorter runs per case, so the sweep stays quick under
// AddressSanitizer and ThreadSanitizer.

#include "support/HostPath.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Output bound: inputs are limited to +-32 (+30 dBFS) before the model, the
// model's make-up gain brings the processed signal back to about the input's
// level, and the mix and bypass crossfades interpolate between the two. Four
// times the input limit leaves room for filter overshoot on full-scale square
// waves and for gain glides (the sweep's highest peak is about 49, from
// random +-1e30 input clamped to +-32), and still catches any runaway state.
constexpr double outputBound = 128.0;

constexpr int announcedBlockSize = 1536;
constexpr int latency = 128;
constexpr int automationInterval = 32;

const std::array<double, 10> allRates { 8000, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000, 768000 };
const std::array<double, 4> reducedRates { 8000, 44100, 192000, 768000 };
const std::array<int, 8> blockSizes { 0, 1, 7, 64, 512, 1024, 4096, 2 * announcedBlockSize };

bool reducedSweep()
{
    const char* mode = std::getenv ("KOVHULM_SWEEP");
    return mode != nullptr && std::strcmp (mode, "reduced") == 0;
}

enum class Signal
{
    noise,
    silence,
    square,
    subnormals,
    nonFiniteBursts,
    huge
};

constexpr std::array<Signal, 6> allSignals { Signal::noise, Signal::silence, Signal::square,
                                             Signal::subnormals, Signal::nonFiniteBursts, Signal::huge };

const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::noise: return "noise";
        case Signal::silence: return "silence";
        case Signal::square: return "full-scale square";
        case Signal::subnormals: return "subnormals";
        case Signal::nonFiniteBursts: return "NaN and Inf bursts";
        case Signal::huge: return "+-1e30";
    }
    return "?";
}

template <typename SampleType>
SampleType signalSample (Signal s, host_path::Random& random, long long position, int channel, double rate)
{
    switch (s)
    {
        case Signal::noise:
            return (SampleType) random.bipolar();
        case Signal::silence:
            return 0;
        case Signal::square:
        {
            const long long halfPeriod = std::max (1LL, (long long) (rate / 2000.0)); // 1 kHz, or Nyquist
            return ((position / halfPeriod) + channel) % 2 == 0 ? (SampleType) 1 : (SampleType) -1;
        }
        case Signal::subnormals:
        {
            const auto tiny = std::numeric_limits<SampleType>::denorm_min();
            return (SampleType) (tiny * (SampleType) (1 + random.below (1000)) * (random.below (2) ? 1 : -1));
        }
        case Signal::nonFiniteBursts:
        {
            const long long phase = position % 100;

            if (phase < 16)
            {
                switch ((position / 100 + channel) % 3)
                {
                    case 0: return std::numeric_limits<SampleType>::quiet_NaN();
                    case 1: return std::numeric_limits<SampleType>::infinity();
                    default: return -std::numeric_limits<SampleType>::infinity();
                }
            }
            return (SampleType) random.bipolar();
        }
        case Signal::huge:
            return (SampleType) (random.below (2) ? 1.0e30 : -1.0e30);
    }
    return 0;
}

struct SweepCase
{
    double sampleRate;
    int channels;
};

void PrintTo (const SweepCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, " << (c.channels == 1 ? "mono" : "stereo");
}

std::vector<SweepCase> sweepCases()
{
    std::vector<SweepCase> cases;

    for (double rate : allRates)
        for (int channels : { 1, 2 })
            cases.push_back ({ rate, channels });

    return cases;
}

bool inReducedSet (double rate)
{
    return std::find (reducedRates.begin(), reducedRates.end(), rate) != reducedRates.end();
}

class HostSweep : public ::testing::TestWithParam<SweepCase>
{
protected:
    void SetUp() override
    {
        if (reducedSweep() && ! inReducedSet (GetParam().sampleRate))
            GTEST_SKIP() << "not in the reduced sweep (KOVHULM_SWEEP=reduced)";

        const auto set = GetParam().channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (host_path::setLayout (processor, set));

        for (const char* id : { "drive", "core", "mix", "bypass" })
        {
            parameters.push_back (processor.apvts.getParameter (id));
            rawValues.push_back (processor.apvts.getRawParameterValue (id));
        }
    }

    void prepare (double rate)
    {
        currentRate = rate;
        processor.prepareToPlay (rate, announcedBlockSize);
        ASSERT_EQ (processor.getLatencySamples(), latency) << "after prepareToPlay at " << rate;
    }

    // One automation tick: every parameter gets a hostile normalised value
    // through the host's path; now and then a raw value is corrupted outright,
    // as a broken host or a damaged state could leave it.
    void automationTick()
    {
        for (auto* parameter : parameters)
        {
            const float value = host_path::hostileNormalisedValue (random);

            if (random.below (8) == 0)
                host_path::setNotifying (*parameter, value);
            else
                host_path::automate (*parameter, value);
        }

        if (random.below (16) == 0)
        {
            static constexpr float junk[] = { -1.0e30f, 1.0e30f, 150.0f, -3.0f, 7.0f,
                                              std::numeric_limits<float>::quiet_NaN(),
                                              std::numeric_limits<float>::infinity(),
                                              -std::numeric_limits<float>::infinity() };
            rawValues[(size_t) random.below (4)]->store (junk[random.below (8)]);
        }
    }

    // Automation falls due every 32 samples of the stream; the processor reads
    // parameters once per block, so the ticks due within a block are made
    // before it, as a host that queues changes per block would.
    void automateUpTo (long long endPosition)
    {
        while (nextAutomation < endPosition)
        {
            automationTick();
            nextAutomation += automationInterval;
        }
    }

    template <typename SampleType>
    void runBlock (juce::AudioBuffer<SampleType>& buffer, Signal signal, int blockSize, bool bypassed,
                   const std::string& where)
    {
        buffer.setSize (GetParam().channels, blockSize, false, false, true);

        for (int i = 0; i < blockSize; ++i)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, signalSample<SampleType> (signal, random, position + i, ch, currentRate));

        automateUpTo (position + std::max (blockSize, 1));

        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        ++blocksRun;
        framesRun += blockSize;
        position += blockSize;

        int failures = 0;

        for (int ch = 0; ch < buffer.getNumChannels() && failures < 3; ++ch)
        {
            const auto* data = buffer.getReadPointer (ch);

            for (int i = 0; i < blockSize && failures < 3; ++i)
            {
                if (! std::isfinite ((double) data[i]) || std::abs ((double) data[i]) > outputBound)
                {
                    ADD_FAILURE() << "output " << (double) data[i] << " at channel " << ch << ", sample " << i
                                  << " (" << where << ")";
                    ++failures;
                }
            }
        }

        const float inLevel = processor.inputLevelDb.load();
        const float outLevel = processor.outputLevelDb.load();
        EXPECT_TRUE (std::isfinite (inLevel) && inLevel >= -120.0f) << "input level " << inLevel << " (" << where << ")";
        EXPECT_TRUE (std::isfinite (outLevel) && outLevel >= -120.0f) << "output level " << outLevel << " (" << where << ")";
        EXPECT_EQ (processor.getLatencySamples(), latency) << where;
    }

    // Plays one signal for a while at one block size: mostly float blocks,
    // every third in double, every seventh through processBlockBypassed, and a
    // reset between blocks now and then.
    void play (Signal signal, int blockSize, int frames)
    {
        const std::string where = std::string (signalName (signal)) + ", block size " + std::to_string (blockSize)
                                + ", " + std::to_string ((int) currentRate) + " Hz";
        const int blocks = blockSize == 0 ? 8 : std::max (2, (frames + blockSize - 1) / blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            const bool bypassed = b % 7 == 6;

            if (b % 3 == 2)
                runBlock (doubleBuffer, signal, blockSize, bypassed, where);
            else
                runBlock (floatBuffer, signal, blockSize, bypassed, where);

            if (b % 11 == 10)
                processor.reset();

            if (HasFailure())
                return;
        }
    }

    KOVHULMAudioProcessor processor;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::vector<std::atomic<float>*> rawValues;
    juce::AudioBuffer<float> floatBuffer { 2, 4096 };
    juce::AudioBuffer<double> doubleBuffer { 2, 4096 };
    juce::MidiBuffer midi;
    host_path::Random random { 0x0ddba11 };
    double currentRate = 0.0;
    long long position = 0;
    long long nextAutomation = 0;
    long long blocksRun = 0;
    long long framesRun = 0;
};

TEST_P (HostSweep, OutputStaysFiniteAndBoundedWithLatencyAndMetersIntact)
{
    const bool reduced = reducedSweep();
    const int framesPerCase = reduced ? 512 : 2048;
    const auto& rates = allRates;
    const double ownRate = GetParam().sampleRate;

    // The neighbouring rate in the list: the host re-prepares there without
    // releaseResources, then comes back.
    size_t rateIndex = 0;
    while (rates[rateIndex] != ownRate)
        ++rateIndex;
    const double otherRate = rates[(rateIndex + 1) % rates.size()];

    for (size_t b = 0; b < blockSizes.size(); ++b)
    {
        prepare (b % 2 == 1 ? otherRate : ownRate);

        for (const auto signal : allSignals)
        {
            play (signal, blockSizes[b], framesPerCase);

            if (HasFailure())
                return;
        }
    }

    RecordProperty ("blocks", (int) blocksRun);
    RecordProperty ("frames", (int) framesRun);
}

// After all of that, with sane parameters again and no reset, the processor
// plays a tone: no state was left poisoned by the hostile input.
TEST_P (HostSweep, RecoversWithoutResetAfterHostileInput)
{
    prepare (GetParam().sampleRate);

    for (const auto signal : { Signal::huge, Signal::nonFiniteBursts, Signal::subnormals })
        play (signal, 256, 4096);

    nextAutomation = std::numeric_limits<long long>::max(); // the host stops automating
    for (size_t i = 0; i < parameters.size(); ++i)
        host_path::automate (*parameters[i], parameters[i]->getDefaultValue());

    const double rate = GetParam().sampleRate;
    const int frames = (int) (0.25 * rate);
    juce::AudioBuffer<float> tone (GetParam().channels, frames);
    const double step = 2.0 * juce::MathConstants<double>::pi * 220.0 / rate;

    for (int ch = 0; ch < tone.getNumChannels(); ++ch)
        for (int i = 0; i < frames; ++i)
            tone.setSample (ch, i, (float) (0.5 * std::sin (step * i)));

    processor.processBlock (tone, midi);

    // The last half of the tone, well after the latency and the glides.
    for (int ch = 0; ch < tone.getNumChannels(); ++ch)
        EXPECT_GT (tone.getRMSLevel (ch, frames / 2, frames - frames / 2), 0.01f) << "channel " << ch << " stayed silent";
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, HostSweep, ::testing::ValuesIn (sweepCases()),
                          [] (const ::testing::TestParamInfo<SweepCase>& param) {
                              return std::to_string ((int) param.param.sampleRate)
                                   + (param.param.channels == 1 ? "Hz_mono" : "Hz_stereo");
                          });
} // namespace
