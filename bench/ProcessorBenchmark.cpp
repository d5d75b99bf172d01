// Real-time factor of the processor: seconds of audio processed per CPU
// second, single-threaded, in 512-sample float blocks (the application's path).
// Beside it, as a yardstick, JUCE's own 16x oversampler (equiripple FIR
// halfbands, maximum quality) around a per-sample tanh; at the end the
// program prints how many times faster than that the engine runs at 48 kHz
// in stereo with the default program.
// Run: ./bench/kovhulm_bench --benchmark_repetitions=5   (from the build directory)

#include <benchmark/benchmark.h>

#include "PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int numInputBlocks = 16; // distinct noise blocks, cycled

// Seeded noise in [-0.5, 0.5), prepared in advance so that only the processing is measured.
std::vector<float> noiseInput (int channels)
{
    std::vector<float> input ((size_t) (numInputBlocks * channels * blockSize));
    std::uint32_t seed = 1;

    for (auto& sample : input)
    {
        seed = seed * 1664525u + 1013904223u;
        sample = (float) ((double) (seed >> 8) / 16777216.0 - 0.5);
    }

    return input;
}

void setRealTimeCounter (benchmark::State& state, double sampleRate)
{
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                       benchmark::Counter::kIsRate);
}

// Arguments: sample rate, program index, channel count (1 mono, 2 stereo).
void processorRealTimeFactor (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    const int program = (int) state.range (1);
    const int channels = (int) state.range (2);

    juce::ScopedJuceInitialiser_GUI juce;
    KOVHULMAudioProcessor processor;

    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        processor.setBusesLayout (layout);
    }

    processor.setCurrentProgram (program);
    processor.prepareToPlay (sampleRate, blockSize);

    const std::vector<float> input = noiseInput (channels);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    int block = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input.data() + (size_t) ((block * channels + c) * blockSize), blockSize);

        block = (block + 1) % numInputBlocks;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetLabel (juce::String (sampleRate / 1000.0, 1).toStdString() + " kHz, "
                    + processor.getProgramName (program).toStdString() + (channels == 1 ? ", mono" : ", stereo"));
    state.counters["channels"] = processor.getTotalNumInputChannels();
    setRealTimeCounter (state, sampleRate);
}

// The yardstick: juce::dsp::Oversampling, 16 times (four equiripple FIR
// halfband stages at maximum quality), around std::tanh on every oversampled
// sample, stereo at 48 kHz.
void juceOversamplingTanhBaseline (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    constexpr int channels = 2;

    juce::ScopedJuceInitialiser_GUI juce;
    juce::ScopedNoDenormals noDenormals;
    juce::dsp::Oversampling<float> oversampling ((size_t) channels, 4,
                                                 juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true);
    oversampling.initProcessing ((size_t) blockSize);

    const std::vector<float> input = noiseInput (channels);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    int block = 0;

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input.data() + (size_t) ((block * channels + c) * blockSize), blockSize);

        block = (block + 1) % numInputBlocks;

        juce::dsp::AudioBlock<float> audio (buffer);
        auto up = oversampling.processSamplesUp (audio);

        for (size_t c = 0; c < up.getNumChannels(); ++c)
        {
            float* samples = up.getChannelPointer (c);

            for (size_t i = 0; i < up.getNumSamples(); ++i)
                samples[i] = std::tanh (samples[i]);
        }

        oversampling.processSamplesDown (audio);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetLabel ("48.0 kHz, juce::dsp::Oversampling 16x equiripple max quality + tanh, stereo");
    setRealTimeCounter (state, sampleRate);
}

// The console report, plus the engine's throughput over the yardstick's at the
// end (from the medians when the runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit RatioReporter (OutputOptions options) : ConsoleReporter (options) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            const auto counter = run.counters.find ("realtime_x");

            if (run.error_occurred || counter == run.counters.end())
                continue;

            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

            if (run.run_type == Run::RT_Aggregate && ! median)
                continue;

            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            auto& entry = results[key];

            if (median || ! entry.fromMedian)
                entry = { counter->second.value, median };
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto engine = results.find (engineKey);
        const auto baseline = results.find (baselineKey);

        if (engine == results.end() || baseline == results.end() || baseline->second.value <= 0.0)
            return;

        std::printf ("\nEngine (48 kHz stereo, default program) %.2fx real time; JUCE 16x oversampling + tanh %.2fx;"
                     " ratio %.2f\n",
                     engine->second.value, baseline->second.value, engine->second.value / baseline->second.value);
    }

private:
    struct Result
    {
        double value = 0.0;
        bool fromMedian = false;
    };

    static constexpr const char* engineKey = "processorRealTimeFactor/rate:48000/program:0/channels:2";
    static constexpr const char* baselineKey = "juceOversamplingTanhBaseline/";
    std::map<std::string, Result> results;
};
} // namespace

// realtime_x is divided by the measured process CPU time: audio seconds per CPU second.
BENCHMARK (processorRealTimeFactor)
    ->ArgNames ({ "rate", "program", "channels" })
    ->Args ({ 48000, 0, 2 })
    ->Args ({ 48000, 7, 2 })
    ->Args ({ 44100, 0, 2 })
    ->Args ({ 96000, 0, 2 })
    ->Args ({ 192000, 0, 2 })
    ->Args ({ 48000, 0, 1 })
    ->Unit (benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

BENCHMARK (juceOversamplingTanhBaseline)
    ->Unit (benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

int main (int argc, char** argv)
{
    // The ratio goes with the console report; other formats are left to the library.
    bool console = true, colour = isatty (fileno (stdout)) != 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string argument (argv[i]);

        if (argument.rfind ("--benchmark_format=", 0) == 0)
            console = argument == "--benchmark_format=console";
        else if (argument.rfind ("--benchmark_color=", 0) == 0)
            colour = argument == "--benchmark_color=true" || argument == "--benchmark_color=yes";
    }

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    if (console)
    {
        RatioReporter reporter (colour ? benchmark::ConsoleReporter::OO_ColorTabular
                                       : benchmark::ConsoleReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks (&reporter);
    }
    else
    {
        benchmark::RunSpecifiedBenchmarks();
    }

    benchmark::Shutdown();
    return 0;
}
