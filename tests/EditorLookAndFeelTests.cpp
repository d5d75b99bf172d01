// The hardware look-and-feel: knob layout, pointer geometry, the selector's
// frame choice, the switch and the panel's typeface.

#include "EditorTestSupport.h"

#include "HardwareFont.h"

using namespace editor_test;

namespace
{
using Editor = KOVHULMAudioProcessorEditor;
using LookAndFeel = Editor::HardwareLookAndFeel;

// Alpha is left out of the comparison, so a pixel that must be opaque or empty needs an alpha
// check of its own.
bool isNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

//==============================================================================
struct SliderLayoutCase
{
    const char* id;
    int width, height;
    juce::Rectangle<int> sliderBounds, textBoxBounds;
    float valueFontHeight;
};

// The square's side is the slider's width, and the box starts 14 pixels below it for drive and
// core, 12 for the others: drive 254 + 14 = 268, mix 156 + 12 = 168. An ID that matches nothing
// gets the same gap and font height as mix.
TEST (HardwareLookAndFeel, KnobSitsSquareAtTheTopWithItsValueBoxBelow)
{
    const SliderLayoutCase cases[] = {
        { "drive", 254, 304, { 0, 0, 254, 254 }, { 0, 268, 254, 27 }, 22.0f },
        { "core", 156, 212, { 0, 0, 156, 156 }, { 0, 170, 156, 27 }, 18.0f },
        { "mix", 156, 212, { 0, 0, 156, 156 }, { 0, 168, 156, 27 }, 18.0f },
        { "", 156, 212, { 0, 0, 156, 156 }, { 0, 168, 156, 27 }, 18.0f },
        { "Drive", 100, 200, { 0, 0, 100, 100 }, { 0, 112, 100, 27 }, 18.0f }, // IDs match case-sensitively
    };

    LookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        juce::Slider slider;
        slider.setComponentID (c.id);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 120, 27);
        slider.setSize (c.width, c.height);

        const auto layout = lookAndFeel.getSliderLayout (slider);
        EXPECT_EQ (layout.sliderBounds, c.sliderBounds) << c.id;
        EXPECT_EQ (layout.textBoxBounds, c.textBoxBounds) << c.id;

        // The slider creates and places this label itself, so these checks cover the look-and-feel
        // in use, beyond the rectangles it returned above.
        auto& box = valueBox (slider);
        EXPECT_EQ (box.getBounds(), c.textBoxBounds) << c.id;
        EXPECT_FLOAT_EQ (box.getFont().getHeight(), c.valueFontHeight) << c.id;
        EXPECT_EQ (box.getFont().getTypefaceName(), hardwareTypeface().family);
        EXPECT_FALSE (box.getFont().isBold());
        EXPECT_EQ (box.getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (box.findColour (juce::Label::textColourId), Editor::ink);
        EXPECT_EQ (box.findColour (juce::TextEditor::backgroundColourId), Editor::panel);

        slider.setLookAndFeel (nullptr);
    }
}

TEST (HardwareLookAndFeel, SetsTheColoursOfBoxesPopupsAndTooltips)
{
    struct ColourCase
    {
        int id;
        juce::Colour colour;
    };

    const ColourCase cases[] = {
        { juce::Slider::textBoxTextColourId, Editor::ink },
        { juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack },
        { juce::Slider::textBoxHighlightColourId, Editor::amber.withAlpha (0.3f) },
        { juce::ComboBox::textColourId, Editor::ink },
        { juce::ComboBox::backgroundColourId, Editor::panel },
        { juce::PopupMenu::backgroundColourId, juce::Colour (0xff202a28) },
        { juce::PopupMenu::textColourId, Editor::ink },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff475048) },
        { juce::PopupMenu::highlightedTextColourId, Editor::ink },
        { juce::TooltipWindow::backgroundColourId, juce::Colour (0xff202a28) },
        { juce::TooltipWindow::textColourId, Editor::ink },
        { juce::TooltipWindow::outlineColourId, Editor::amber.withAlpha (0.6f) },
    };

    LookAndFeel lookAndFeel;

    // IDs print in hex, the form in which JUCE's headers define them.
    for (const auto& c : cases)
        EXPECT_EQ (lookAndFeel.findColour (c.id), c.colour) << std::hex << c.id;
}

