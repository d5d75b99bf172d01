#pragma once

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
// Returns true when the block has JUCE's XML-in-binary framing (magic number,
// a positive text length) and its text passes those tests.
bool isParseableStateBlock (const void* data, int sizeInBytes) noexcept;
