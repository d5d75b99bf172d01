#pragma once

#include <cstddef>

// Checks a saved-state block before it reaches JUCE's XML parser.
//
// JUCE 7.0.5's parser misbehaves on several kinds of damaged text: invalid
// UTF-8 after "<?" makes it read past the end of the buffer; a processing
// instruction followed by text inside an element makes it loop for ever; a
// document type declaration whose entity names itself, or elements nested
// tens of thousands deep, overflow the stack; an unknown entity that ends in
// "&#x" makes it read past the end of a string; and a text full of '&'
// without ';' (or '<' without '>') takes minutes. A block whose text is not
// valid UTF-8, holds a processing instruction anywhere but as the XML
// declaration at its start, holds a document type declaration, more than a
// few thousand '<', a '&' that begins no standard or numeric character
// reference, or an unterminated '<', is not of the form that
// getStateInformation writes, so it is refused before parsing.
//
// The same tests on an XML text of its own, as JUCE's parser would read it:
// up to the first zero byte, if any, else the given length. The standalone
// host's settings file is checked with these rules too.
bool isParseableXmlText (const char* text, std::size_t length) noexcept;

// Returns true when the block has JUCE's XML-in-binary framing (magic number,
// a positive text length) and its text passes those tests. A state block
// must also not contain the text "base64:": turning the XML into a value tree
// decodes an attribute whose name begins with it as binary data, and a size
// prefix such as "-1" makes JUCE allocate an impossible block and throw. The
// processor's state holds numbers only, so the text never appears in a block
// it writes.
bool isParseableStateBlock (const void* data, int sizeInBytes) noexcept;