//==============================================================================
// Draws one rotary knob with the look-and-feel into an image of its square.
juce::Image drawKnob (LookAndFeel& lookAndFeel, const char* id, int side, float position)
{
    juce::Slider slider;
    slider.setComponentID (id);
    slider.setSize (side, side);

    // Both sweeps centre on 2 pi, so position 0.5 points straight up: (5/3 + 7/3) / 2 = 2 for core
    // and (1.25 + 2.75) / 2 = 2 for the others. The angles go straight to the drawing call; the
    // slider itself is not given them.
    const bool isCore = juce::String (id) == "core";
    const float pi = juce::MathConstants<float>::pi;
    const float start = isCore ? pi * 5.0f / 3.0f : pi * 1.25f;
    const float end = isCore ? pi * 7.0f / 3.0f : pi * 2.75f;

    // The image starts transparent, so alpha 0 later means that nothing was drawn at a pixel.
    juce::Image image (juce::Image::ARGB, side, side, true);
    juce::Graphics g (image);
    lookAndFeel.drawRotarySlider (g, 0, 0, side, side, position, start, end, slider);
    return image;
}

struct PointerCase
{
    const char* id;
    float position;
    juce::Point<int> onPointer;  // the middle of the pointer line
    juce::Point<int> offPointer; // where the pointer would be at another value
    juce::Colour colour;
};

// The probe sits at the mean radius, (67.31 + 82.55) / 2 = 74.93. Straight up, that is y = 127 -
// 74.93, about 52. At position 0.0 the angle is 225 degrees, where both offsets are 74.93 *
// 0.7071, about 53, which gives (127 - 53, 127 + 53) = (74, 180).
TEST (HardwareLookAndFeel, PointerRunsFromTheCapsFaceOutwardsAtTheKnobAngle)
{
    // Drive 254 wide: radii 67.31 and 82.55 from (127, 127).
    const PointerCase cases[] = {
        { "drive", 0.5f, { 127, 52 }, { 74, 180 }, Editor::amber },  // straight up
        { "drive", 0.0f, { 74, 180 }, { 127, 52 }, Editor::amber },  // lower left
        { "drive", 1.0f, { 180, 180 }, { 74, 180 }, Editor::amber }, // lower right
        { "mix", 0.5f, { 127, 52 }, { 180, 180 }, Editor::ink },
        { "core", 0.5f, { 127, 52 }, { 180, 180 }, Editor::ink },    // without a selector image
    };

    LookAndFeel lookAndFeel;
    // A cap image could cover the off-pointer probe, which has to stay at alpha 0.
    lookAndFeel.knobImage = {};     // only what is drawn over the cap
    lookAndFeel.selectorImage = {}; // the core knob falls back to cap and pointer

    for (const auto& c : cases)
    {
        const auto image = drawKnob (lookAndFeel, c.id, 254, c.position);

        EXPECT_TRUE (isNear (image.getPixelAt (c.onPointer.x, c.onPointer.y), c.colour, 8))
            << c.id << " at " << c.position;
        EXPECT_EQ (image.getPixelAt (c.offPointer.x, c.offPointer.y).getAlpha(), 0) << c.id << " at " << c.position;
    }
}

struct FrameCase
{
    float position;
    int frame;
};

