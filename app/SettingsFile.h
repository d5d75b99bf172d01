#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// The standalone host's settings file, checked before the host reads it.
//
// JUCE's standalone host reads its settings file at every start, with the
// same XML parser that the processor guards its saved state against and with
// the same number readers, but outside that guard: a damaged file would hang
// or crash the application at every start. So the application checks the
// file first and sets an unreadable one aside, byte for byte, and the host
// then starts with its defaults, as on a first start.

// True when JUCE's standalone host can read these bytes of a settings file
// without harm and finds its properties in them:
//  - the text (after a UTF-8 byte order mark, which JUCE skips) passes the
//    saved state's rules for XML text, and JUCE's first, partial read of the
//    file (the first 8192 bytes, to match the root tag) does not cut a
//    character in two;
//  - JUCE's parser, run exactly as the host runs it, finds a "PROPERTIES"
//    document;
//  - the host can store and write its values: none that it keeps as XML
//    holds an element after text in the same element (JUCE's single-line
//    writer crashes on that), and every value that begins with markup passes
//    the XML rules in its turn (the host parses such a value again, and
//    every value whenever it writes the file);
//  - what the host reads from it can be taken: an audio set-up with a sample
//    rate whose exponent the number reader can take and channel masks of at
//    most 4096 digits (the reader takes time quadratic in their length); a
//    saved state whose base-64 size prefix the decoder can take; window
//    positions within 2^30 of the origin (the host adds the window's size to
//    them in int arithmetic).
// The file is at most 4 MiB; what the application writes is a few hundred
// bytes.
bool isReadableSettingsFile (const void* data, std::size_t size);

// What became of the settings file at start-up.
struct SettingsFileCheck
{
    enum class Outcome
    {
        readable,         // missing, or passes the check: the host reads it
        setAside,         // unreadable, renamed to keptAs
        unreadableInPlace // unreadable, and it could not be renamed
    };

    Outcome outcome = Outcome::readable;
    juce::File keptAs; // where an unreadable file is now: its new name, or its old one when it stayed
};

// Checks the settings file before the host opens it. A missing or readable
// file is left alone. An unreadable one (a directory or a file that cannot be
// read included) is renamed beside itself to "<name>.unreadable-YYYYMMDD-HHMMSS"
// in local time, with "-2", "-3", ... added when that name is taken; its bytes
// are unchanged. If it cannot be renamed it stays where it was.
SettingsFileCheck setAsideUnreadableSettings (const juce::File& settingsFile, juce::Time now);
