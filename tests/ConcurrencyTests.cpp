// The audio thread and the message thread share the processor without locks
// in the program's own code. Here one thread plays blocks while the test's own
// thread (JUCE's message thread) does everything a host and an editor do at the
// same time. Under ThreadSanitizer this is the data-race check; elsewhere it
// still checks that the audio stays finite throughout.

#include "support/HostPath.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
constexpr int blockSize = 64;
constexpr long long blocksWanted = 4000;

TEST (AudioAndMessageThreads, HostTrafficDuringPlaybackIsRaceFreeAndFinite)
{
    KOVHULMAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<long long> blocksDone { 0 };
    std::atomic<long long> nonFiniteOutputs { 0 };

    // The audio thread: float blocks, with a double block and a host bypass now and then.
    std::thread audio ([&] {
        juce::AudioBuffer<float> floatBuffer (2, blockSize);
        juce::AudioBuffer<double> doubleBuffer (2, blockSize);
        juce::MidiBuffer midi;
        host_path::Random random (42);

        for (long long block = 0; ! stop.load(); ++block)
        {
            const bool useDouble = block % 5 == 4;
            const bool bypassed = block % 13 == 12;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const double x = 0.8 * random.bipolar();
                    floatBuffer.setSample (ch, i, (float) x);
                    doubleBuffer.setSample (ch, i, x);
                }

            if (useDouble)
                bypassed ? processor.processBlockBypassed (doubleBuffer, midi) : processor.processBlock (doubleBuffer, midi);
            else
                bypassed ? processor.processBlockBypassed (floatBuffer, midi) : processor.processBlock (floatBuffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (useDouble ? doubleBuffer.getSample (ch, i) : (double) floatBuffer.getSample (ch, i)))
                        nonFiniteOutputs.fetch_add (1);

            blocksDone.fetch_add (1);
        }
    });

    // The message thread: host automation, programs, state save and restore,
    // and the editor's reads, until the audio thread has played enough blocks.
    std::vector<juce::RangedAudioParameter*> parameters;
    for (const char* id : { "drive", "core", "mix", "bypass" })
        parameters.push_back (processor.apvts.getParameter (id));

    host_path::Random random (7);
    long long rounds = 0;
    float levelSum = 0.0f;
    int bypassedSeen = 0;

    while (blocksDone.load() < blocksWanted || rounds < 1000)
    {
        auto* parameter = parameters[(size_t) random.below (4)];

        if (rounds % 2 == 0)
            host_path::automate (*parameter, (float) random.unit());
        else
            host_path::setNotifying (*parameter, (float) random.unit());

        if (rounds % 10 == 3)
            processor.setCurrentProgram (random.below (8));

        if (rounds % 25 == 7)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (state.getData(), (int) state.getSize());
        }

        levelSum += processor.inputLevelDb.load() + processor.outputLevelDb.load();
        bypassedSeen += processor.bypassedIndicator.load() ? 1 : 0;
        EXPECT_EQ (processor.getCurrentProgram(), processor.currentProgram.load());

        // Let the parameter state's timer and any queued messages run, as the
        // message loop would between events.
        if (rounds % 50 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        ++rounds;
    }

    stop = true;
    audio.join();

    EXPECT_EQ (nonFiniteOutputs.load(), 0);
    EXPECT_TRUE (std::isfinite (levelSum));
    RecordProperty ("blocks", (int) blocksDone.load());
    RecordProperty ("messageRounds", (int) rounds);
    RecordProperty ("bypassedSeen", bypassedSeen);
}
} // namespace
