/*
 * Drives the plugin processor through its host-facing calls and checks what it publishes:
 * parameters, accepted layouts, latency, output samples, the two level meters and the bypass
 * indicator. Each test builds its own processor, so no state carries over from one to the next.
 * Where blocks are played, prepareToPlay comes first because it sets the meter decay for the
 * sample rate. Signals go through runSignal when only the published levels matter, and through a
 * hand-filled buffer when the output samples are examined. Three figures recur: a meter floor of
 * -120 dB, a latency of 128 samples and a meter time constant of 0.6 s.
 */
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Access = KOVHULMAudioProcessorTestAccess;

constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Runs numSamples through the processor in blocks of at most blockSize,
// taking each sample from the generator (channel, absolute index).
template <typename SampleType, typename Generator>
void runSignal (KOVHULMAudioProcessor& p, int numChannels, long numSamples, int blockSize, Generator&& generator)
{
    juce::AudioBuffer<SampleType> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (long start = 0; start < numSamples; start += blockSize)
    {
        // The last block may be shorter: 2000 samples in blocks of 512 run as 512, 512, 512 and
        // 464.
        const int n = (int) std::min<long> (blockSize, numSamples - start);
        // The final true avoids reallocation, so the buffer only changes its reported size within
        // the storage allocated above. The old content is not kept, which is fine because the loop
        // below writes every sample.
        buffer.setSize (numChannels, n, false, false, true);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, (SampleType) generator (c, start + i));

        // The processor works in place, so the buffer now holds output. It is dropped here and
        // refilled from the generator for the next block; callers see the effect only through the
        // processor's published state.
        p.processBlock (buffer, midi);
    }
}
} // namespace

TEST (Processor, NewProcessorReportsItsFixedFacts)
{
    KOVHULMAudioProcessor p;

    EXPECT_EQ (p.getName(), "KOV-HULM");
    // Read before any prepareToPlay, so a host that asks early already gets the final latency.
    EXPECT_EQ (p.getLatencySamples(), 128);
    EXPECT_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (p.hasEditor());

    auto* bypass = dynamic_cast<juce::RangedAudioParameter*> (p.getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterID(), "bypass");

    EXPECT_EQ (p.inputLevelDb.load(), -120.0f);
    EXPECT_EQ (p.outputLevelDb.load(), -120.0f);
    EXPECT_FALSE (p.bypassedIndicator.load());
    // This is the value held before the first prepareToPlay. It differs from the 48 kHz result,
    // 0.99996527838, so it also shows that no rate has been applied yet.
    EXPECT_EQ (Access::meterDecay (p), 0.99996);

    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (Processor, HostSeesTheFourParametersInOrder)
{
    KOVHULMAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 4);

    struct Expected { const char* id; const char* name; const char* label; float defaultPlain; };
    const Expected expected[] = {
        { "drive", "Hulm", "%", 25.0f }, { "core", "Core", "", 0.0f },
        { "mix", "Mix", "%", 100.0f },   { "bypass", "Bypass", "", 0.0f },
    };

    // The index links the host's parameter order to the table, so reordering the parameters fails
    // here even if their IDs stay the same.
    for (int i = 0; i < 4; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expected[i].id);
        EXPECT_EQ (ranged->getName (100), expected[i].name);
        EXPECT_EQ (ranged->getLabel(), expected[i].label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // getDefaultValue is normalised to 0..1, hence the conversion: drive's 25 is stored as
        // 0.25. The raw value checked next is already plain.
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), expected[i].defaultPlain) << expected[i].id;
        EXPECT_EQ (rawParameter (p, expected[i].id), expected[i].defaultPlain);
    }

    auto* core = dynamic_cast<juce::AudioParameterChoice*> (params[1]);
    ASSERT_NE (core, nullptr);
    EXPECT_EQ (core->choices, juce::StringArray ({ "Nickel", "Alloy", "Steel" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[3]), nullptr);

    // Drive and mix snap to a grid of 0.01 within 0..100.
    for (const char* id : { "drive", "mix" })
    {
        setParameterPlain (p, id, 33.337f);
        // The snapped value is a multiple of a step that binary floats cannot hold exactly, so
        // this comparison allows a few units of rounding. The upper limit of 100 is exact and is
        // compared exactly.
        EXPECT_FLOAT_EQ (rawParameter (p, id), 33.34f) << id;
        setParameterPlain (p, id, 250.0f);
        EXPECT_EQ (rawParameter (p, id), 100.0f) << id;
    }
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    KOVHULMAudioProcessor p;
    using Set = juce::AudioChannelSet;

    struct Case { Set in; Set out; bool accepted; };
    // Input and output must be the same set, and that set must be mono or stereo. Counting
    // channels is not enough: two discrete channels are refused although stereo also has two.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::discreteChannels (2), Set::discreteChannels (2), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // Unlike the disabled cases above, which still list one bus each way, this layout has no bus
    // entries at all.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (p.checkBusesLayoutSupported (noBuses));
}

