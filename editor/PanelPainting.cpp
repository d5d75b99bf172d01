/*
 * Paints everything on the panel that is not a control: the fascia image, texts, knob scales and
 * the two meters. All coordinates are design units; paint() scales its context by the window
 * width, just as resized() scales the controls, so scales and knobs stay aligned. Nothing is
 * changed here: the meter levels, bypass state and core value are read as they stand. The timer in
 * ControlSync.cpp repaints just fixed areas, so what changes between full repaints has to stay
 * inside those areas.
 */
#include "PluginEditor.h"

#include "HardwareFont.h"

#include <cmath>

namespace
{
using Editor = KOVHULMAudioProcessorEditor;

constexpr float pi = juce::MathConstants<float>::pi;

// The knobs' rotary ranges, which the scales and the arc follow.
constexpr float sweepStart = pi * 1.25f;
// From 225 degrees (lower left) clockwise through the top to 495, which is 135 (lower right). The
// same angles stand in knobSettings in PluginEditor.cpp; change both together or the ticks no
// longer match the pointer.
constexpr float sweepEnd = pi * 2.75f;
// 60 degrees to either side of twelve o'clock, equal to the core knob's 5/3 pi to 7/3 pi less one
// full turn.
constexpr float coreHalfSweep = pi / 3.0f;

struct ScaleSettings
{
    float centreX, centreY, radius;
    // At least 2, because the tick spacing divides by count - 1.
    int count;
    float startAngle, endAngle;
};

// The centres are those of the dials in knobSettings: the core slider starts at 117, 225 and is
// 156 wide, so its centre is 117 + 78 = 195, 225 + 78 = 303. Moving a knob means moving its scale
// too.
constexpr ScaleSettings coreScale { 195.0f, 303.0f, 73.0f, 3, -coreHalfSweep, coreHalfSweep };
constexpr ScaleSettings driveScale { 490.0f, 303.0f, 128.0f, 21, sweepStart, sweepEnd };
constexpr ScaleSettings mixScale { 785.0f, 303.0f, 80.0f, 11, sweepStart, sweepEnd };

// Just outside the drive scale, whose long ticks end at 128 + 8 = 136.
constexpr float driveArcRadius = 139.0f;
constexpr float driveArcStartFraction = 0.8f; // the last fifth of the drive travel
constexpr float driveArcThickness = 1.2f;

// Meter rows: 35 segments over -60 ... 0 dB, the top three amber.
constexpr float meterRangeDb = 60.0f;
constexpr int meterSegments = 35;
// Each segment covers 60 / 35, about 1.7 dB, so amber starts near -5.1 dB.
constexpr int firstAmberSegment = 32;
// The last segment starts at 468 + 34 * 5.5 = 655 and ends at 658, clear of the readout at 671.
constexpr float segmentLeft = 468.0f, segmentPitch = 5.5f, segmentWidth = 3.0f, segmentHeight = 5.0f;
// Above the -100 dB floor of meterBallistics, so a meter resting at its floor reads "--".
constexpr float meterReadoutFloorDb = -90.0f;
constexpr float inputMeterY = 499.0f, outputMeterY = 517.0f;

// "ALLOY" stands straight above the core knob, where the middle core tick
// (radius 73 to 81 above the centre at y 303, so y 222 to 230) points at it:
// its box ends above the tick so the tick does not run through the letters.
const juce::Rectangle<int> alloyLabelArea { 155, 208, 80, 16 };

const juce::String bypassedText ("BYPASSED");
const juce::String characterText ("MAGNETIC CHARACTER / AUTO LEVEL");

void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, float height,
                juce::Colour colour, juce::Justification justification, bool bold = false)
{
    g.setColour (colour);
    g.setFont (hardwareFont (height, bold));
    g.drawFittedText (text, area, justification, 1);
}

// Angles run clockwise from twelve o'clock, as for the sliders: angle 0 gives the point straight
// above the centre.
juce::Point<float> pointAt (float centreX, float centreY, float radius, float angle)
{
    return { centreX + radius * std::sin (angle), centreY - radius * std::cos (angle) };
}

void drawScaleTicks (juce::Graphics& g, float centreX, float centreY, float radius,
                     int count, float startAngle, float endAngle)
{
    for (int i = 0; i < count; ++i)
    {
        // The first tick falls on startAngle and the last on endAngle: the 21 drive ticks are 270
        // / 20 = 13.5 degrees apart.
        const float angle = ((float) i * (endAngle - startAngle)) / (float) (count - 1) + startAngle;
        // Short scales have long ticks throughout; otherwise it is each fifth one, so 11 ticks
        // give long ones at 0, 5 and 10.
        const bool major = count <= 5 || i % 5 == 0;

        g.setColour (Editor::mutedInk.withAlpha (major ? 0.9f : 0.5f));
        g.drawLine (juce::Line<float> (pointAt (centreX, centreY, radius, angle),
                                       pointAt (centreX, centreY, radius + (major ? 8.0f : 4.0f), angle)),
                    major ? 1.3f : 1.0f);
    }
}

void drawScaleTicks (juce::Graphics& g, const ScaleSettings& s)
{
    drawScaleTicks (g, s.centreX, s.centreY, s.radius, s.count, s.startAngle, s.endAngle);
}
} // namespace

void KOVHULMAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The editor is declared opaque, so paint() must cover its whole area. The fill goes down
    // before scaling and also covers a sliver the fascia may miss when the window height is
    // rounded.
    g.fillAll (panel);

    // Width alone sets the scale; the fixed aspect ratio makes the height follow.
    const float scale = (float) getWidth() / (float) designWidth;
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    g.drawImage (fascia, juce::Rectangle<float> (0.0f, 0.0f, (float) designWidth, (float) designHeight),
                 juce::RectanglePlacement::stretchToFit, false);

    const auto left = juce::Justification::centredLeft;
    const auto centred = juce::Justification::centred;
    const auto right = juce::Justification::centredRight;

    // Header.
    drawLabel (g, "KOV", { 53, 44, 91, 45 }, 42.0f, ink, left, true);
    g.setColour (mutedInk.withAlpha (0.6f));
    g.fillRect (162, 52, 1, 32);
    drawLabel (g, "HULM", { 183, 43, 157, 47 }, 43.0f, ink, left);
    drawLabel (g, "TRANSFORMER SATURATION", { 534, 50, 402, 26 }, 19.0f, ink, right);

    // timerCallback() combines the same two flags to decide when to repaint this text; keep both
    // conditions alike.
    const bool bypassed = bypassButton.getToggleState() || processorRef.bypassedIndicator.load();
    drawLabel (g, bypassed ? bypassedText : characterText, { 534, 80, 401, 17 }, 10.5f,
               bypassed ? amber : mutedInk, right);

    // Core knob: title, the three materials (the selected one lit), scale, caption.
    drawLabel (g, "CORE", { 125, 167, 140, 26 }, 18.0f, ink, centred);

    // Slider 1 is the core knob. Its value is rounded and clamped to an index from 0 to 2, the
    // numbers given to materialColour below.
    const int highlighted = juce::jlimit (0, 2, juce::roundToInt (sliders[1].getValue()));
    const auto materialColour = [highlighted] (int index) { return index == highlighted ? amber : mutedInk; };
    drawLabel (g, "NICKEL", { 81, 237, 82, 20 }, 10.5f, materialColour (0), centred);
    drawLabel (g, "ALLOY", alloyLabelArea, 10.5f, materialColour (1), centred);
    drawLabel (g, "STEEL", { 231, 237, 76, 20 }, 10.5f, materialColour (2), centred);

    drawScaleTicks (g, coreScale);
    drawLabel (g, "MAGNETIC MATERIAL", { 88, 425, 214, 17 }, 10.0f, mutedInk, centred);

    // Drive knob: title, scale, the arc over its last fifth, scale ends.
    drawLabel (g, "HULM", { 380, 132, 220, 34 }, 24.0f, amber, centred);
    drawScaleTicks (g, driveScale);

    juce::Path arc;
    // Runs from 1.25 pi + 0.8 * 1.5 pi = 2.45 pi to 2.75 pi, the last 54 degrees.
    arc.addCentredArc (driveScale.centreX, driveScale.centreY, driveArcRadius, driveArcRadius, 0.0f,
                       sweepStart + driveArcStartFraction * (sweepEnd - sweepStart), sweepEnd, true);
    g.setColour (amber.withAlpha (0.6f));
    g.strokePath (arc, juce::PathStrokeType (driveArcThickness));

    drawLabel (g, "0", { 376, 399, 27, 20 }, 11.0f, mutedInk, centred);
    drawLabel (g, "100", { 578, 399, 35, 20 }, 11.0f, amber, centred);

    // Mix knob.
    drawLabel (g, "MIX", { 715, 167, 140, 26 }, 18.0f, ink, centred);
    drawScaleTicks (g, mixScale);
    drawLabel (g, "DRY / WET", { 678, 425, 214, 17 }, 10.0f, mutedInk, centred);

    // Lower strip and footer.
    drawLabel (g, "PRESET", { 67, 501, 51, 20 }, 10.5f, mutedInk, left);
    drawMeter (g, inputMeterY, "IN", inputMeterDb);
    drawMeter (g, outputMeterY, "OUT", outputMeterDb);
    drawLabel (g, "dBFS", { 724, 502, 32, 15 }, 9.5f, mutedInk, centred);

    drawLabel (g, "KOV AUDIO ENGINEERING", { 52, 549, 280, 15 }, 9.5f, mutedInk.withAlpha (0.65f), left);
    drawLabel (g, "HULM / 01", { 844, 549, 102, 15 }, 9.5f, mutedInk.withAlpha (0.65f), right);
}

void KOVHULMAudioProcessorEditor::drawMeter (juce::Graphics& g, float y, const juce::String& label,
                                             float levelDb) const
{
    // The text box is 16 high and starts 5 above the 5-unit segments, which centres the text on
    // the row.
    const int top = (int) y - 5;

    drawLabel (g, label, { 429, top, 28, 16 }, 10.0f, mutedInk, juce::Justification::centredLeft);

    // Maps -60 to 0 dB onto 0 to 1 and clamps: -30 dB gives 0.5, so lit is 17.5.
    float fraction = (levelDb + meterRangeDb) / meterRangeDb;
    fraction = fraction < 0.0f ? 0.0f : std::min (1.0f, fraction);
    const float lit = fraction * (float) meterSegments;

    for (int i = 0; i < meterSegments; ++i)
    {
        // A segment that is reached only in part counts as lit: 17.5 lights segments 0 to 17, and
        // -60 dB lights none.
        if (lit > (float) i)
            g.setColour (i < firstAmberSegment ? meterGreen : amber);
        else
            g.setColour (mutedInk.withAlpha (0.14f));

        g.fillRect (juce::Rectangle<float> (segmentLeft + segmentPitch * (float) i, y, segmentWidth, segmentHeight));
    }

    // The readout is not clamped to the bar's range: above 0 dB the bar stays full while the
    // number goes on rising, in amber.
    const auto readout = levelDb > meterReadoutFloorDb ? juce::String (levelDb, 1, false) : juce::String ("--");
    drawLabel (g, readout, { 671, top, 44, 16 }, 10.5f, levelDb > 0.0f ? amber : ink,
               juce::Justification::centredRight);
}
