/*
 * Draws the panel's buttons, preset box and knobs in place of JUCE's stock look, and lays out each
 * knob with its value box. JUCE calls these methods when the editor's children are built, laid out
 * or painted. The component ID that the editor's constructor gives a slider selects its KnobStyle,
 * so pointer, value box gap and font size stay in step. Colours reach the screen by two routes:
 * the colour IDs set in the constructor serve parts that JUCE draws itself, while the draw methods
 * use the editor's colours directly.
 */
#include "PluginEditor.h"

#include "BinaryData.h"

#include "HardwareFont.h"

#include <cmath>

namespace
{
using Editor = KOVHULMAudioProcessorEditor;

// Knob pointer: a short line on the cap's flat face, as fractions of the knob's side.
constexpr float pointerInnerRadius = 0.265f;
constexpr float pointerOuterRadius = 0.325f;
// Shadow offset and line thicknesses are plain design units, not fractions of the knob's side, so
// a larger knob needs its own thickness in KnobStyle.
constexpr float shadowOffsetX = 0.5f, shadowOffsetY = 0.8f;
constexpr float shadowAlpha = 0.7f;

// A fraction of the knob's side, below 0.5 so that the stroke stays inside the square: for the
// 254-unit drive knob the ring lies at 118.1, its outer edge at 118.7 of the 127 available.
constexpr float focusRingRadius = 0.465f;
constexpr float focusRingThickness = 1.2f;
constexpr float focusRingAlpha = 0.75f;

constexpr int valueBoxHeight = 27;
constexpr float cornerSize = 3.0f;

// The per-knob differences; any component ID other than "drive" and "core" is generic.
struct KnobStyle
{
    float shadowThickness;
    float pointerThickness;
    juce::Colour pointerColour;
    // Distance from the bottom of the square dial to the top of the value box.
    int valueBoxGap;
    float valueFontHeight;
};

// Looks the style up by ID on each call and stores nothing. A slider with an empty ID gets the
// generic style, so the ID has to be set before JUCE builds the value box.
KnobStyle knobStyleFor (const juce::Component& slider)
{
    const auto& id = slider.getComponentID();

    if (id == "drive")
        return { 4.5f, 3.0f, Editor::amber, 14, 22.0f };

    if (id == "core")
        return { 3.3f, 2.0f, Editor::ink, 14, 18.0f };

    return { 3.3f, 2.0f, Editor::ink, 12, 18.0f };
}
} // namespace

KOVHULMAudioProcessorEditor::HardwareLookAndFeel::HardwareLookAndFeel()
{
    // ImageCache hands out a shared image for the same embedded data, so a second open editor need
    // not decode it again.
    knobImage = juce::ImageCache::getFromMemory (BinaryData::kov_hulm_knob_png, BinaryData::kov_hulm_knob_pngSize);
    selectorImage = juce::ImageCache::getFromMemory (BinaryData::kov_hulm_selector_png,
                                                     BinaryData::kov_hulm_selector_pngSize);

    setColour (juce::Slider::textBoxTextColourId, ink);
    // Transparent, so that the panel behind the value box stays visible while it is not being
    // edited.
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, amber.withAlpha (0.3f));
    setColour (juce::ComboBox::textColourId, ink);
    setColour (juce::ComboBox::backgroundColourId, panel);
    setColour (juce::PopupMenu::backgroundColourId, popupBackground);
    setColour (juce::PopupMenu::textColourId, ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, popupHighlightBackground);
    setColour (juce::PopupMenu::highlightedTextColourId, ink);
    setColour (juce::TooltipWindow::backgroundColourId, popupBackground);
    setColour (juce::TooltipWindow::textColourId, ink);
    setColour (juce::TooltipWindow::outlineColourId, amber.withAlpha (0.6f));
}

KOVHULMAudioProcessorEditor::HardwareLookAndFeel::~HardwareLookAndFeel() = default;

