#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <limits>

// How the tests play host: parameter writes as a plug-in host's wrapper makes
// them, bus layouts, and buffers of test signals.
namespace host_path
{
// A host's automation write: the wrapper sets the normalised value and then
// tells the parameter's listeners (the parameter state updates its raw value
// from them), without a change gesture.
inline void automate (juce::AudioProcessorParameter& parameter, float normalised)
{
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
}

// A host that goes through JUCE's notifying setter, as an editor or a generic
// host panel does.
inline void setNotifying (juce::AudioProcessorParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

// Sets equal main input and output layouts (mono or stereo); false when refused.
inline bool setLayout (juce::AudioProcessor& processor, const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

// Small deterministic generator (xorshift64*), so every run sees the same values.
class Random
{
public:
    explicit Random (std::uint64_t seed) noexcept : state (seed != 0 ? seed : 0x9e3779b97f4a7c15ull) {}

    std::uint64_t next() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 2685821657736338717ull;
    }

    // Uniform in [0, 1).
    double unit() noexcept { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }

    // Uniform in [-1, 1).
    double bipolar() noexcept { return unit() * 2.0 - 1.0; }

    int below (int n) noexcept { return (int) (next() % (std::uint64_t) n); }

private:
    std::uint64_t state;
};

// Normalised values a careless or hostile host may send: mostly legal ones,
// some outside 0..1, some not finite.
inline float hostileNormalisedValue (Random& random) noexcept
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    static constexpr float specials[] = { 0.0f, 1.0f, -0.5f, 1.5f, -1.0e30f, 1.0e30f, inf, -inf,
                                          std::numeric_limits<float>::quiet_NaN(),
                                          std::numeric_limits<float>::denorm_min(),
                                          std::numeric_limits<float>::max(),
                                          0.5f, 1.0f - std::numeric_limits<float>::epsilon() };

    if (random.below (4) == 0)
        return specials[random.below ((int) (sizeof (specials) / sizeof (specials[0])))];

    return (float) random.unit();
}
} // namespace host_path
