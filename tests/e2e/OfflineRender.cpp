// Renders a stereo signal through the effect's processor offline, the way the
// standalone application runs it, so that the end-to-end test can compare what
// the running application plays with what the processor itself computes.
//
// Usage: kovhulm_e2e_render SIGNAL.f32 OUTPUT.f32 RATE BLOCK [STATE-FILE]
//   SIGNAL.f32  interleaved stereo 32-bit float frames
//   OUTPUT.f32  written: the processor's interleaved stereo output, as many
//               frames as the signal has
//   RATE BLOCK  sample rate and block size of the audio device
//   STATE-FILE  a saved-state block to restore before playing (optional)
// Before the signal the processor plays two seconds of silence, as the
// application does between its start and the arrival of the test signal.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
constexpr int numChannels = 2;
constexpr double prerollSeconds = 2.0;

bool readFile (const char* path, std::vector<char>& bytes)
{
    std::ifstream file (path, std::ios::binary);

    if (! file)
        return false;

    bytes.assign (std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5 || argc > 6)
    {
        std::fprintf (stderr, "usage: %s SIGNAL.f32 OUTPUT.f32 RATE BLOCK [STATE-FILE]\n", argv[0]);
        return 1;
    }

    const double rate = std::atof (argv[3]);
    const int blockSize = std::atoi (argv[4]);

    std::vector<char> signalBytes;

    if (rate <= 0.0 || blockSize <= 0 || ! readFile (argv[1], signalBytes)
        || signalBytes.empty() || signalBytes.size() % (sizeof (float) * numChannels) != 0)
    {
        std::fprintf (stderr, "render: bad arguments or signal file\n");
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI juce;

    const auto numFrames = (int) (signalBytes.size() / (sizeof (float) * numChannels));
    const auto* signal = reinterpret_cast<const float*> (signalBytes.data());

    KOVHULMAudioProcessor processor;

    if (argc == 6)
    {
        std::vector<char> state;

        if (! readFile (argv[5], state))
        {
            std::fprintf (stderr, "render: cannot read %s\n", argv[5]);
            return 1;
        }

        processor.setStateInformation (state.data(), (int) state.size());
    }

    processor.setPlayConfigDetails (numChannels, numChannels, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    const int prerollBlocks = (int) (prerollSeconds * rate) / blockSize;

    for (int b = 0; b < prerollBlocks; ++b)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    std::vector<float> output ((size_t) numFrames * numChannels);

    for (int start = 0; start < numFrames; start += blockSize)
    {
        const int length = std::min (blockSize, numFrames - start);
        buffer.setSize (numChannels, length, false, false, true);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, signal[(size_t) (start + i) * numChannels + (size_t) c]);

        processor.processBlock (buffer, midi);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < length; ++i)
                output[(size_t) (start + i) * numChannels + (size_t) c] = buffer.getSample (c, i);
    }

    processor.releaseResources();

    std::ofstream out (argv[2], std::ios::binary);
    out.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) (output.size() * sizeof (float)));

    if (! out)
    {
        std::fprintf (stderr, "render: cannot write %s\n", argv[2]);
        return 1;
    }

    return 0;
}