//==============================================================================
void KOVHULMAudioProcessorEditor::HardwareLookAndFeel::drawButtonBackground (
    juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const auto width = (float) button.getWidth();
    const auto height = (float) button.getHeight();
    // Half a unit of inset puts the one-unit outline on pixel centres at scale 1: a width of 139
    // gives edges at 0.5 and 138.5. The clamps keep a button narrower than one unit from getting a
    // negative size.
    const juce::Rectangle<float> r (0.5f, 0.5f, std::max (0.0f, width - 1.0f), std::max (0.0f, height - 1.0f));

    // Pressed takes precedence over hovered.
    g.setColour (down ? panel.darker (0.4f) : (highlighted ? panel.brighter (0.45f) : panel));
    g.fillRoundedRectangle (r, cornerSize);

    // Keyboard focus takes the outline over completely; hovering then shows in the fill alone.
    if (button.hasKeyboardFocus (true))
        g.setColour (amber);
    else
        g.setColour (mutedInk.withAlpha (highlighted ? 0.65f : 0.3f));

    g.drawRoundedRectangle (r, cornerSize, 1.0f);

    // The switch's LED, lit while the button is on.
    g.setColour (button.getToggleState() ? amber : mutedInk.withAlpha (0.35f));
    // The LED spans x 13 to 18, left of the text area that drawButtonText starts at 24.
    g.fillEllipse (13.0f, height * 0.5f - 2.5f, 5.0f, 5.0f);
}

void KOVHULMAudioProcessorEditor::HardwareLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                                                       bool, bool)
{
    const bool on = button.getToggleState();

    // Keeps 24 units free on the left for the LED and 8 on the right: a width of 139 leaves 107.
    // Both subtractions are clamped, so a very narrow button gets an empty area, not a negative
    // one.
    const int textWidth = std::max (0, std::max (0, button.getWidth() - 24) - 8);
    const juce::Rectangle<int> area (24, 0, textWidth, button.getHeight());

    g.setColour (on ? amber : ink);
    g.setFont (hardwareFont (12.0f, false));
    // The caption follows the toggle state; the button's own text is not used.
    g.drawFittedText (on ? "BYPASSED" : "BYPASS", area, juce::Justification::centred, 1);
}

//==============================================================================
void KOVHULMAudioProcessorEditor::HardwareLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                                                     int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);

    g.setColour (panel);
    g.fillRoundedRectangle (r, cornerSize);

    g.setColour (box.hasKeyboardFocus (true) ? amber : mutedInk.withAlpha (0.3f));
    g.drawRoundedRectangle (r, cornerSize, 1.0f);

    const float w = (float) width;
    const float middle = (float) height * 0.5f;

    juce::Path chevron;
    // A downward chevron, 8 units wide and 4 high, placed from the right edge: at width 251 its
    // points are at x 232, 236 and 240.
    chevron.startNewSubPath (w - 19.0f, middle - 2.0f);
    chevron.lineTo (w - 15.0f, middle + 2.0f);
    chevron.lineTo (w - 11.0f, middle - 2.0f);

    g.setColour (amber);
    g.strokePath (chevron, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font KOVHULMAudioProcessorEditor::HardwareLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return hardwareFont (13.0f, false);
}

