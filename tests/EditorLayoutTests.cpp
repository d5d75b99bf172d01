// The panel's layout in its scaled design space, the window's size limits and
// the controls' configuration.

#include "EditorTestSupport.h"

using namespace editor_test;

namespace
{
// scale is written out, not computed, as either side over the 1000 x 580 design: 800 / 1000 and
// 464 / 580 are both 0.8.
struct LayoutCase
{
    int width, height;
    float scale;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of LayoutCase.
void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class EditorLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (EditorLayout, DesignSpaceFillsTheEditorAndControlsScaleWithIt)
{
    const auto& c = GetParam();
    EditorFixture f;
    f.editor->setSize (c.width, c.height);

    auto& content = EditorAccess::content (*f.editor);
    // The content keeps its design bounds at each window size, since getBounds leaves out a
    // component's own transform; the next check includes the transform and so sees the window's
    // size.
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 1000, 580));
    EXPECT_EQ (f.editor->getLocalArea (&content, content.getLocalBounds().toFloat()),
               juce::Rectangle<float> (0.0f, 0.0f, (float) c.width, (float) c.height));

    struct Placement
    {
        juce::Component* control;
        juce::Rectangle<float> design;
    };

    const Placement placements[] = {
        { &f.slider (driveIndex), { 363, 176, 254, 304 } },
        { &f.slider (coreIndex), { 117, 225, 156, 212 } },
        { &f.slider (mixIndex), { 707, 225, 156, 212 } },
        { &EditorAccess::presetBox (*f.editor), { 124, 496, 251, 29 } },
        { &EditorAccess::bypassButton (*f.editor), { 790, 496, 139, 29 } },
    };

    for (const auto& p : placements)
    {
        // Bounds are relative to the content, so they stay in design units at each window size. As
        // a direct child, the control is scaled once, with its parent.
        EXPECT_EQ (p.control->getBounds().toFloat(), p.design) << p.control->getComponentID();
        EXPECT_EQ (p.control->getParentComponent(), &content);

        const auto inEditor = f.editor->getLocalArea (p.control, p.control->getLocalBounds().toFloat());
        // Scaling moves the origin as well as the size: at 1.5 the mix knob goes from (707, 225,
        // 156, 212) to (1060.5, 337.5, 234, 318). Float rounding in the conversion is why the
        // checks allow 0.001.
        const auto expected = p.design * c.scale;
        EXPECT_NEAR (inEditor.getX(), expected.getX(), 1.0e-3f) << p.control->getComponentID();
        EXPECT_NEAR (inEditor.getY(), expected.getY(), 1.0e-3f) << p.control->getComponentID();
        EXPECT_NEAR (inEditor.getWidth(), expected.getWidth(), 1.0e-3f) << p.control->getComponentID();
        EXPECT_NEAR (inEditor.getHeight(), expected.getHeight(), 1.0e-3f) << p.control->getComponentID();
    }
}

// The width alone names a case, as in width800, so a new case needs a width of its own: GoogleTest
// wants unique names.
INSTANTIATE_TEST_SUITE_P (Sizes, EditorLayout,
                          ::testing::Values (LayoutCase { 800, 464, 0.8f }, LayoutCase { 1000, 580, 1.0f },
                                             LayoutCase { 1500, 870, 1.5f }),
                          [] (const auto& testParam) { return "width" + std::to_string (testParam.param.width); });

// Literals instead of products with a scale keep these areas independent of the arithmetic in the
// test above: 363 * 0.8 = 290.4 for the left edge.
TEST (EditorLayout, DriveKnobWindowAreaAtTheSizeLimits)
{
    struct Expected
    {
        int width, height;
        juce::Rectangle<float> area;
    };

    const Expected cases[] = {
        { 800, 464, { 290.4f, 140.8f, 203.2f, 243.2f } },
        { 1500, 870, { 544.5f, 264.0f, 381.0f, 456.0f } },
    };

    for (const auto& c : cases)
    {
        EditorFixture f;
        f.editor->setSize (c.width, c.height);
        auto& drive = f.slider (driveIndex);
        const auto area = f.editor->getLocalArea (&drive, drive.getLocalBounds().toFloat());

        EXPECT_NEAR (area.getX(), c.area.getX(), 1.0e-3f);
        EXPECT_NEAR (area.getY(), c.area.getY(), 1.0e-3f);
        EXPECT_NEAR (area.getWidth(), c.area.getWidth(), 1.0e-3f);
        EXPECT_NEAR (area.getHeight(), c.area.getHeight(), 1.0e-3f);
    }
}

struct ResizeCase
{
    juce::Rectangle<int> requested, allowed;
};

TEST (EditorWindow, OpensAtDesignSizeAndKeepsItsAspectWithinTheLimits)
{
    EditorFixture f;
    EXPECT_EQ (f.editor->getWidth(), 1000);
    EXPECT_EQ (f.editor->getHeight(), 580);
    EXPECT_TRUE (f.editor->isResizable());
    EXPECT_TRUE (f.editor->isOpaque());

    auto* constrainer = f.editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // This is 1000 / 580 rounded to float and widened to double. The comparison is exact, so a
    // ratio computed in double, 1.72413793..., would fail.
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 1.7241379022598267);
    // Both limits have the design's aspect: 800 / 464 equals 1500 / 870.
    EXPECT_EQ (constrainer->getMinimumWidth(), 800);
    EXPECT_EQ (constrainer->getMinimumHeight(), 464);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1500);
    EXPECT_EQ (constrainer->getMaximumHeight(), 870);

    // A window dragged by its bottom right corner.
    const ResizeCase cases[] = {
        { { 0, 0, 1600, 1000 }, { 0, 0, 1500, 870 } },
        { { 0, 0, 700, 400 }, { 0, 0, 800, 464 } },
        { { 0, 0, 1200, 696 }, { 0, 0, 1200, 696 } },
    };

    for (const auto& c : cases)
    {
        auto bounds = c.requested;
        // checkBounds edits the rectangle in place, hence the copy. The flags are top, left,
        // bottom and right; the last two are set for a corner drag. The 4000 x 4000 area exceeds
        // the largest window, so the size limits and the aspect alone decide the result.
        constrainer->checkBounds (bounds, f.editor->getBounds(), { 0, 0, 4000, 4000 }, false, false, true, true);
        EXPECT_EQ (bounds, c.allowed) << c.requested.toString();
    }
}

