/*
 * Builds the editor, connects its controls to the processor and takes them apart again. The index
 * i ties sliders[i] to knobSettings[i] and to the call of bindSlider, and index 1 is the core knob
 * here and in paint(). The controls sit in one content component at fixed design-unit bounds, and
 * resized() scales that component as a whole. Once the constructor has started the timer,
 * syncControls() keeps knobs, bypass switch and preset box in step with the processor.
 */
#include "PluginEditor.h"

#include "BinaryData.h"

namespace
{
struct KnobSettings
{
    // Also used as the slider's component ID, by which the look-and-feel picks the knob's style
    // and syncControls() recognises the core knob.
    const char* parameterId;
    const char* name;
    const char* tooltip;
    float rotaryStart; // radians, clockwise from twelve o'clock
    float rotaryEnd;
    int dragPixels;    // mouse travel for the whole range
    juce::Rectangle<int> bounds; // in design units
};

constexpr float pi = juce::MathConstants<float>::pi;

// The order matters, since other code addresses the knobs by index. The rotary ranges and bounds
// must agree with the scales in PanelPainting.cpp.
const std::array<KnobSettings, 3> knobSettings { {
    { "drive", "HULM",
      "Excites the transformer core. Low settings add gentle density; the final part of the range pushes "
      "deep into magnetic saturation. Automatic level compensation follows the control while preserving "
      "core compression. Shift-drag for fine adjustment. Double-click resets.",
      pi * 1.25f, pi * 2.75f, 300, { 363, 176, 254, 304 } },
    { "core", "CORE",
      "Select the core profile: Nickel, Alloy or Steel. Alloy and Steel progressively increase magnetic "
      "headroom. Drag, or use the arrow keys to select a detent.",
      pi * 5.0f / 3.0f, pi * 7.0f / 3.0f, 140, { 117, 225, 156, 212 } },
    { "mix", "MIX",
      "Dry/wet blend. 0% is latency-aligned dry input; 100% is the transformer signal with automatic level "
      "compensation. Double-click restores 100%.",
      pi * 1.25f, pi * 2.75f, 190, { 707, 225, 156, 212 } },
} };

constexpr const char* presetTooltip =
    "Starting points for subtle density, stronger core compression and extreme saturation. "
    "Adjust HULM to suit your source level.";

constexpr const char* bypassTooltip =
    "Latency-compensated bypass with a short crossfade. Amber means bypass is active.";

const juce::Rectangle<int> presetBoxBounds { 124, 496, 251, 29 };
const juce::Rectangle<int> bypassButtonBounds { 790, 496, 139, 29 };

// Both limits have the design's proportions, 464 / 800 = 870 / 1500 = 0.58, so they do not
// conflict with the fixed aspect ratio.
constexpr int minimumWidth = 800, minimumHeight = 464;
constexpr int maximumWidth = 1500, maximumHeight = 870;

// Velocity mode while Shift is held: fine adjustment.
constexpr double fineDragSensitivity = 0.25;
constexpr int fineDragThreshold = 1;
constexpr double fineDragOffset = 0.0;

constexpr int textBoxWidth = 120, textBoxHeight = 27;
// The meters fall by a fixed amount per tick, so another rate also changes their fall speed.
constexpr int timerRateHz = 30;
} // namespace