//==============================================================================
void KOVHULMAudioProcessorEditor::HardwareLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y,
                                                                         int width, int height, float sliderPos,
                                                                         float rotaryStartAngle,
                                                                         float rotaryEndAngle, juce::Slider& slider)
{
    // The knob is drawn as a square on the shorter side, centred in the given area.
    const float size = (float) std::min (width, height);
    const float cx = (float) x + (float) width * 0.5f;
    const float cy = (float) y + (float) height * 0.5f;
    // Maps the 0 to 1 slider position linearly onto the rotary range, clockwise from twelve
    // o'clock. The core knob at 0.5 gets 2 pi, which points straight up.
    const float angle = (rotaryEndAngle - rotaryStartAngle) * sliderPos + rotaryStartAngle;

    const bool isCore = slider.getComponentID() == "core";

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // Images are drawn with the context's current opacity, so a translucent colour left over from
    // earlier drawing would fade the knob.
    g.setOpacity (1.0f);

    // If the selector image could not be loaded, the core knob falls through to the generic cap
    // with a drawn pointer.
    if (isCore && selectorImage.isValid())
    {
        // The selector is pre-rendered in its three positions: pick the frame.
        const int frame = juce::jlimit (0, 2, juce::roundToInt (sliderPos + sliderPos));
        // The frames lie side by side in one strip, each a square as wide as the strip is high.
        // Position 0.5 doubles to frame 1, whose source starts at x = side.
        const int side = selectorImage.getHeight();

        g.drawImage (selectorImage,
                     (int) (cx - size * 0.5f), (int) (cy - size * 0.5f), (int) size, (int) size,
                     frame * side, 0, side, side, false);
    }
    else
    {
        g.drawImage (knobImage, juce::Rectangle<float> (cx - size * 0.5f, cy - size * 0.5f, size, size),
                     juce::RectanglePlacement::stretchToFit, false);

        const auto style = knobStyleFor (slider);
        // For the 254-unit drive knob the pointer runs from about 67 to 83 units from the centre.
        const float r1 = pointerInnerRadius * size;
        const float r2 = pointerOuterRadius * size;
        const float sine = std::sin (angle), cosine = std::cos (angle);
        // Angle zero is up and y grows downwards, hence plus sine for x and minus cosine for y.
        const juce::Line<float> pointer (cx + sine * r1, cy - cosine * r1, cx + sine * r2, cy - cosine * r2);

        g.setColour (juce::Colours::black.withAlpha (shadowAlpha));
        // The shadow goes first, thicker and shifted right and down, so the pointer drawn next
        // covers its middle and leaves a dark edge.
        g.drawLine (juce::Line<float> (pointer.getStartX() + shadowOffsetX, pointer.getStartY() + shadowOffsetY,
                                       pointer.getEndX() + shadowOffsetX, pointer.getEndY() + shadowOffsetY),
                    style.shadowThickness);

        g.setColour (style.pointerColour);
        g.drawLine (pointer, style.pointerThickness);
    }

    // The argument includes child components, so the ring also shows while the value box is being
    // edited.
    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (amber.withAlpha (focusRingAlpha));
        g.drawEllipse (cx - focusRingRadius * size, cy - focusRingRadius * size,
                       2.0f * focusRingRadius * size, 2.0f * focusRingRadius * size, focusRingThickness);
    }
}

// Stacks a square dial as wide as the slider, a gap and the value box. The slider's bounds must be
// tall enough for this: drive needs 254 + 14 + 27 = 295 of its 304 units. The box size passed to
// setTextBoxStyle plays no part here.
juce::Slider::SliderLayout KOVHULMAudioProcessorEditor::HardwareLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    const int w = slider.getWidth();

    juce::Slider::SliderLayout layout;
    layout.sliderBounds = { 0, 0, w, w };
    layout.textBoxBounds = { 0, w + knobStyleFor (slider).valueBoxGap, w, valueBoxHeight };
    return layout;
}

// Takes the label that JUCE's V4 look makes and restyles it. The slider takes ownership of the
// returned pointer.
juce::Label* KOVHULMAudioProcessorEditor::HardwareLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);

    label->setFont (hardwareFont (knobStyleFor (slider).valueFontHeight, false));
    label->setJustificationType (juce::Justification::centred);

    label->setColour (juce::Label::textColourId, ink);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    // These apply to the text editor that the label opens during editing; it gets the panel colour
    // as background, unlike the label itself.
    label->setColour (juce::TextEditor::textColourId, ink);
    label->setColour (juce::TextEditor::backgroundColourId, panel);
    label->setColour (juce::TextEditor::outlineColourId, amber.withAlpha (0.6f));
    label->setColour (juce::TextEditor::highlightColourId, amber.withAlpha (0.35f));

    return label;
}
