#include <benchmark/benchmark.h>

#include "PluginProcessor.h"

namespace
{
// Seconds of audio processed per CPU second, for 512-sample stereo float blocks.
void processorRealTimeFactor (benchmark::State& state)
{
    const double sampleRate = (double) state.range (0);
    constexpr int blockSize = 512;

    juce::ScopedJuceInitialiser_GUI juce;
    KOVHULMAudioProcessor processor;
    processor.setCurrentProgram ((int) state.range (1));
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                       benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (processorRealTimeFactor)->Args ({ 48000, 0 })->Args ({ 48000, 7 })->Args ({ 44100, 0 })
    ->Args ({ 96000, 0 })->Args ({ 192000, 0 })->Unit (benchmark::kMicrosecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