TEST (HardwareLookAndFeel, CoreSelectorShowsTheFrameOfItsPosition)
{
    // A stand-in strip: three square frames in three colours.
    const juce::Colour frameColours[] = { juce::Colours::red, juce::Colours::lime, juce::Colours::blue };
    juce::Image strip (juce::Image::ARGB, 3 * 16, 16, true);

    for (int k = 0; k < 3; ++k)
        strip.clear ({ 16 * k, 0, 16, 16 }, frameColours[k]);

    LookAndFeel lookAndFeel;
    lookAndFeel.selectorImage = strip;

    // 0.25 and 0.75 fall midway between frames: times 2 they give 0.5 and 1.5. The expected frames
    // 0 and 2 match rounding halves to the even number; rounding them up would show frame 1 at
    // 0.25.
    const FrameCase cases[] = { { 0.0f, 0 }, { 0.25f, 0 }, { 0.5f, 1 }, { 0.75f, 2 }, { 1.0f, 2 } };

    for (const auto& c : cases)
    {
        const auto image = drawKnob (lookAndFeel, "core", 156, c.position);

        EXPECT_TRUE (isNear (image.getPixelAt (78, 78), frameColours[c.frame], 2)) << c.position;
        EXPECT_TRUE (isNear (image.getPixelAt (2, 2), frameColours[c.frame], 2)) << c.position; // fills the square
        EXPECT_TRUE (isNear (image.getPixelAt (153, 153), frameColours[c.frame], 2)) << c.position;
    }
}

TEST (HardwareLookAndFeel, KnobIsASquareCentredInAWiderArea)
{
    juce::Image square (juce::Image::ARGB, 4, 4, true);
    square.clear (square.getBounds(), juce::Colours::white);

    LookAndFeel lookAndFeel;
    lookAndFeel.knobImage = square;

    juce::Slider slider;
    slider.setComponentID ("mix");
    juce::Image image (juce::Image::ARGB, 120, 90, true);
    {
        juce::Graphics g (image);
        // The side is the shorter of 100 and 60, and the centre is (10 + 100 / 2, 20 + 60 / 2) =
        // (60, 50).
        lookAndFeel.drawRotarySlider (g, 10, 20, 100, 60, 0.5f, 3.9269910f, 8.6393805f, slider);
    }

    // size 60 around (60, 50): x 30 ... 90, y 20 ... 80.
    EXPECT_EQ (image.getPixelAt (31, 50).getAlpha(), 255);
    // Two pixels inside the bottom right corner, which a round shape would leave empty.
    EXPECT_EQ (image.getPixelAt (88, 78).getAlpha(), 255);
    // These probes lie two pixels outside the left, right and top edges; an image stretched over
    // the full 100 x 60 area would cover the first two.
    EXPECT_EQ (image.getPixelAt (28, 50).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (92, 50).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (60, 18).getAlpha(), 0);
}

//==============================================================================
struct SwitchCase
{
    bool on;
    juce::Colour led; // as seen over the key's fill
    const char* legend;
};

TEST (HardwareLookAndFeel, SwitchShowsItsStateInTheLedAndLegend)
{
    // The off colour lies 35 percent of the way from panel to mutedInk in each channel, the look
    // of mutedInk at 0.35 opacity over the key.
    const SwitchCase cases[] = {
        { true, Editor::amber, "BYPASSED" },
        { false, Editor::panel.interpolatedWith (Editor::mutedInk, 0.35f), "BYPASS" },
    };

    LookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        juce::TextButton button ("BYPASS");
        button.setSize (139, 29);
        button.setToggleState (c.on, juce::dontSendNotification);

        juce::Image image (juce::Image::ARGB, 139, 29, true);
        juce::Graphics g (image);
        // The background colour passed in is transparent, so the fill expected at (8, 14) has to
        // come from the look-and-feel itself.
        lookAndFeel.drawButtonBackground (g, button, {}, false, false);
        lookAndFeel.drawButtonText (g, button, false, false);

        // The LED (13, 12, 5, 5), and the key's fill beside it.
        EXPECT_TRUE (isNear (image.getPixelAt (15, 14), c.led, 4)) << c.legend;
        EXPECT_TRUE (isNear (image.getPixelAt (8, 14), Editor::panel, 2)) << c.legend;

        // Warm legend pixels only while on.
        int warm = 0;

        // The scan starts at x = 24, past the LED's right edge at 18, so a lit LED is not counted
        // as legend.
        for (int y = 0; y < 29; ++y)
            for (int x = 24; x < 131; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                warm += (p.getRed() > p.getBlue() + 40) ? 1 : 0;
            }

        // This checks both directions: on needs more than 10 warm pixels, off at most 10, which
        // leaves room for a few stray edge pixels.
        EXPECT_EQ (warm > 10, c.on) << c.legend;
    }
}