TEST (Processor, PrepareSetsMeterDecayPerRateAndKeepsLatency)
{
    struct Case { double rate; double decay; };
    // The decay per sample is exp (-1 / (rate x 0.6)). At 48000 Hz that is exp (-1 / 28800) =
    // 0.99996527838. Rates below 8000 Hz, zero and NaN give the 8000 Hz value, exp (-1 / 4800) =
    // 0.99979168837.
    const Case cases[] = {
        { 44100.0, 0.99996220782 }, { 48000.0, 0.99996527838 }, { 96000.0, 0.99998263904 },
        { 8000.0, 0.99979168837 },  { 4000.0, 0.99979168837 },  { 0.0, 0.99979168837 },
        { std::numeric_limits<double>::quiet_NaN(), 0.99979168837 },
        { 768000.0, std::exp (-1.0 / (768000.0 * 0.6)) },
        { 2.0e6, std::exp (-1.0 / (2.0e6 * 0.6)) }, // no upper limit for the meter
    };

    for (const auto& c : cases)
    {
        KOVHULMAudioProcessor p;

        struct LatencyListener : juce::AudioProcessorListener
        {
            int changes = 0;
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
            {
                changes += d.latencyChanged ? 1 : 0;
            }
        } listener;
        // Registered after construction, so the listener counts only latency changes announced by
        // the two prepareToPlay calls. The second call covers a host that prepares again without a
        // change.
        p.addListener (&listener);

        p.prepareToPlay (c.rate, 512);
        p.prepareToPlay (c.rate, 512);

        EXPECT_NEAR (Access::meterDecay (p), c.decay, 1e-11) << c.rate;
        EXPECT_EQ (p.getLatencySamples(), 128);
        EXPECT_EQ (listener.changes, 0) << "latency is reported from construction on";
        // The listener is declared after the processor and so is destroyed first; it has to be
        // unregistered before that happens.
        p.removeListener (&listener);
    }
}

TEST (Processor, BlockWithoutSamplesPublishesLevelsAndBypassRequest)
{
    KOVHULMAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.inputLevelDb = 3.0f; // prove that the empty block publishes again
    p.outputLevelDb = 3.0f;
    storeRawParameter (p, "bypass", 1.0f);

    // Two channels but no samples: the block has nothing to process, yet it must still refresh the
    // levels and read the bypass parameter.
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);

    EXPECT_EQ (p.inputLevelDb.load(), -120.0f);
    EXPECT_EQ (p.outputLevelDb.load(), -120.0f);
    EXPECT_TRUE (p.bypassedIndicator.load());
}

TEST (Processor, BufferWithoutChannelsLeavesEverythingAlone)
{
    KOVHULMAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    // Lifts the input level to about -6 dB, so that a fall back to the floor would be noticed
    // below.
    runSignal<float> (p, 2, 64, 64, [] (int, long) { return 0.5; });
    const float in = p.inputLevelDb.load(), out = p.outputLevelDb.load();

    // The request is pending when the channel-less block arrives. The indicator staying false
    // shows that such a block returns before publishing anything, in contrast to a block without
    // samples.
    storeRawParameter (p, "bypass", 1.0f);
    juce::AudioBuffer<float> noChannels (0, 64);
    juce::MidiBuffer midi;
    p.processBlock (noChannels, midi);

    EXPECT_EQ (p.inputLevelDb.load(), in);
    EXPECT_EQ (p.outputLevelDb.load(), out);
    EXPECT_FALSE (p.bypassedIndicator.load());
}

