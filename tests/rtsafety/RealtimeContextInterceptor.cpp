/*
 * Implements the real-time check by counting: each block call runs inside a ScopedRegion, and the
 * thread's allocations and deallocations are added into one number. The allocating control goes
 * through the same region and counters, so a zero from runBlock means something only while that
 * control reports calls.
 */
#include "RealtimeContext.h"

#include "AllocationInterceptor.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace realtime_context
{
namespace
{
template <typename SampleType>
std::size_t runCountingHeapCalls (juce::AudioProcessor& processor, juce::AudioBuffer<SampleType>& buffer,
                                  juce::MidiBuffer& midi, BlockCall call)
{
    std::size_t heapCalls = 0;
    {
        allocation_interceptor::ScopedRegion region;

        if (call == BlockCall::process)
            processor.processBlock (buffer, midi);
        else
            processor.processBlockBypassed (buffer, midi);

        const auto counts = allocation_interceptor::regionCounts();
        // A block that allocates once and frees once gives 2.
        heapCalls = counts.allocations + counts.deallocations;
    }
    return heapCalls;
}

// Keeps the control's allocations observable, so the optimiser cannot drop them.
void* volatile escape = nullptr;
} // namespace

std::size_t runBlock (juce::AudioProcessor& p, juce::AudioBuffer<float>& b, juce::MidiBuffer& m, BlockCall c)
{
    return runCountingHeapCalls (p, b, m, c);
}

std::size_t runBlock (juce::AudioProcessor& p, juce::AudioBuffer<double>& b, juce::MidiBuffer& m, BlockCall c)
{
    return runCountingHeapCalls (p, b, m, c);
}

std::size_t runAllocatingControl()
{
    allocation_interceptor::ScopedRegion region;

    void* raw = std::malloc (64);
    escape = raw;
    std::free (raw);

    auto* array = new int[16];
    escape = array;
    delete[] array;

    {
        std::vector<double> vector (1000, 1.0);
        escape = vector.data();
        juce::String text ("a string far too long to fit into any small-string buffer");
        escape = (void*) text.toRawUTF8();
        juce::MemoryBlock block (4096, true);
        escape = block.getData();
    }

    // Read after the inner scope has closed, so the containers' frees count too. The malloc and
    // new pairs give 4, and the three containers add at least one allocation and one free each, so
    // a live interceptor reports 10 or more.
    const auto counts = allocation_interceptor::regionCounts();
    return counts.allocations + counts.deallocations;
}

// Does nothing, since heap counters cannot see a lock.
void runLockingControl() {}

bool countsViolations() noexcept { return true; }
} // namespace realtime_context
