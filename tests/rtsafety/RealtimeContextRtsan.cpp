#include "RealtimeContext.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#if ! defined(__clang__) || __clang_major__ < 20
 #error "The RealtimeSanitizer build needs clang 20 or newer"
#endif

// Calls from a non-blocking function into the processor are what is being
// checked at run time; the compile-time effect analysis would flag every one.
#pragma clang diagnostic ignored "-Wfunction-effects"

namespace realtime_context
{
namespace
{
// The only functions of the test marked real-time: the block calls, as the
// audio device callback would make them.
void callProcessBlock (juce::AudioProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) [[clang::nonblocking]]
{
    p.processBlock (b, m);
}

void callProcessBlock (juce::AudioProcessor& p, juce::AudioBuffer<double>& b, juce::MidiBuffer& m) [[clang::nonblocking]]
{
    p.processBlock (b, m);
}

void callProcessBlockBypassed (juce::AudioProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m) [[clang::nonblocking]]
{
    p.processBlockBypassed (b, m);
}

void callProcessBlockBypassed (juce::AudioProcessor& p, juce::AudioBuffer<double>& b, juce::MidiBuffer& m) [[clang::nonblocking]]
{
    p.processBlockBypassed (b, m);
}

void* volatile escape = nullptr;

// Reached through a function pointer, as the processor's own code is reached
// through its virtual block calls: the check follows every nested call.
[[gnu::noinline]] void allocateSomewhere()
{
    std::vector<double> vector (1000, 1.0);
    escape = vector.data();
}

[[gnu::noinline]] void lockSomewhere()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock (mutex);
    escape = &mutex;
}

void (*volatile allocating)() = allocateSomewhere;
void (*volatile locking)() = lockSomewhere;

void allocateInRealtimeContext() [[clang::nonblocking]]
{
    allocating();
}

void lockInRealtimeContext() [[clang::nonblocking]]
{
    locking();
}
} // namespace

std::size_t runBlock (juce::AudioProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m, BlockCall c)
{
    if (c == BlockCall::process)
        callProcessBlock (p, b, m);
    else
        callProcessBlockBypassed (p, b, m);
    return 0;
}

std::size_t runBlock (juce::AudioProcessor& p, juce::AudioBuffer<double>& b, juce::MidiBuffer& m, BlockCall c)
{
    if (c == BlockCall::process)
        callProcessBlock (p, b, m);
    else
        callProcessBlockBypassed (p, b, m);
    return 0;
}

std::size_t runAllocatingControl()
{
    allocateInRealtimeContext();
    return 0;
}

void runLockingControl()
{
    lockInRealtimeContext();
}

bool countsViolations() noexcept { return false; }
} // namespace realtime_context
