#include "PluginEditor.h"

#include "ApproximatelyEqual.h"

void setParameterValue (juce::RangedAudioParameter* parameter, float plainValue, bool asGesture)
{
    // convertTo0to1 snaps the value into the parameter's range first, so a
    // value outside the range arrives as 0 or 1.
    const float normalised = parameter->convertTo0to1 (plainValue);

    if (kov::approximatelyEqual (normalised, parameter->getValue()))
        return;

    if (asGesture)
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
    else
    {
        parameter->setValueNotifyingHost (normalised);
    }
}

void KOVHULMAudioProcessorEditor::bindSlider (juce::Slider& slider, const char* parameterId, size_t index)
{
    auto& binding = bindings[index];

    slider.setComponentID (parameterId);

    binding.slider = &slider;
    binding.parameter = processorRef.apvts.getParameter (parameterId);
    binding.rawValue = processorRef.apvts.getRawParameterValue (parameterId);

    // The knob maps between value and proportion exactly as its parameter does:
    // each function works in single precision on its own copy of the
    // parameter's range (including a choice parameter's own conversions), and
    // ignores the double start and end that the slider passes in.
    const auto parameterRange = binding.parameter->getNormalisableRange();

    juce::NormalisableRange<double> knobRange (
        (double) parameterRange.start,
        (double) parameterRange.end,
        [range = parameterRange] (double, double, double proportion)
        {
            return (double) range.convertFrom0to1 ((float) proportion);
        },
        [range = parameterRange] (double, double, double value)
        {
            return (double) range.convertTo0to1 ((float) value);
        },
        [range = parameterRange] (double, double, double value)
        {
            return (double) range.snapToLegalValue ((float) value);
        });
    knobRange.interval = (double) parameterRange.interval;
    slider.setNormalisableRange (knobRange);

    auto* parameter = binding.parameter;

    slider.textFromValueFunction = [parameter] (double value)
    {
        return parameter->getText (parameter->convertTo0to1 ((float) value), 0);
    };

    slider.valueFromTextFunction = [parameter] (const juce::String& text)
    {
        return (double) parameter->convertFrom0to1 (parameter->getValueForText (text));
    };

    const double defaultValue = (double) parameter->convertFrom0to1 (parameter->getDefaultValue());
    slider.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::altModifier);

    // One load, no notification: nothing reaches the parameter while binding.
    slider.setValue ((double) binding.rawValue->load(), juce::dontSendNotification);
    binding.lastValue = slider.getValue();

    slider.onDragStart = [this, index]
    {
        auto& b = bindings[index];

        if (! b.gestureActive)
        {
            b.parameter->beginChangeGesture();
            b.gestureActive = true;
        }
    };

    slider.onValueChange = [this, index]
    {
        auto& b = bindings[index];

        // Inside a drag the value belongs to the open gesture; otherwise
        // (arrow keys) it is sent as a complete gesture of its own.
        const bool gestureOpen = b.gestureActive;
        setParameterValue (b.parameter, (float) b.slider->getValue(), ! gestureOpen);
        b.lastValue = b.slider->getValue();
        repaint();
    };

    slider.onDragEnd = [this, index]
    {
        auto& b = bindings[index];

        if (! b.gestureActive)
            return;

        // The parameter must hold the knob's final value when the gesture ends.
        const float normalised = b.parameter->convertTo0to1 ((float) b.slider->getValue());

        if (! kov::approximatelyEqual (normalised, b.parameter->getValue()))
            b.parameter->setValueNotifyingHost (normalised);

        b.lastValue = b.slider->getValue();
        b.parameter->endChangeGesture();
        b.gestureActive = false;
    };
}