TEST (Processor, OneInputChannelInATwoChannelBuffer)
{
    KOVHULMAudioProcessor p;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // The bus layout has to be settled before prepareToPlay, while the processor is not yet
    // running.
    ASSERT_TRUE (p.setBusesLayout (mono));
    ASSERT_EQ (p.getTotalNumInputChannels(), 1);

    storeRawParameter (p, "bypass", 1.0f); // the output is then the input delayed by 128
    p.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (0, i, i == 3 ? 0.75f : 0.0f);
        // Channel 1 lies outside the mono bus. Its loud content must reach neither the output nor
        // the input meter.
        buffer.setSample (1, i, 0.9f);
    }
    p.processBlock (buffer, midi);

    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (buffer.getSample (1, i), 0.0f) << i;
        // The impulse at sample 3 comes out at 3 + 128 = 131, unchanged in level.
        EXPECT_EQ (buffer.getSample (0, i), i == 131 ? 0.75f : 0.0f) << i;
    }
    // The input meter saw only channel 0.
    EXPECT_NEAR (p.inputLevelDb.load(), 20.0 * std::log10 (0.75 * std::pow (Access::meterDecay (p), 252)), 1e-4);
}

TEST (Processor, ExtraOutputChannelsAreCleared)
{
    KOVHULMAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    // Two channels more than the stereo bus has. They start at 0.25, so leaving them untouched
    // would send input straight to the output.
    juce::AudioBuffer<float> buffer (4, 64);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (c, i, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f);
}

TEST (Processor, InputMeterReadsFullScaleAndDecaysWithItsTimeConstant)
{
    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        KOVHULMAudioProcessor p;
        p.prepareToPlay (rate, 512);

        runSignal<float> (p, 2, 2000, 512, [] (int, long) { return 1.0; });
        // The comparison is exact: with a constant 1.0 the peak is renewed on every sample, so no
        // decay shows at the end of the run.
        EXPECT_EQ (p.inputLevelDb.load(), 0.0f) << rate;

        // A single sample of 1.0 after silence, then exactly 0.6 s more.
        p.reset();
        runSignal<float> (p, 2, 1000, 512, [] (int, long) { return 0.0; });
        const long after = (long) std::llround (0.6 * rate);
        // The extra sample is the impulse itself, followed by 0.6 s of decay: at 48 kHz, 28801
        // samples in all. One time constant scales the peak by 1/e, which is -8.686 dB. The
        // generator's index restarts at 0 with each runSignal call.
        runSignal<float> (p, 2, after + 1, 512, [] (int, long i) { return i == 0 ? 1.0 : 0.0; });
        EXPECT_NEAR (p.inputLevelDb.load(), -8.686, 0.001) << rate;

    }
}

TEST (Processor, LevelsReachTheFloorExactlyAfterSilence)
{
    for (double rate : { 8000.0, 44100.0 })
    {
        KOVHULMAudioProcessor p;
        p.prepareToPlay (rate, 4096);
        runSignal<float> (p, 2, 4096, 4096, [] (int, long) { return 0.9; });
        ASSERT_GT (p.outputLevelDb.load(), -20.0f) << rate;

        // From full scale, 0.6 s x ln(1e6) = 8.3 s of decay reach 1e-6.
        runSignal<float> (p, 2, (long) (rate * 9.0), 4096, [] (int, long) { return 0.0; });
        EXPECT_EQ (p.inputLevelDb.load(), -120.0f) << rate;
        EXPECT_EQ (p.outputLevelDb.load(), -120.0f) << rate;
    }
}

