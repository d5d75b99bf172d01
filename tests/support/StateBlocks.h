#pragma once

#include <juce_core/juce_core.h>

// Frames XML text the way JUCE's copyXmlToBinary does: magic, length of the
// text, the UTF-8 text, a zero byte.
inline juce::MemoryBlock frameAsStateBlock (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}
