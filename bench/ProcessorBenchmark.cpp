// Real-time factor of the processor: seconds of audio processed per CPU
// second, single-threaded, in 512-sample float blocks (the application's path).
// Run: ./bench/kovhulm_bench   (from the build directory)

#include <benchmark/benchmark.h>

#include "PluginProcessor.h"

#include <cstdint>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int numInputBlocks = 16; // distinct noise blocks, cycled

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

    // Input noise prepared in advance, so only the processing is measured.
    std::vector<float> input ((size_t) (numInputBlocks * channels * blockSize));
    std::uint32_t seed = 1;

    for (auto& sample : input)
    {
        seed = seed * 1664525u + 1013904223u;
        sample = (float) ((double) (seed >> 8) / 16777216.0 - 0.5);
    }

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
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                       benchmark::Counter::kIsRate);
}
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

BENCHMARK_MAIN();
