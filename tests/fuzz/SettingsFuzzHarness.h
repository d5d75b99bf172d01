#pragma once

// One settings file through the check that the application runs before
// JUCE's standalone host reads the file and, when the check lets it through,
// through everything the host then reads from it at start-up: the properties
// file itself, the audio set-up as the audio device manager takes it, the
// mute switch, the window position as the window places itself, and the
// saved state, which goes through the saved-state checks. Shared by the
// libFuzzer target and by the test that replays the committed corpus. At the
// end the settings are written back, as the host does when it closes.

#include "SettingsFile.h"
#include "StateFuzzHarness.h"

#include <juce_data_structures/juce_data_structures.h>

#include <string>

namespace settings_fuzz
{
// The largest window the host can have: the editor at its largest plus the
// title bar; and a display for it to be placed on.
const juce::Rectangle<int> largestWindow { 0, 0, 1500, 900 };
const juce::Rectangle<int> display { 0, 0, 1600, 1000 };
constexpr int unsetWindowPosition = -100;

// The host's reads, in the order of its start-up.
inline std::string readAsTheHostDoes (const juce::File& file)
{
    juce::PropertiesFile settings (file, juce::PropertiesFile::Options());

    if (! settings.isValidFile())
        return "the check let through a file that the host's properties file cannot read";

    if (const auto setup = settings.getXmlValue ("audioSetup"); setup != nullptr && setup->hasTagName ("DEVICESETUP"))
    {
        for (const char* name : { "audioDeviceName", "audioInputDeviceName", "audioOutputDeviceName", "deviceType",
                                  "defaultMidiOutput", "defaultMidiOutputDevice" })
            (void) setup->getStringAttribute (name);

        (void) setup->getIntAttribute ("audioDeviceBufferSize", 512);
        (void) setup->getDoubleAttribute ("audioDeviceRate", 44100.0);

        juce::BigInteger inputs, outputs;
        inputs.parseString (setup->getStringAttribute ("audioDeviceInChans", "11"), 2);
        outputs.parseString (setup->getStringAttribute ("audioDeviceOutChans", "11"), 2);

        for (const auto* midiInput : setup->getChildWithTagNameIterator ("MIDIINPUT"))
            (void) (midiInput->getStringAttribute ("name") + midiInput->getStringAttribute ("identifier"));
    }

    (void) settings.getBoolValue ("shouldMuteInput", true);

    const int x = settings.getIntValue ("windowX", unsetWindowPosition);
    const int y = settings.getIntValue ("windowY", unsetWindowPosition);

    if (x != unsetWindowPosition && y != unsetWindowPosition)
    {
        // The display the window overlaps most, then the window kept on it.
        const auto window = largestWindow.withPosition (x, y);
        const auto overlap = display.getIntersection (window);
        (void) (overlap.getWidth() * overlap.getHeight());
        (void) juce::jlimit (display.getX(), juce::jmax (display.getX(), display.getRight() - window.getWidth()), x);
        (void) juce::jlimit (display.getY(), juce::jmax (display.getY(), display.getBottom() - window.getHeight()), y);
    }

    juce::MemoryBlock state;

    if (state.fromBase64Encoding (settings.getValue ("filterState")) && state.getSize() > 0)
        if (auto problem = state_fuzz::exerciseStateBlock (state.getData(), state.getSize()); ! problem.empty())
            return problem;

    // Closing: the host stores the window position, and the properties file
    // writes every value back, each parsed as XML on the way.
    settings.setValue ("windowX", 20);
    settings.setValue ("windowY", 30);

    if (! settings.save())
        return "the host could not write the settings back";

    return {};
}

// Returns an empty string when every check holds, else what went wrong.
// scratch is a file of the caller's that receives the bytes for the host.
inline std::string exerciseSettingsFile (const void* data, std::size_t size, const juce::File& scratch)
{
    if (! isReadableSettingsFile (data, size))
        return {};

    if (! scratch.replaceWithData (data, size))
        return "cannot write " + scratch.getFullPathName().toStdString();

    return readAsTheHostDoes (scratch);
}
} // namespace settings_fuzz
