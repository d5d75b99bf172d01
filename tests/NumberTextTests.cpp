// The guards for JUCE's number readers: which texts carry a runaway exponent,
// what such a text reads as, and which base-64 size prefixes the decoder can
// take. Under the sanitizer build these also prove that no text here reaches
// JUCE's reader with an exponent it would overflow on.

#include "NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

TEST (NumberText, RunawayExponentsReadAsTheNumbersTheyWrite)
{
    struct Case { const char* text; bool runaway; double value; };
    const Case cases[] = {
        // The fuzzer's finding: the exponent "0222222222222221" overflows the reader.
        { "-22222222221e0222222222222221e038", true, -inf },
        { "5e1234567890", true, inf },
        { "5E-1234567890", true, 0.0 },
        { "  +.5e+99999999999", true, inf },
        { "-7.25e-99999999999x", true, -0.0 },
        { "0e1234567890", true, inf },              // as JUCE reads any huge exponent
        { "1e000000000000000000002", false, 100.0 }, // leading zeros count for nothing
        { "1e999999999", false, inf },               // nine digits: JUCE's own reader
        { "1e-999999999", false, 0.0 },
        { "2.5e1x", false, 25.0 },
        { "12", false, 12.0 },
        { "e1234567890", false, 0.0 },               // no mantissa digit: no exponent is read
        { ".e1234567890", false, 0.0 },
        { "1.2.3e1234567890", false, 1.2 },          // the number ends at the second '.'
        { "nan", false, std::numeric_limits<double>::quiet_NaN() },
        { "-inf", false, -inf },
        { "", false, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (hasRunawayExponent (c.text), c.runaway);

        const double value = readNumber (juce::var (c.text));

        if (std::isnan (c.value))
        {
            EXPECT_TRUE (std::isnan (value));
        }
        else
        {
            EXPECT_EQ (value, c.value);
            EXPECT_EQ (std::signbit (value), std::signbit (c.value));
        }
    }
}

TEST (NumberText, NumbersThatAreNotTextReadAsTheVarConversionReadsThem)
{
    EXPECT_EQ (readNumber (juce::var (42.5)), 42.5);
    EXPECT_EQ (readNumber (juce::var (7)), 7.0);
    EXPECT_EQ (readNumber (juce::var()), 0.0);
    EXPECT_EQ (readNumber (juce::var (juce::MemoryBlock ("1e1234567890", 12))), 0.0);
}

TEST (NumberText, Base64SizesTheDecoderCanTake)
{
    struct Case { const char* text; bool decodable; };
    const Case cases[] = {
        { "4.VMjLgD", true },   { "0.", true },        { "abc", true }, // no '.': the decoder refuses it
        { ".", true },          { "6.VMjLgDN", true }, // at most one byte per character
        { "7.VMjLgD", false },  { "-1.VMjLgD", false }, { "4294967295.VMjLgD", false },
        { "2147483647.AB", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isDecodableBase64 (c.text), c.decodable) << c.text;

    juce::MemoryBlock block ("KOV-HULM", 8);
    EXPECT_TRUE (isDecodableBase64 (block.toBase64Encoding()));
}
} // namespace
