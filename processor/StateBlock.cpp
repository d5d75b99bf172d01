#include "StateBlock.h"

#include <cstddef>
#include <cstdint>

namespace
{
constexpr std::uint32_t xmlBlockMagic = 0x21324356; // JUCE's copyXmlToBinary framing
constexpr int headerBytes = 8;                      // magic, then the text length

// JUCE's parser recurses once per nested element, and so do the XML and value
// trees it builds, so a deeply nested block overflows the stack of the thread
// that restores it (about 30000 levels in a release build, far fewer under
// the sanitizers). Every level needs a '<' of its own, so a cap on the number
// of '<' caps the depth. A state written by getStateInformation holds seven.
constexpr std::size_t maximumMarkupCount = 4096;

// What JUCE's value tree takes as the start of a binary property's name.
constexpr const char* binaryAttributePrefix = "base64:";

std::uint32_t readLittleEndian32 (const unsigned char* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8)
         | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut off by the end of the text.
bool isValidUtf8 (const unsigned char* text, std::size_t length) noexcept
{
    std::size_t i = 0;

    while (i < length)
    {
        const unsigned char lead = text[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        std::uint32_t codePoint = 0;
        std::uint32_t minimum = 0;

        if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; minimum = 0x80; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; minimum = 0x800; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; minimum = 0x10000; }
        else return false;

        if (length - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            const unsigned char next = text[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        if (codePoint < minimum || codePoint > 0x10ffff
            || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

// Refuses text that makes JUCE's parser crash or stall, none of which a state
// written by getStateInformation contains:
//  - a document type declaration ("<!" other than a comment or CDATA): JUCE
//    expands its entities recursively, and an entity that names itself
//    recurses until the stack overflows;
//  - more than maximumMarkupCount '<' (see above);
//  - a '&' that does not begin one of the references JUCE's writer uses
//    (&amp; &lt; &gt; &quot; &apos; or a numeric reference to a valid
//    character): JUCE takes anything else up to the next ';' as an entity
//    name, searches to the end of the text for that ';' once per '&' (minutes
//    for a block full of them), parses a name that begins with '<' as markup,
//    and reads past the end of such a name when it ends in "&#x";
//  - a '<' with no '>' after it: JUCE searches to the end of the text for the
//    '>' once per unclosed tag, so a block full of them takes seconds.
bool isWellFormedReference (const unsigned char* text, std::size_t length, std::size_t& i) noexcept
{
    // text[i] is the '&'; on success i moves to the reference's ';'.
    static constexpr const char* named[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };

    for (const char* name : named)
    {
        std::size_t k = 0;

        while (name[k] != 0 && i + 1 + k < length && text[i + 1 + k] == (unsigned char) name[k])
            ++k;

        if (name[k] == 0)
        {
            i += k;
            return true;
        }
    }

    if (i + 1 >= length || text[i + 1] != '#')
        return false;

    std::size_t k = i + 2;
    const bool hex = k < length && (text[k] == 'x' || text[k] == 'X');
    k += hex ? 1 : 0;

    std::uint32_t codePoint = 0;
    std::size_t digits = 0;

    for (; k < length && text[k] != ';'; ++k, ++digits)
    {
        const unsigned char c = text[k];
        int value = -1;

        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            value = c - 'A' + 10;

        if (value < 0 || digits >= 7)
            return false;

        codePoint = codePoint * (hex ? 16u : 10u) + (std::uint32_t) value;
    }

    if (k >= length || digits == 0 || codePoint == 0 || codePoint > 0x10ffff
        || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return false;

    i = k;
    return true;
}

bool hasBoundedMarkup (const unsigned char* text, std::size_t length) noexcept
{
    std::size_t markupCount = 0;
    bool closePending = false; // a '<' still waits for its '>'

    for (std::size_t i = 0; i < length; ++i)
    {
        const unsigned char c = text[i];

        if (c == '<')
        {
            if (++markupCount > maximumMarkupCount)
                return false;

            closePending = true;

            if (i + 1 < length && text[i + 1] == '!')
            {
                static constexpr char comment[] = "<!--";
                static constexpr char cdata[] = "<![CDATA[";

                auto startsWith = [&] (const char* prefix, std::size_t prefixLength) {
                    if (length - i < prefixLength)
                        return false;
                    for (std::size_t k = 0; k < prefixLength; ++k)
                        if (text[i + k] != (unsigned char) prefix[k])
                            return false;
                    return true;
                };

                if (! startsWith (comment, sizeof (comment) - 1) && ! startsWith (cdata, sizeof (cdata) - 1))
                    return false;
            }
        }
        else if (c == '>')
        {
            closePending = false;
        }
        else if (c == '&')
        {
            if (! isWellFormedReference (text, length, i))
                return false;
        }
    }

    return ! closePending;
}

bool isXmlWhitespace (unsigned char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The only processing instruction allowed is the XML declaration at the very
// start of the text (after optional white space), as JUCE writes it.
bool hasOnlyLeadingDeclaration (const unsigned char* text, std::size_t length) noexcept
{
    std::size_t i = 0;

    while (i < length && isXmlWhitespace (text[i]))
        ++i;

    static constexpr char declaration[] = "<?xml";
    constexpr std::size_t declarationLength = sizeof (declaration) - 1;
    std::size_t searchFrom = i;

    bool startsWithDeclaration = length - i >= declarationLength;

    for (std::size_t k = 0; startsWithDeclaration && k < declarationLength; ++k)
        startsWithDeclaration = text[i + k] == (unsigned char) declaration[k];

    if (startsWithDeclaration)
    {
        std::size_t end = i + declarationLength;

        while (end + 1 < length && ! (text[end] == '?' && text[end + 1] == '>'))
            ++end;

        if (end + 1 >= length)
            return false; // unterminated declaration

        searchFrom = end + 2;
    }

    for (std::size_t k = searchFrom; k + 1 < length; ++k)
        if (text[k] == '<' && text[k + 1] == '?')
            return false;

    return true;
}

// Whether the first length bytes of text (a zero byte ends it early) hold the
// zero-terminated word.
bool containsText (const char* text, std::size_t length, const char* word) noexcept
{
    for (std::size_t i = 0; i < length && text[i] != 0; ++i)
    {
        std::size_t k = 0;

        while (word[k] != 0 && i + k < length && text[i + k] == word[k])
            ++k;

        if (word[k] == 0)
            return true;
    }

    return false;
}
} // namespace

bool isParseableXmlText (const char* text, std::size_t length) noexcept
{
    if (text == nullptr)
        return false;

    const auto* bytes = reinterpret_cast<const unsigned char*> (text);

    // The parser stops at a zero byte.
    for (std::size_t k = 0; k < length; ++k)
    {
        if (bytes[k] == 0)
        {
            length = k;
            break;
        }
    }

    return isValidUtf8 (bytes, length) && hasOnlyLeadingDeclaration (bytes, length)
        && hasBoundedMarkup (bytes, length);
}

bool isParseableStateBlock (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= headerBytes)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (readLittleEndian32 (bytes) != xmlBlockMagic)
        return false;

    const auto declaredLength = (std::int32_t) readLittleEndian32 (bytes + 4);

    if (declaredLength <= 0)
        return false;

    // The same span that JUCE hands to its parser.
    const auto length = (std::size_t) (declaredLength < sizeInBytes - headerBytes
                                           ? declaredLength : sizeInBytes - headerBytes);
    const auto* text = reinterpret_cast<const char*> (bytes + headerBytes);

    return isParseableXmlText (text, length) && ! containsText (text, length, binaryAttributePrefix);
}
