// The front panel's lifetime against a live processor: editors opened and
// closed while audio plays on another thread, some closed in the middle of a
// knob drag; every size the window allows; and a host automating every
// parameter, with values no sane host sends, while the editor's timer runs.
// No crash, no gesture left open, no value echoed back to the host. Leaks are
// caught by JUCE's leak detector and by AddressSanitizer in the sanitizer build.

#include "EditorTestSupport.h"
#include "support/HostPath.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using editor_test::MouseDriver;

// Counts the change gestures and values that reach the four parameters.
class GestureCounter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureCounter (KOVHULMAudioProcessor& processor)
    {
        for (const char* id : { "drive", "core", "mix", "bypass" })
        {
            auto* parameter = processor.apvts.getParameter (id);
            parameter->addListener (this);
            parameters.push_back (parameter);
        }
    }

    ~GestureCounter() override
    {
        for (auto* parameter : parameters)
            parameter->removeListener (this);
    }

    int open() const { return begins - ends; }
    int begins = 0, ends = 0, values = 0;

private:
    void parameterValueChanged (int, float) override { ++values; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    std::vector<juce::RangedAudioParameter*> parameters;
};

// Plays blocks on its own thread for as long as it lives, as the audio device would.
class AudioThread
{
public:
    explicit AudioThread (KOVHULMAudioProcessor& p) : processor (p)
    {
        processor.prepareToPlay (48000.0, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }

    long long blocks() const { return blocksDone.load(); }
    long long nonFinite() const { return nonFiniteOutputs.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        host_path::Random random (99);

        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, (float) (0.9 * random.bipolar()));

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFiniteOutputs.fetch_add (1);

            blocksDone.fetch_add (1);
            std::this_thread::yield();
        }
    }

    static constexpr int blockSize = 128;
    KOVHULMAudioProcessor& processor;
    std::atomic<bool> stop { false };
    std::atomic<long long> blocksDone { 0 };
    std::atomic<long long> nonFiniteOutputs { 0 };
    std::thread thread;
};

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

TEST (EditorLifetime, OpenAndClose200TimesWhileAudioPlaysSomeMidDrag)
{
    KOVHULMAudioProcessor processor;
    GestureCounter gestures (processor);
    AudioThread audio (processor);
    host_path::Random random (2024);
    int closedMidDrag = 0;

    for (int round = 0; round < 200; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        auto& panel = dynamic_cast<KOVHULMAudioProcessorEditor&> (*editor);

        // Let the timer run and the meters move; paint now and then.
        EditorAccess::tick (panel);
        pumpMessages (round % 10 == 0 ? 40 : 2);

        if (round % 25 == 0)
            (void) editor->createComponentSnapshot (editor->getLocalBounds());

        const bool midDrag = round % 3 == 1;

        if (midDrag)
        {
            // A knob held down and moved; the window closes before the release.
            MouseDriver mouse (EditorAccess::slider (panel, (size_t) random.below (3)));
            mouse.press();
            mouse.dragBy (0.0f, -10.0f - (float) random.below (40));
            EditorAccess::tick (panel);
            EXPECT_EQ (gestures.open(), 1) << "round " << round;
            ++closedMidDrag;
        }
        else if (round % 3 == 2)
        {
            // A complete drag, for comparison.
            MouseDriver mouse (EditorAccess::slider (panel, (size_t) random.below (3)));
            mouse.press();
            mouse.dragBy (0.0f, 12.0f);
            mouse.release();
        }

        editor.reset();
        EXPECT_EQ (gestures.open(), 0) << "gesture left open after closing the editor in round " << round;
    }

    EXPECT_EQ (gestures.begins, gestures.ends);
    EXPECT_EQ (closedMidDrag, 67);
    EXPECT_GT (audio.blocks(), 0);
    EXPECT_EQ (audio.nonFinite(), 0);
}

