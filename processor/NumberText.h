#pragma once

#include <juce_core/juce_core.h>

// Guards for the number readers of JUCE 7.0.5 that the saved state and the
// standalone host's settings file reach.
//
// JUCE's floating-point reader (String::getDoubleValue, and the var and XML
// attribute conversions built on it) gathers an exponent's digits into an
// int without a limit, so an exponent of ten or more digits overflows it:
// undefined behaviour, which the sanitizers abort on. Such an exponent means
// a number far beyond double's range whatever its mantissa, so it is read
// here without JUCE: a huge exponent gives infinity, a huge negative one 0.

// True when JUCE's floating-point reader, started at the beginning of the
// text as it is for a value, would meet an exponent of ten or more
// significant digits.
bool hasRunawayExponent (const juce::String& text);

// The value as the var conversion to double reads it, except that a text
// with a runaway exponent reads as the number it writes: plus or minus
// infinity for a positive exponent, plus or minus 0 for a negative one.
double readNumber (const juce::var& value);

// True when MemoryBlock::fromBase64Encoding can take the text: it allocates
// the block size written before the '.' before it decodes anything, and a
// negative size (or one that wraps to negative) makes that allocation throw.
// A text without a '.' is refused by the reader itself and passes; otherwise
// the size must lie between 0 and the number of characters after the '.',
// the most that they can fill.
bool isDecodableBase64 (const juce::String& text);
