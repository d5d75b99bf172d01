#include "PluginEditor.h"

#include "ApproximatelyEqual.h"

#include <cmath>

namespace
{
// Areas that change between full repaints, in design units.
const juce::Rectangle<float> coreLabelsArea { 78.0f, 208.0f, 232.0f, 72.0f };
const juce::Rectangle<float> metersArea { 420.0f, 488.0f, 304.0f, 46.0f };
const juce::Rectangle<float> statusArea { 534.0f, 79.0f, 404.0f, 20.0f };

// Meter display range and fall-off.
constexpr float meterFloorDb = -100.0f;
constexpr float meterCeilingDb = 48.0f;
constexpr float meterFallPerTickDb = 1.4f; // 42 dB per second at 30 Hz

// The window pixels covering a design-unit area at the given scale.
juce::Rectangle<int> windowArea (juce::Rectangle<float> designArea, float scale)
{
    return designArea.transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
}

// A rise shows at once, a fall is limited per tick; bad levels show as the floor.
float meterBallistics (float levelDb, float shownDb)
{
    const float target = (! std::isfinite (levelDb) || levelDb < meterFloorDb)
                             ? meterFloorDb
                             : std::min (meterCeilingDb, levelDb);

    if (target > shownDb)
        return target;

    return std::max (shownDb - meterFallPerTickDb, target);
}
} // namespace

void KOVHULMAudioProcessorEditor::syncControls()
{
    for (auto& binding : bindings)
    {
        // A knob being dragged belongs to the user until the gesture ends.
        if (binding.gestureActive)
            continue;

        auto& slider = *binding.slider;

        // An edit the parameter has not received yet goes out first.
        if (! kov::approximatelyEqual (slider.getValue(), binding.lastValue))
            setParameterValue (binding.parameter, (float) slider.getValue(), true);

        const float raw = binding.rawValue->load();

        if (std::isfinite (raw))
        {
            if (slider.getComponentID() == "core" && raw != (float) slider.getValue())
                repaint (windowArea (coreLabelsArea, (float) getWidth() / (float) designWidth));

            slider.setValue ((double) raw, juce::dontSendNotification);
        }

        binding.lastValue = slider.getValue();
    }

    bypassButton.setToggleState (bypassValue->load() >= 0.5f, juce::dontSendNotification);

    const int program = processorRef.currentProgram.load();

    if (program != lastProgram)
    {
        presetBox.setSelectedItemIndex (program, juce::dontSendNotification);
        lastProgram = program;
    }
}

void KOVHULMAudioProcessorEditor::timerCallback()
{
    syncControls();

    inputMeterDb = meterBallistics (processorRef.inputLevelDb.load (std::memory_order_relaxed), inputMeterDb);
    outputMeterDb = meterBallistics (processorRef.outputLevelDb.load (std::memory_order_relaxed), outputMeterDb);

    const float scale = (float) getWidth() / (float) designWidth;
    repaint (windowArea (metersArea, scale));

    const bool status = bypassButton.getToggleState() || processorRef.bypassedIndicator.load();

    if (status != lastBypassShown)
    {
        lastBypassShown = status;
        repaint (windowArea (statusArea, scale));
    }
}