//==============================================================================
struct FontCase
{
    float height;
    bool bold;
};

TEST (HardwareFont, ResolvesToAnInstalledTypefaceInTheRequestedStyle)
{
    const auto& chosen = hardwareTypeface();
    const auto installed = juce::Font::findAllTypefaceNames();
    // The rest depends on the family being installed: for a missing one JUCE would substitute
    // another face.
    ASSERT_TRUE (installed.contains (chosen.family)) << chosen.family;

    const auto styles = juce::Font::findAllTypefaceStyles (chosen.family);
    EXPECT_TRUE (styles.contains (chosen.regularStyle, true)) << chosen.regularStyle;
    EXPECT_TRUE (styles.contains (chosen.boldStyle, true)) << chosen.boldStyle;

    const FontCase cases[] = { { 42.0f, true }, { 10.5f, false }, { 22.0f, false }, { 13.0f, false } };

    for (const auto& c : cases)
    {
        const auto font = hardwareFont (c.height, c.bold);
        auto typeface = font.getTypefacePtr();
        ASSERT_NE (typeface, nullptr);

        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_EQ (font.isBold(), c.bold);
        // Read from the resolved typeface, not from the font's request, so a silent fallback to
        // another family shows.
        EXPECT_EQ (typeface->getName(), chosen.family);
        EXPECT_EQ (typeface->getStyle(), c.bold ? chosen.boldStyle : chosen.regularStyle);
        EXPECT_GT (font.getStringWidthFloat ("KOV"), 0.0f);
    }

    // A real bold face, not the regular one under another name: heavier strokes.
    const auto ink = [] (bool bold)
    {
        juce::Image image (juce::Image::ARGB, 300, 60, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (hardwareFont (42.0f, bold));
        g.drawText ("HULM KOV", image.getBounds(), juce::Justification::centred, false);

        // Summed alpha, 1.0 for a fully covered pixel, gives the inked area in pixels, with partly
        // covered edges counted in proportion.
        float coverage = 0.0f;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                coverage += image.getPixelAt (x, y).getFloatAlpha();

        return coverage;
    };

    // Bold needs over 20 percent more ink: a regular area of 1000 would ask for more than 1200.
    // The same face used twice would give a ratio of 1.
    EXPECT_GT (ink (true), ink (false) * 1.2f);
}

TEST (HardwareFont, TextSitsVerticallyCentredInItsRectangle)
{
    // Capitals drawn centred in a tall box: the ink's middle should be near the box's.
    for (const bool bold : { false, true })
    {
        juce::Image image (juce::Image::ARGB, 400, 100, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (hardwareFont (40.0f, bold));
            g.drawFittedText ("HULM KOV", { 0, 0, 400, 100 }, juce::Justification::centred, 1);
        }

        // -1 stands for no ink yet. Only pixels more than half covered count, which keeps faint
        // antialiased edges from shifting the rows.
        int top = -1, bottom = -1;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                {
                    // Rows are scanned from the top, so the first hit fixes top and the last one
                    // leaves bottom at the lowest inked row.
                    if (top < 0)
                        top = y;

                    bottom = y;
                }

        // Without ink both rows stay at -1; stopping here keeps the middle from being computed
        // from that.
        ASSERT_GE (top, 0);
        // Row y covers y to y + 1, hence the + 1: rows 35 to 64 give (35 + 64 + 1) / 2 = 50, the
        // exact middle of the box.
        const float inkMiddle = (float) (top + bottom + 1) * 0.5f;
        // The tolerance is 6 percent of the font height, 2.4 pixels either way.
        EXPECT_NEAR (inkMiddle, 50.0f, 40.0f * 0.06f) << (bold ? "bold" : "regular");
    }
}
} // namespace