//==============================================================================
struct KnobConfig
{
    const char* id;
    const char* name;
    float rotaryStart, rotaryEnd;
    int dragPixels;
    const char* tooltipStart;
};

TEST (EditorControls, KnobsAreConfiguredAsTheFrontPanelNeeds)
{
    // The row order is the slider index order, because the loop pairs row i with slider i. Angles
    // are radians clockwise from the top: drive and mix sweep from 1.25 pi to 2.75 pi, or 270
    // degrees, and core from 5/3 pi to 7/3 pi, or 120 degrees.
    const KnobConfig knobs[] = {
        { "drive", "HULM", 3.9269910f, 8.6393805f, 300, "Excites the transformer core." },
        { "core", "CORE", 5.2359881f, 7.3303833f, 140, "Select the core profile: Nickel, Alloy or Steel." },
        { "mix", "MIX", 3.9269910f, 8.6393805f, 190, "Dry/wet blend." },
    };

    EditorFixture f;

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& k = knobs[i];
        auto& s = f.slider (i);

        EXPECT_EQ (s.getComponentID(), k.id);
        EXPECT_EQ (s.getName(), k.name);
        EXPECT_EQ (s.getTitle(), k.name);
        EXPECT_TRUE (s.getTooltip().startsWith (k.tooltipStart)) << k.id;
        EXPECT_EQ (s.getDescription(), s.getTooltip());
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);

        const auto rotary = s.getRotaryParameters();
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, k.rotaryStart) << k.id;
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, k.rotaryEnd) << k.id;
        EXPECT_TRUE (rotary.stopAtEnd);

        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (s.isTextBoxEditable());
        EXPECT_EQ (s.getMouseDragSensitivity(), k.dragPixels);
        // Velocity mode is off at first, but a modifier key can swap it in during a drag, so its
        // three settings below still matter.
        EXPECT_FALSE (s.getVelocityBasedMode());
        EXPECT_TRUE (s.getVelocityModeIsSwappable());
        EXPECT_DOUBLE_EQ (s.getVelocitySensitivity(), 0.25);
        EXPECT_EQ (s.getVelocityThreshold(), 1);
        EXPECT_DOUBLE_EQ (s.getVelocityOffset(), 0.0);
        EXPECT_TRUE (s.getWantsKeyboardFocus());
        EXPECT_FALSE (s.isScrollWheelEnabled());
    }

    EXPECT_TRUE (f.slider (driveIndex).getTooltip().endsWith ("Shift-drag for fine adjustment. Double-click resets."));
}

TEST (EditorControls, ProgramMenuListsTheFactoryProgramsInOrder)
{
    EditorFixture f;
    auto& menu = EditorAccess::presetBox (*f.editor);

    EXPECT_EQ (menu.getComponentID(), "presets");
    EXPECT_EQ (menu.getName(), "Factory presets");
    EXPECT_TRUE (menu.getTooltip().startsWith ("Starting points for subtle density"));
    // A count mismatch stops the test here, before the loop uses menu indices as program numbers.
    ASSERT_EQ (menu.getNumItems(), f.processor.getNumPrograms());
    ASSERT_EQ (menu.getNumItems(), 8);

    for (int i = 0; i < menu.getNumItems(); ++i)
    {
        // ComboBox keeps ID 0 for no selection, so IDs run from 1: program 7 is item ID 8.
        EXPECT_EQ (menu.getItemId (i), i + 1);
        EXPECT_EQ (menu.getItemText (i), f.processor.getProgramName (i));
    }

    EXPECT_EQ (menu.getItemText (7), "08 - Steel / Foundry");
}

TEST (EditorControls, BypassSwitchAndTooltips)
{
    EditorFixture f;
    auto& button = EditorAccess::bypassButton (*f.editor);

    EXPECT_EQ (button.getComponentID(), "bypass");
    EXPECT_EQ (button.getName(), "Bypass");
    EXPECT_EQ (button.getButtonText(), "BYPASS");
    EXPECT_TRUE (button.getClickingTogglesState());
    EXPECT_EQ (button.getTooltip(),
               "Latency-compensated bypass with a short crossfade. Amber means bypass is active.");

    auto& tooltips = EditorAccess::tooltipWindow (*f.editor);
    EXPECT_EQ (tooltips.getParentComponent(), f.editor.get());
    // Compared by address: both components must resolve to the editor's own instance, not to the
    // default one. getLookAndFeel searches the parents when a component has none set.
    EXPECT_EQ (&tooltips.getLookAndFeel(), &EditorAccess::lookAndFeel (*f.editor));
    EXPECT_EQ (&button.getLookAndFeel(), &EditorAccess::lookAndFeel (*f.editor));
}
} // namespace
