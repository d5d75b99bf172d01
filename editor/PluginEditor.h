#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"

#include <array>
#include <atomic>

// One rotary knob bound to one parameter of the processor's parameter state.
// The editor holds three: 0 drive, 1 core, 2 mix.
struct SliderBinding
{
    juce::Slider* slider = nullptr;                  // the bound knob (owned by the editor)
    juce::RangedAudioParameter* parameter = nullptr; // owned by the parameter state
    std::atomic<float>* rawValue = nullptr;          // the parameter's plain value
    bool gestureActive = false;                      // a change gesture begun here is open
    double lastValue = 0.0;                          // knob value when knob and parameter were last in step
};

// Sends one plain value to a parameter unless the parameter already holds it
// (approximately, in its normalised form). With asGesture the value is wrapped
// in a change gesture of its own; without it, it belongs to one already open.
void setParameterValue (juce::RangedAudioParameter* parameter, float plainValue, bool asGesture);

// The hardware front panel: the fascia, the HULM, CORE and MIX knobs, the
// program menu, the BYPASS switch and the IN/OUT meters, laid out in a fixed
// 1000 x 580 design space that is scaled uniformly with the window.
class KOVHULMAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    private juce::Timer
{
public:
    explicit KOVHULMAudioProcessorEditor (KOVHULMAudioProcessor& p);
    ~KOVHULMAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The look-and-feel of the panel's controls, popup list and tooltips.
    struct HardwareLookAndFeel : public juce::LookAndFeel_V4
    {
        HardwareLookAndFeel();
        ~HardwareLookAndFeel() override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;

        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
        juce::Label* createSliderTextBox (juce::Slider&) override;
        juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

        juce::Image knobImage;
        juce::Image selectorImage;
    };

    // The front-panel palette.
    static inline const juce::Colour amber      { 0xffd7a775 }; // accents, highlights, lit LED
    static inline const juce::Colour ink        { 0xffdce0d6 }; // main text and control texts
    static inline const juce::Colour mutedInk   { 0xff9fa9a3 }; // secondary text, ticks, idle outlines
    static inline const juce::Colour panel      { 0xff101918 }; // background and control fills
    static inline const juce::Colour meterGreen { 0xff98bfaa }; // lit meter segments below the top three

    // Fixed colours of the popup list and the tooltips.
    static inline const juce::Colour popupBackground          { 0xff202a28 };
    static inline const juce::Colour popupHighlightBackground { 0xff475048 };

    // The design space that every coordinate of the panel refers to.
    static constexpr int designWidth = 1000;
    static constexpr int designHeight = 580;

private:
    void timerCallback() override;

    void bindSlider (juce::Slider& slider, const char* parameterId, size_t index);
    void syncControls();
    void drawMeter (juce::Graphics& g, float y, const juce::String& label, float levelDb) const;

    static constexpr int tooltipDelayMs = 650;

    HardwareLookAndFeel hardwareLookAndFeel;
    KOVHULMAudioProcessor& processorRef;
    juce::Image fascia;
    juce::Component content;
    std::array<juce::Slider, 3> sliders;
    std::array<SliderBinding, 3> bindings;
    juce::ComboBox presetBox { juce::String() };
    juce::TextButton bypassButton { "BYPASS" };
    juce::RangedAudioParameter* bypassParameter = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };
    int lastProgram = -1;
    bool lastBypassShown = false;
    float inputMeterDb = -100.0f;
    float outputMeterDb = -100.0f;

    friend struct KOVHULMAudioProcessorEditorTestAccess; // white-box tests only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KOVHULMAudioProcessorEditor)
};
