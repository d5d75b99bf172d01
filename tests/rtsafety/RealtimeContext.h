#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>

// Runs one block call of a processor as the audio thread does, inside this
// build's real-time check:
//  - the plain build counts every heap call made inside the call, through the
//    replaced allocation functions of AllocationInterceptor.cpp;
//  - the RealtimeSanitizer build runs the call from a [[clang::nonblocking]]
//    function, so any allocation, lock or blocking system call inside it stops
//    the program with RealtimeSanitizer's report.
namespace realtime_context
{
enum class BlockCall
{
    process,
    processBypassed
};

// Heap calls seen during the block (always 0 under RealtimeSanitizer, which
// ends the program at the first violation instead).
std::size_t runBlock (juce::AudioProcessor&, juce::AudioBuffer<float>&, juce::MidiBuffer&, BlockCall);
std::size_t runBlock (juce::AudioProcessor&, juce::AudioBuffer<double>&, juce::MidiBuffer&, BlockCall);

// Positive control: code that allocates and frees through malloc, operator new
// and JUCE's containers, run in the same kind of region. Returns the heap calls
// seen; under RealtimeSanitizer it does not return.
std::size_t runAllocatingControl();

// Positive control for locks, checked only by RealtimeSanitizer: takes a
// mutex inside the region (under RealtimeSanitizer it does not return).
void runLockingControl();

// True when violations are counted (the plain build), false when the sanitizer
// reports them itself.
bool countsViolations() noexcept;
} // namespace realtime_context