TEST (Processor, NonFiniteInputAddsNothingToTheMeterAndOutputStaysFinite)
{
    for (float bad : { qnan, inf, -inf })
    {
        KOVHULMAudioProcessor p;
        p.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        // The bad values sit at different positions in the two channels, so each channel meets one
        // while the other carries zero.
        buffer.setSample (0, 10, bad);
        buffer.setSample (1, 20, bad);
        juce::MidiBuffer midi;

        // The later blocks feed silence. They show that a bad value does not linger in the
        // processor's state and surface after the 128-sample delay.
        for (int block = 0; block < 3; ++block)
        {
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
            // The buffer holds the output of this block; without clearing it would be fed back in
            // as the next input.
            buffer.clear();
        }

        EXPECT_EQ (p.inputLevelDb.load(), -120.0f);
    }
}

TEST (Processor, ResetAndPrepareRestartTheMeters)
{
    KOVHULMAudioProcessor p;
    p.prepareToPlay (44100.0, 128);
    storeRawParameter (p, "bypass", 1.0f);
    runSignal<float> (p, 2, 512, 128, [] (int, long) { return 0.5; });
    ASSERT_GT (p.inputLevelDb.load(), -7.0f);
    ASSERT_TRUE (p.bypassedIndicator.load());

    p.reset();
    EXPECT_EQ (p.inputLevelDb.load(), -120.0f);
    EXPECT_EQ (p.outputLevelDb.load(), -120.0f);
    EXPECT_TRUE (p.bypassedIndicator.load()) << "reset leaves the indicator";

    // Raises the meters again, so that the floor readings below are the work of prepareToPlay and
    // not left over from the reset.
    runSignal<float> (p, 2, 512, 128, [] (int, long) { return 0.5; });
    p.prepareToPlay (96000.0, 128);
    EXPECT_EQ (p.inputLevelDb.load(), -120.0f);
    EXPECT_EQ (p.outputLevelDb.load(), -120.0f);
    EXPECT_TRUE (p.bypassedIndicator.load());
}

TEST (Processor, FloatAndDoubleBlocksAgree)
{
    KOVHULMAudioProcessor pf, pd;
    for (auto* p : { &pf, &pd })
    {
        setParameterPlain (*p, "drive", 80.0f);
        p->prepareToPlay (48000.0, 300);
    }

    juce::Random random (7);
    juce::AudioBuffer<float> bf (2, 300);
    juce::AudioBuffer<double> bd (2, 300);
    juce::MidiBuffer midi;

    for (int block = 0; block < 8; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 300; ++i)
            {
                // Gives values from -0.8 up to 0.8. Each is made as a float and then widened,
                // which is exact, so both processors receive identical input.
                const float x = random.nextFloat() * 1.6f - 0.8f;
                bf.setSample (c, i, x);
                bd.setSample (c, i, (double) x);
            }

        pf.processBlock (bf, midi);
        pd.processBlock (bd, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 300; ++i)
                ASSERT_EQ (bf.getSample (c, i), (float) bd.getSample (c, i)) << block << " " << c << " " << i;

        EXPECT_EQ (pf.inputLevelDb.load(), pd.inputLevelDb.load());
        EXPECT_EQ (pf.outputLevelDb.load(), pd.outputLevelDb.load());
    }
}

TEST (Processor, BypassedEntryPointForcesBypassForItsBlockOnly)
{
    KOVHULMAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    ASSERT_EQ (rawParameter (p, "bypass"), 0.0f);

    juce::AudioBuffer<double> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlockBypassed (buffer, midi);
    EXPECT_TRUE (p.bypassedIndicator.load());

    buffer.clear();
    // An ordinary block follows the parameter again, which is still 0, so the forced bypass has
    // not been stored anywhere lasting.
    p.processBlock (buffer, midi);
    EXPECT_FALSE (p.bypassedIndicator.load());

    // The float overload is a separate entry point from the double one used above and is checked
    // on its own.
    juce::AudioBuffer<float> floats (2, 16);
    floats.clear();
    p.processBlockBypassed (floats, midi);
    EXPECT_TRUE (p.bypassedIndicator.load());
    EXPECT_EQ (rawParameter (p, "bypass"), 0.0f) << "the parameter itself is not changed";
}

