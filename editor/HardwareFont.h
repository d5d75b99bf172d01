#pragma once

#include <juce_graphics/juce_graphics.h>

// The front panel's typeface. Every text on the panel is drawn in Bahnschrift;
// where that font is not installed (it ships with Windows only) a condensed
// sans with real regular and bold faces takes its place, so that texts keep
// their bold weight and sit vertically centred in their rectangles instead of
// being drawn by the font matcher's fallback glyphs.
struct HardwareTypeface
{
    juce::String family;       // installed family name
    juce::String regularStyle; // the family's upright regular face
    juce::String boldStyle;    // the family's upright bold face
};

// The family the panel draws with, chosen once from the installed fonts:
// "Bahnschrift", else "Roboto Condensed", else "DejaVu Sans Condensed" (its
// faces are listed under "DejaVu Sans"), else the system's default sans.
const HardwareTypeface& hardwareTypeface();

// The panel's font at the given height (JUCE font height: ascent plus descent,
// in the units of the drawing context), bold or plain.
juce::Font hardwareFont (float height, bool bold);
