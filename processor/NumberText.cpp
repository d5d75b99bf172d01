#include "NumberText.h"

#include <limits>

namespace
{
// Exponents of up to nine digits stay below 10^9; the reader's own
// corrections (one per mantissa digit of a text far shorter than 10^9
// characters) keep its sums well inside an int.
constexpr int maximumExponentDigits = 9;

struct ExponentScan
{
    bool runaway = false;
    bool negativeNumber = false;
    bool negativeExponent = false;
};

// Follows JUCE's reader over the text: white space, a sign, digits with at
// most one '.', then 'e' or 'E' with a sign and the exponent's digits, whose
// leading zeros add nothing. "nan", "inf" and a text without a mantissa
// digit end the reader before any exponent.
ExponentScan scanExponent (juce::CharPointer_UTF8 text) noexcept
{
    ExponentScan scan;
    text = text.findEndOfWhitespace();

    if (*text == '-' || *text == '+')
    {
        scan.negativeNumber = *text == '-';
        ++text;
    }

    bool mantissaDigits = false;
    bool decimalPoint = false;

    for (;; ++text)
    {
        if (text.isDigit())
            mantissaDigits = true;
        else if (*text == '.' && ! decimalPoint)
            decimalPoint = true;
        else
            break;
    }

    if (! mantissaDigits || (*text != 'e' && *text != 'E'))
        return scan;

    ++text;

    if (*text == '-' || *text == '+')
    {
        scan.negativeExponent = *text == '-';
        ++text;
    }

    while (*text == '0')
        ++text;

    for (int digits = 0; text.isDigit(); ++text)
    {
        if (++digits > maximumExponentDigits)
        {
            scan.runaway = true;
            break;
        }
    }

    return scan;
}
} // namespace

bool hasRunawayExponent (const juce::String& text)
{
    return scanExponent (text.getCharPointer()).runaway;
}

double readNumber (const juce::var& value)
{
    if (value.isString())
    {
        const auto scan = scanExponent (value.toString().getCharPointer());

        if (scan.runaway)
        {
            const double magnitude = scan.negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
            return scan.negativeNumber ? -magnitude : magnitude;
        }
    }

    return (double) value;
}

bool isDecodableBase64 (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');

    if (dot < 0)
        return true;

    // The very size the reader will allocate.
    const int size = text.substring (0, dot).getIntValue();
    return size >= 0 && size <= text.length() - dot - 1;
}
