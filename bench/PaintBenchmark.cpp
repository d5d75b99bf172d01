// Paint cost of the front panel, single-threaded, in JUCE's software renderer:
// a full paint of the editor (with its controls) into a 1000 x 580 image, and
// the paint of the meter strip that the 30 Hz timer repaints, clipped to its
// area (420, 488, 304, 46) as JUCE clips a partial repaint. Each run's label
// carries a checksum of the painted pixels, so a change of the drawing shows.
// Run: ./bench/kovhulm_paint_bench --benchmark_repetitions=5   (from the build directory)

#include <benchmark/benchmark.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cstdint>
#include <memory>
#include <string>

namespace
{
// FNV-1a over the image's pixels, as 32-bit ARGB values.
std::uint64_t imageChecksum (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    std::uint64_t hash = 1469598103934665603ull;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const std::uint32_t argb = pixels.getPixelColour (x, y).getARGB();

            for (int b = 0; b < 4; ++b)
            {
                hash ^= (argb >> (8 * b)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }

    return hash;
}

// A processor that has run some audio, so the meters show levels, and its editor at 1000 x 580.
struct PaintFixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    KOVHULMAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    PaintFixture()
    {
        processor.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int block = 0; block < 20; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float s = 0.5f * std::sin ((float) (block * 512 + i) * 0.03f);
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, 0.7f * s);
            }

            processor.processBlock (buffer, midi);
        }

        editor.reset (processor.createEditor());
        editor->setSize (KOVHULMAudioProcessorEditor::designWidth, KOVHULMAudioProcessorEditor::designHeight);

        // A few timer ticks' worth of message-loop time, so the meters take up the levels.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }
};

// The timer's repaint area of the meters at width 1000.
const juce::Rectangle<int> meterStrip { 420, 488, 304, 46 };

void paintInto (juce::Image& image, juce::Component& editor, juce::Rectangle<int> clip)
{
    juce::Graphics g (image);
    g.reduceClipRegion (clip);
    editor.paintEntireComponent (g, true);
}

void paintBenchmark (benchmark::State& state, juce::Rectangle<int> clip, const char* what)
{
    PaintFixture fixture;
    juce::Image image (juce::Image::ARGB, KOVHULMAudioProcessorEditor::designWidth,
                       KOVHULMAudioProcessorEditor::designHeight, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        paintInto (image, *fixture.editor, clip);
        benchmark::DoNotOptimize (image.getPixelData());
    }

    // The checksum of the meter strip's pixels is given for both runs: a strip
    // repaint should leave the pixels a full paint gives there.
    char checksum[80];
    std::snprintf (checksum, sizeof checksum, "%016llx, meter strip pixels %016llx",
                   (unsigned long long) imageChecksum (image, clip),
                   (unsigned long long) imageChecksum (image, meterStrip));
    state.SetLabel (std::string (what) + ", 1000 x 580, pixels " + checksum);
}

void fullPaint (benchmark::State& state)
{
    paintBenchmark (state, { 0, 0, KOVHULMAudioProcessorEditor::designWidth, KOVHULMAudioProcessorEditor::designHeight },
                    "full paint");
}

void meterStripPaint (benchmark::State& state)
{
    paintBenchmark (state, meterStrip, "meter strip");
}
} // namespace

BENCHMARK (fullPaint)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK (meterStripPaint)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
