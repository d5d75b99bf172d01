#pragma once

// Checks a saved-state block before it reaches JUCE's XML parser.
//
// JUCE 7.0.5's parser misbehaves on two kinds of damaged text: invalid UTF-8
// after "<?" makes it read past the end of the buffer, and a processing
// instruction followed by text inside an element makes it loop for ever. A
// block whose text is not valid UTF-8, or that holds a processing instruction
// anywhere but as the XML declaration at its start, is not of the form that
// getStateInformation writes, so it is refused before parsing.
//
// Returns true when the block has JUCE's XML-in-binary framing (magic number,
// a positive text length) and its text passes those two tests.
bool isParseableStateBlock (const void* data, int sizeInBytes) noexcept;
