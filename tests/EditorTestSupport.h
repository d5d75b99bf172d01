#pragma once

// Shared helpers for the front-panel tests: white-box access to the editor,
// a recorder of what reaches the parameters, a recorder of repaint areas, and
// mouse, keyboard and text-entry drivers that go through JUCE's own handlers.

#include <gtest/gtest.h>

#include "PluginEditor.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct KOVHULMAudioProcessorEditorTestAccess
{
    using Editor = KOVHULMAudioProcessorEditor;

    static juce::Slider& slider (Editor& e, size_t i) { return e.sliders[i]; }
    static SliderBinding& binding (Editor& e, size_t i) { return e.bindings[i]; }
    static juce::ComboBox& presetBox (Editor& e) { return e.presetBox; }
    static juce::TextButton& bypassButton (Editor& e) { return e.bypassButton; }
    static juce::Component& content (Editor& e) { return e.content; }
    static juce::TooltipWindow& tooltipWindow (Editor& e) { return e.tooltipWindow; }
    static Editor::HardwareLookAndFeel& lookAndFeel (Editor& e) { return e.hardwareLookAndFeel; }
    static const juce::Image& fascia (Editor& e) { return e.fascia; }
    static int lastProgram (Editor& e) { return e.lastProgram; }
    static bool lastBypassShown (Editor& e) { return e.lastBypassShown; }
    static float inputMeterDb (Editor& e) { return e.inputMeterDb; }
    static float outputMeterDb (Editor& e) { return e.outputMeterDb; }

    static void syncControls (Editor& e) { e.syncControls(); }
    static void tick (Editor& e) { e.timerCallback(); }
};

using EditorAccess = KOVHULMAudioProcessorEditorTestAccess;

namespace editor_test
{
inline constexpr size_t driveIndex = 0, coreIndex = 1, mixIndex = 2;

// Records the begin, value and end calls that reach a parameter's listeners,
// written as "begin 0.3000 end" with normalised values.
class GestureRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureRecorder() override { parameter.removeListener (this); }

    std::string text() const
    {
        std::string result;

        for (const auto& event : events)
            result += (result.empty() ? "" : " ") + event;

        return result;
    }

    void clear() { events.clear(); }

private:
    void parameterValueChanged (int, float newValue) override
    {
        events.push_back (juce::String (newValue, 4).toStdString());
    }

    void parameterGestureChanged (int, bool starting) override
    {
        events.push_back (starting ? "begin" : "end");
    }

    juce::AudioProcessorParameter& parameter;
    std::vector<std::string> events;
};

// Catches the areas of the editor that are invalidated: every repaint of the
// editor or of a child ends up here while the editor is visible.
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++wholeRepaints; return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
    void releaseResources() override {}

    int count (juce::Rectangle<int> area) const
    {
        return (int) std::count (areas.begin(), areas.end(), area);
    }

    void clear() { areas.clear(); wholeRepaints = 0; }

    std::vector<juce::Rectangle<int>> areas;
    int wholeRepaints = 0;
};

// A processor with its editor, as the standalone host holds them.
struct EditorFixture
{
    EditorFixture() : editor (std::make_unique<KOVHULMAudioProcessorEditor> (processor)) {}

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.apvts.getParameter (id); }

    // A change made elsewhere (a host, a program, restored state).
    void setPlain (const char* id, float plainValue)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    juce::Slider& slider (size_t i) { return EditorAccess::slider (*editor, i); }
    void sync() { EditorAccess::syncControls (*editor); }
    void tick() { EditorAccess::tick (*editor); }

    KOVHULMAudioProcessor processor;
    std::unique_ptr<KOVHULMAudioProcessorEditor> editor;
};

//==============================================================================
// Mouse, keyboard and text entry, delivered to JUCE's slider as the component
// peer would deliver them: press and drag positions in the slider's own
// coordinates, the click count, and the modifier keys.
class MouseDriver
{
public:
    explicit MouseDriver (juce::Component& c) : component (c) {}

    juce::Point<float> centre() const { return component.getLocalBounds().toFloat().getCentre(); }

    void press (juce::ModifierKeys keys = {}, int clicks = 1)
    {
        downPosition = lastPosition = centre();
        modifiers = keys.withFlags (juce::ModifierKeys::leftButtonModifier);
        numClicks = clicks;
        dragged = false;
        component.mouseDown (event (lastPosition));
    }

    void dragBy (float dx, float dy)
    {
        lastPosition += juce::Point<float> (dx, dy);
        dragged = true;
        component.mouseDrag (event (lastPosition));
    }

    void release()
    {
        modifiers = modifiers.withoutMouseButtons();
        const auto e = event (lastPosition);
        component.mouseUp (e);

        if (numClicks > 1)
            component.mouseDoubleClick (e);
    }

    void click (juce::ModifierKeys keys = {})
    {
        press (keys);
        release();
    }

    // The event sequence of a double-click: down, up, down (second click), up,
    // then the double-click callback.
    void doubleClick()
    {
        press ({}, 1);
        release();
        press ({}, 2);
        release();
    }

private:
    juce::MouseEvent event (juce::Point<float> position) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY,
                                 &component, &component, now, downPosition, now, numClicks, dragged);
    }

    juce::Component& component;
    juce::Point<float> downPosition, lastPosition;
    juce::ModifierKeys modifiers;
    int numClicks = 1;
    bool dragged = false;
};

// The knob's value box.
inline juce::Label& valueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;

    throw std::runtime_error ("slider has no value box");
}

// Commits a typed text in the knob's value box: the label takes the text and
// notifies its owner, as it does when the user ends an edit with Return or by
// clicking elsewhere. (Opening the label's in-place editor would grab the
// keyboard focus, which needs a window on screen.)
inline void typeIntoValueBox (juce::Slider& slider, const juce::String& text)
{
    valueBox (slider).setText (text, juce::sendNotificationSync);
}
} // namespace editor_test