// Every size from below the smallest to above the largest, through the
// editor's own constrainer (as a host's resizer asks for it) and directly (as
// a careless host may force it); the panel lays out and paints at each.
TEST (EditorLifetime, ResizeThroughTheWholeAllowedRange)
{
    KOVHULMAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);

    const int minimumWidth = constrainer->getMinimumWidth(), maximumWidth = constrainer->getMaximumWidth();
    const int minimumHeight = constrainer->getMinimumHeight(), maximumHeight = constrainer->getMaximumHeight();
    EXPECT_EQ (minimumWidth, 800);
    EXPECT_EQ (maximumWidth, 1500);

    for (int width = minimumWidth - 200; width <= maximumWidth + 200; width += 3)
    {
        SCOPED_TRACE (width);
        auto bounds = juce::Rectangle<int> (0, 0, width, (int) std::lround (width * 0.58));
        constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);

        EXPECT_GE (bounds.getWidth(), minimumWidth);
        EXPECT_LE (bounds.getWidth(), maximumWidth);
        EXPECT_GE (bounds.getHeight(), minimumHeight);
        EXPECT_LE (bounds.getHeight(), maximumHeight);
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1000.0 / 580.0, 0.01);

        editor->setBounds (bounds);

        // The controls stay inside the panel at every size.
        for (auto* child : editor->getChildren())
            for (auto* control : child->getChildren())
                EXPECT_TRUE (editor->getLocalBounds().contains (
                    editor->getLocalArea (control, control->getLocalBounds())))
                    << control->getComponentID();

        if (width % 60 == 0)
            (void) editor->createComponentSnapshot (editor->getLocalBounds());
    }

    // Forced sizes outside the limits, degenerate ones included.
    for (const auto size : { juce::Point<int> (1, 1), juce::Point<int> (0, 0), juce::Point<int> (300, 900),
                             juce::Point<int> (3000, 1740), juce::Point<int> (1500, 100) })
    {
        editor->setSize (size.x, size.y);

        if (size.x > 0 && size.y > 0)
            (void) editor->createComponentSnapshot (editor->getLocalBounds());
    }
}

// A host automates every parameter through its own path, with out-of-range
// and non-finite values among them, chooses programs and restores states,
// while the editor's real 30 Hz timer runs and audio plays. The knobs keep
// finite values inside their ranges, and the editor sends nothing back: a
// change made elsewhere is shown, never echoed.
TEST (EditorLifetime, HostAutomatesEveryParameterWhileTheTimerRuns)
{
    KOVHULMAudioProcessor processor;
    AudioThread audio (processor);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& panel = dynamic_cast<KOVHULMAudioProcessorEditor&> (*editor);
    host_path::Random random (31);

    std::vector<juce::RangedAudioParameter*> parameters;
    for (const char* id : { "drive", "core", "mix", "bypass" })
        parameters.push_back (processor.apvts.getParameter (id));

    juce::MemoryBlock savedState;
    processor.getStateInformation (savedState);

    GestureCounter gestures (processor);
    int hostValues = 0;

    for (int round = 0; round < 300; ++round)
    {
        for (auto* parameter : parameters)
        {
            host_path::automate (*parameter, host_path::hostileNormalisedValue (random));
            ++hostValues;
        }

        if (round % 40 == 13)
        {
            processor.setCurrentProgram (random.below (8));
            hostValues += 4;
        }

        if (round % 50 == 27)
            processor.setStateInformation (savedState.getData(), (int) savedState.getSize());

        // The real timer gets to run every few rounds; in between the tick is
        // called directly so that many host changes meet many ticks.
        if (round % 10 == 0)
            pumpMessages (40);
        else
            EditorAccess::tick (panel);

        for (size_t i = 0; i < 3; ++i)
        {
            auto& knob = EditorAccess::slider (panel, i);
            EXPECT_TRUE (std::isfinite (knob.getValue())) << "knob " << i << ", round " << round;
            EXPECT_GE (knob.getValue(), knob.getMinimum());
            EXPECT_LE (knob.getValue(), knob.getMaximum());
        }
    }

    (void) editor->createComponentSnapshot (editor->getLocalBounds());
    editor.reset();

    EXPECT_EQ (gestures.begins, 0) << "the editor opened gestures for changes it did not make";
    EXPECT_EQ (gestures.open(), 0);
    EXPECT_EQ (audio.nonFinite(), 0);
    RecordProperty ("hostValues", hostValues);
}
} // namespace