KOVHULMAudioProcessorEditor::KOVHULMAudioProcessorEditor (KOVHULMAudioProcessor& p)
    : AudioProcessorEditor (p),
      processorRef (p)
{
    // Set before the children are added, so that they take their fonts and value boxes from this
    // look.
    setLookAndFeel (&hardwareLookAndFeel);
    setOpaque (true);

    fascia = juce::ImageCache::getFromMemory (BinaryData::kov_hulm_fascia_png,
                                              BinaryData::kov_hulm_fascia_pngSize);

    addAndMakeVisible (content);
    // Clicks pass through the container itself but still reach the controls inside it.
    content.setInterceptsMouseClicks (false, true);

    for (size_t i = 0; i < sliders.size(); ++i)
    {
        auto& slider = sliders[i];
        const auto& settings = knobSettings[i];

        content.addAndMakeVisible (slider);
        // Has to come before the style calls below, which make JUCE build the value box with a
        // font chosen by this ID.
        slider.setComponentID (settings.parameterId);
        slider.setName (settings.name);
        slider.setTitle (settings.name);
        slider.setDescription (settings.tooltip);
        slider.setTooltip (settings.tooltip);
        slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setRotaryParameters (settings.rotaryStart, settings.rotaryEnd, true);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, textBoxWidth, textBoxHeight);
        slider.setMouseDragSensitivity (settings.dragPixels);
        // With Shift held, dragging switches to velocity mode; without it the travel set by
        // dragPixels applies.
        slider.setVelocityModeParameters (fineDragSensitivity, fineDragThreshold, fineDragOffset,
                                          true, juce::ModifierKeys::shiftModifier);
        slider.setWantsKeyboardFocus (true);
        slider.setScrollWheelEnabled (false);

        bindSlider (slider, settings.parameterId, i);

        // Drive and mix show percent with one decimal and accept any text that
        // starts with a number; the core knob keeps the material names.
        if (i != 1)
        {
            slider.textFromValueFunction = [] (double value) { return juce::String (value, 1) + " %"; };
            slider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue(); };
        }

        // Replacing the text functions does not refresh the text already shown.
        slider.updateText();
    }

    content.addAndMakeVisible (presetBox);
    presetBox.setComponentID ("presets");
    presetBox.setName ("Factory presets");
    presetBox.setTooltip (presetTooltip);

    // Item IDs start at 1 because JUCE reserves 0 for "nothing selected"; the item index still
    // equals the program index.
    for (int i = 0; i < processorRef.getNumPrograms(); ++i)
        presetBox.addItem (processorRef.getProgramName (i), i + 1);

    presetBox.onChange = [this]
    {
        const int index = presetBox.getSelectedItemIndex();

        // The index is -1 when no item is selected.
        if (index < 0)
            return;

        processorRef.setCurrentProgram (index);
        // Recorded at once, so that syncControls() does not take the user's own choice for a
        // change from outside. The call after it brings the knobs to the preset's values without
        // waiting for the next tick.
        lastProgram = processorRef.currentProgram.load();
        syncControls();
        repaint();
    };

    content.addAndMakeVisible (bypassButton);
    bypassButton.setComponentID ("bypass");
    bypassButton.setName ("Bypass");
    bypassButton.setTooltip (bypassTooltip);
    bypassButton.setClickingTogglesState (true);

    // The parameter object is for writing; the raw value is what syncControls() reads back on each
    // tick.
    bypassParameter = processorRef.apvts.getParameter ("bypass");
    bypassValue = processorRef.apvts.getRawParameterValue ("bypass");

    // Called after the click has toggled the switch.
    bypassButton.onClick = [this]
    {
        const bool on = bypassButton.getToggleState();
        setParameterValue (bypassParameter, on ? 1.0f : 0.0f, true);
        repaint();
    };

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    // Limits and ratio are in place before setSize(), which triggers resized() and so places the
    // controls.
    getConstrainer()->setFixedAspectRatio ((double) ((float) designWidth / (float) designHeight));
    setSize (designWidth, designHeight);

    // Gives the controls their current values before the first tick.
    syncControls();
    startTimerHz (timerRateHz);
}

KOVHULMAudioProcessorEditor::~KOVHULMAudioProcessorEditor()
{
    // Comes first, so that no tick runs syncControls() during the teardown.
    stopTimer();

    // A knob still held: its value is the last word, then the gesture closes.
    for (auto& binding : bindings)
    {
        if (binding.gestureActive)
        {
            setParameterValue (binding.parameter, (float) binding.slider->getValue(), false);
            // Closes the gesture that is still open, so the host is not left with a parameter that
            // counts as being touched.
            binding.parameter->endChangeGesture();
            binding.gestureActive = false;
        }
    }

    for (auto& binding : bindings)
    {
        // Cleared so that no callback can run on an editor that is partly destroyed.
        binding.slider->onDragStart = nullptr;
        binding.slider->onValueChange = nullptr;
        binding.slider->onDragEnd = nullptr;
    }

    bypassButton.onClick = nullptr;
    presetBox.onChange = nullptr;

    // The look-and-feel is a member and goes before the base class does, so the component must let
    // go of it here.
    setLookAndFeel (nullptr);
}

void KOVHULMAudioProcessorEditor::resized()
{
    // The content keeps its design size at every window size; the transform does the scaling, so a
    // window 800 wide shows it at 0.8.
    content.setBounds (0, 0, designWidth, designHeight);

    const float scale = (float) getWidth() / (float) designWidth;
    content.setTransform (juce::AffineTransform::scale (scale));

    for (size_t i = 0; i < sliders.size(); ++i)
        sliders[i].setBounds (knobSettings[i].bounds);

    presetBox.setBounds (presetBoxBounds);
    bypassButton.setBounds (bypassButtonBounds);
}
