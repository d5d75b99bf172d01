#include "HardwareFont.h"

#include <array>

namespace
{
struct TypefaceCandidate
{
    const char* family;
    const char* regularStyle;
    const char* boldStyle;
};

// In order of preference. FreeType lists DejaVu Sans Condensed as the family
// "DejaVu Sans" with the styles "Condensed" and "Condensed Bold".
constexpr std::array<TypefaceCandidate, 3> candidates { {
    { "Bahnschrift",      "Regular",   "Bold" },
    { "Roboto Condensed", "Regular",   "Bold" },
    { "DejaVu Sans",      "Condensed", "Condensed Bold" },
} };

HardwareTypeface chooseTypeface()
{
    const auto installedFamilies = juce::Font::findAllTypefaceNames();

    for (const auto& candidate : candidates)
    {
        if (! installedFamilies.contains (candidate.family))
            continue;

        // Both faces must exist: asking for a missing style silently gives
        // another face of the family, and a synthesised bold does not exist.
        const auto styles = juce::Font::findAllTypefaceStyles (candidate.family);

        if (styles.contains (candidate.regularStyle, true) && styles.contains (candidate.boldStyle, true))
            return { candidate.family, candidate.regularStyle, candidate.boldStyle };
    }

    return { juce::Font::getDefaultSansSerifFontName(), "Regular", "Bold" };
}
} // namespace

const HardwareTypeface& hardwareTypeface()
{
    static const HardwareTypeface chosen = chooseTypeface();
    return chosen;
}

juce::Font hardwareFont (float height, bool bold)
{
    const auto& typeface = hardwareTypeface();
    const auto& style = bold ? typeface.boldStyle : typeface.regularStyle;

#if JUCE_MAJOR_VERSION < 8
    return juce::Font (typeface.family, style, height);
#else
    return juce::Font (juce::FontOptions (typeface.family, style, height));
#endif
}
