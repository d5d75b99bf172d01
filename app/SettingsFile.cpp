#include "SettingsFile.h"

#include "NumberText.h"
#include "StateBlock.h"

#include <vector>

namespace
{
constexpr std::size_t maximumSettingsFileBytes = 4 * 1024 * 1024;

// JUCE's properties file first reads this many bytes to match the root tag,
// then the whole file.
constexpr std::size_t rootTagReadBytes = 8192;

constexpr int maximumChannelMaskDigits = 4096;
constexpr int maximumWindowPosition = 1 << 30;

// The names that JUCE's properties file, standalone host and audio device
// manager write and read.
constexpr const char* propertiesTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";
constexpr const char* audioSetupKey = "audioSetup";
constexpr const char* stateKey = "filterState";
constexpr const char* windowXKey = "windowX";
constexpr const char* windowYKey = "windowY";
constexpr const char* deviceSetupTag = "DEVICESETUP";
constexpr const char* sampleRateAttribute = "audioDeviceRate";
constexpr const char* inputChannelsAttribute = "audioDeviceInChans";
constexpr const char* outputChannelsAttribute = "audioDeviceOutChans";

// The bytes as an input source, so that XmlDocument reads them exactly as it
// reads a file: the partial first read, the byte order marks.
class MemorySource final : public juce::InputSource
{
public:
    MemorySource (const void* dataToUse, std::size_t sizeInBytes) : data (dataToUse), size (sizeInBytes) {}

    juce::InputStream* createInputStream() override { return new juce::MemoryInputStream (data, size, false); }
    juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
    juce::int64 hashCode() const override { return (juce::int64) size; }

private:
    const void* data;
    std::size_t size;
};

bool isUtf8ContinuationByte (unsigned char c) noexcept
{
    return (c & 0xc0) == 0x80;
}

// The text that JUCE's parser reads from the file: after a UTF-8 byte order
// mark, up to the first zero byte; first only the first rootTagReadBytes
// bytes of the file, then all of it.
bool isParseableFileText (const unsigned char* bytes, std::size_t size) noexcept
{
    const bool byteOrderMark = size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf;
    const std::size_t start = byteOrderMark ? 3 : 0;

    if (! isParseableXmlText (reinterpret_cast<const char*> (bytes + start), size - start))
        return false;

    std::size_t end = start;

    while (end < size && bytes[end] != 0)
        ++end;

    // A character cut in two at the end of the first read makes the parser
    // step over the terminating zero and read on past the end.
    return end <= rootTagReadBytes || ! isUtf8ContinuationByte (bytes[rootTagReadBytes]);
}

// JUCE's properties file keeps a value stored as XML as text written on a
// single line. Its writer then has no line break to write, and an element
// that follows text inside the same element is written as if it began a new
// line: with attributes beyond the line length or with elements inside, the
// writer takes the length of the missing line break and crashes. The
// application never stores such mixed content.
bool hasElementAfterText (const juce::XmlElement& root)
{
    std::vector<const juce::XmlElement*> pending { &root };

    while (! pending.empty())
    {
        const auto* element = pending.back();
        pending.pop_back();
        bool afterText = false;

        for (const auto* child : element->getChildIterator())
        {
            if (child->isTextElement())
            {
                afterText = true;
                continue;
            }

            if (afterText)
                return true;

            pending.push_back (child);
        }
    }

    return false;
}

// The host parses a value that begins with markup as XML: the audio set-up
// when it opens its audio device, and every value whenever it writes the
// file. Other text gives JUCE's parser nothing to read.
bool isParseableValue (const juce::String& value)
{
    if (*value.getCharPointer().findEndOfWhitespace() != '<')
        return true;

    return isParseableXmlText (value.toRawUTF8(), value.getNumBytesAsUTF8());
}

// The audio set-up, which the host hands to its audio device manager.
bool isReadableAudioSetup (const juce::String& text)
{
    const auto setup = juce::parseXML (text);

    if (setup == nullptr || ! setup->hasTagName (deviceSetupTag))
        return true; // the host then opens its default device

    return ! hasRunawayExponent (setup->getStringAttribute (sampleRateAttribute))
        && setup->getStringAttribute (inputChannelsAttribute).length() <= maximumChannelMaskDigits
        && setup->getStringAttribute (outputChannelsAttribute).length() <= maximumChannelMaskDigits;
}

bool isReadableWindowPosition (const juce::String& text)
{
    const int position = text.getIntValue(); // as the host reads it
    return position >= -maximumWindowPosition && position <= maximumWindowPosition;
}

// Every entry under a key that the host reads is checked, so where a key
// stands twice, the later value (the one the host keeps) is checked too.
bool isReadableValue (const juce::String& name, const juce::String& value)
{
    if (! isParseableValue (value))
        return false;

    if (name == audioSetupKey)
        return isReadableAudioSetup (value);

    if (name == stateKey)
        return isDecodableBase64 (value);

    if (name == windowXKey || name == windowYKey)
        return isReadableWindowPosition (value);

    return true;
}

juce::File unusedNameBeside (const juce::File& file, juce::Time now)
{
    const auto base = file.getFileName() + ".unreadable-" + now.formatted ("%Y%m%d-%H%M%S");
    auto candidate = file.getSiblingFile (base);

    for (int suffix = 2; candidate.exists(); ++suffix)
        candidate = file.getSiblingFile (base + "-" + juce::String (suffix));

    return candidate;
}
} // namespace

bool isReadableSettingsFile (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > maximumSettingsFileBytes)
        return false;

    if (! isParseableFileText (static_cast<const unsigned char*> (data), size))
        return false;

    juce::XmlDocument document { juce::String() };
    document.setInputSource (new MemorySource (data, size));
    const auto properties = document.getDocumentElementIfTagMatches (propertiesTag);

    if (properties == nullptr)
        return false;

    // Each value as the host's properties file stores it.
    for (const auto* entry : properties->getChildWithTagNameIterator (valueTag))
    {
        const auto name = entry->getStringAttribute (nameAttribute);

        if (name.isEmpty())
            continue;

        const auto* child = entry->getFirstChildElement();

        if (child != nullptr && hasElementAfterText (*child))
            return false;

        const auto value = child != nullptr
                             ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                             : entry->getStringAttribute (valueAttribute);

        if (! isReadableValue (name, value))
            return false;
    }

    return true;
}

SettingsFileCheck setAsideUnreadableSettings (const juce::File& settingsFile, juce::Time now)
{
    if (! settingsFile.exists())
        return {};

    juce::MemoryBlock bytes;

    if (settingsFile.existsAsFile() && settingsFile.getSize() <= (juce::int64) maximumSettingsFileBytes
        && settingsFile.loadFileAsData (bytes) && isReadableSettingsFile (bytes.getData(), bytes.getSize()))
        return {};

    const auto keptAs = unusedNameBeside (settingsFile, now);

    if (! settingsFile.moveFileTo (keptAs))
        return { SettingsFileCheck::Outcome::unreadableInPlace, settingsFile };

    return { SettingsFileCheck::Outcome::setAside, keptAs };
}