TEST (Processor, SnapshotRules)
{
    struct Case { const char* what; float drive, core, mix, bypass; bool force;
                  double drive01; int coreIndex; double mix01; bool bypassOut; };
    // Core is truncated and limited to 0..2, so 1.9 gives 1 and 7 gives 2, but a non-finite value
    // gives 0, even +inf. Bypass is on only above 0.5, which leaves NaN off, and the force flag
    // wins over both. Drive and mix are scaled by 0.01 without limits, so 150 becomes 1.5 and -20
    // becomes -0.2.
    const Case cases[] = {
        { "defaults",          25.0f, 0.0f, 100.0f, 0.0f,  false, 0.25, 0, 1.0, false },
        { "core truncates",    25.0f, 1.9f, 100.0f, 0.0f,  false, 0.25, 1, 1.0, false },
        { "core below",        25.0f, -3.0f, 100.0f, 0.0f, false, 0.25, 0, 1.0, false },
        { "core above",        25.0f, 7.0f, 100.0f, 0.0f,  false, 0.25, 2, 1.0, false },
        { "core NaN",          25.0f, qnan, 100.0f, 0.0f,   false, 0.25, 0, 1.0, false },
        { "core +inf",         25.0f, inf, 100.0f, 0.0f,   false, 0.25, 0, 1.0, false },
        { "core -inf",         25.0f, -inf, 100.0f, 0.0f,  false, 0.25, 0, 1.0, false },
        { "bypass at 0.5",     25.0f, 0.0f, 100.0f, 0.5f,  false, 0.25, 0, 1.0, false },
        { "bypass at 0.51",    25.0f, 0.0f, 100.0f, 0.51f, false, 0.25, 0, 1.0, true },
        { "bypass NaN",        25.0f, 0.0f, 100.0f, qnan,   false, 0.25, 0, 1.0, false },
        { "forced",            25.0f, 0.0f, 100.0f, 0.0f,  true,  0.25, 0, 1.0, true },
        { "forced over NaN",   25.0f, 0.0f, 100.0f, qnan,   true,  0.25, 0, 1.0, true },
        { "drive passes 150",  150.0f, 0.0f, 85.0f, 0.0f,  false, 1.5, 0, 0.85, false },
        { "mix passes -20",    25.0f, 2.0f, -20.0f, 1.0f,  false, 0.25, 2, -0.2, true },
    };

    KOVHULMAudioProcessor p;

    for (const auto& c : cases)
    {
        // All four values are stored for every case, since the cases share one processor and would
        // otherwise inherit settings from the one before.
        storeRawParameter (p, "drive", c.drive);
        storeRawParameter (p, "core", c.core);
        storeRawParameter (p, "mix", c.mix);
        storeRawParameter (p, "bypass", c.bypass);

        const auto s = Access::readEngineParameters (p, c.force);
        // Pins the arithmetic itself, widening to double and then multiplying by 0.01, to the last
        // bit. The next check compares with the decimal literal and allows for rounding.
        EXPECT_EQ (s.drive01, (double) c.drive * 0.01) << c.what;
        EXPECT_DOUBLE_EQ (s.drive01, c.drive01) << c.what;
        EXPECT_EQ (s.core, c.coreIndex) << c.what;
        EXPECT_DOUBLE_EQ (s.mix01, c.mix01) << c.what;
        EXPECT_EQ (s.bypass, c.bypassOut) << c.what;
    }

    // NaN is not equal to itself, so these cases cannot go through the table's comparisons. The
    // snapshot passes NaN on in drive and mix, so whatever consumes it has to cope with that.
    storeRawParameter (p, "drive", qnan);
    storeRawParameter (p, "mix", qnan);
    const auto s = Access::readEngineParameters (p, false);
    EXPECT_TRUE (std::isnan (s.drive01));
    EXPECT_TRUE (std::isnan (s.mix01));
}
