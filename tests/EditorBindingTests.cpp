// The knobs' link to their parameters: what a host sees for every kind of
// gesture, the knob texts and parsing, and the comparison rule that decides
// whether a value is sent.

#include "EditorTestSupport.h"

#include "ApproximatelyEqual.h"

#include <cfloat>
#include <functional>
#include <limits>

using namespace editor_test;

namespace
{
//==============================================================================
template <typename T>
struct ApproxCase
{
    // The type is a template parameter so that float and double values reach the comparison
    // without conversion.
    T a, b;
    bool equal;
};

// The rows fit this rule: two finite values are equal if they differ by no more than the larger of
// the smallest normal number and epsilon times the greater magnitude. Near 0 the first part
// decides, so FLT_MIN passes and twice that fails; near 1 the second does, so one epsilon passes
// and two fail.
TEST (ApproximatelyEqual, FollowsTheFiniteAbsoluteAndRelativeRule)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float eps = std::numeric_limits<float>::epsilon();

    const ApproxCase<float> floatCases[] = {
        { 1.0f, 1.0f, true },
        { 0.0f, -0.0f, true },
        { 0.0f, FLT_MIN, true },          // absolute part (JUCE 7's own rule says no)
        { 0.0f, 1.0e-40f, true },         // a denormal difference
        { 0.0f, 2.0f * FLT_MIN, false },
        { -1.0f, -1.0f - eps, true },     // relative part uses magnitudes (JUCE 7's signed max says no)
        { 1.0f, 1.0f + eps, true },
        { 1.0f, 1.0f + 2.0f * eps, false },
        { 0.25f, 0.2501f, false },
        { inf, inf, true },               // not finite: exact equality only
        { -inf, inf, false },
        { inf, FLT_MAX, false },
        { nan, nan, false },
        { nan, 1.0f, false },
    };

    for (const auto& c : floatCases)
    {
        EXPECT_EQ (kov::approximatelyEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
        // The swapped call checks that the result does not depend on the order of the arguments.
        EXPECT_EQ (kov::approximatelyEqual (c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }

    // The tolerance has to follow the type: one step of double at 25 is equal, while 0.000001 is
    // already a change.
    const ApproxCase<double> doubleCases[] = {
        { 25.0, 25.0, true },
        { 0.0, DBL_MIN, true },
        { 25.0, std::nextafter (25.0, 26.0), true },
        { 25.0, 25.000001, false },
        { 1.0, 1.0 + (double) eps, false }, // a float-sized step is a real change for doubles
    };

    for (const auto& c : doubleCases)
        EXPECT_EQ (kov::approximatelyEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

//==============================================================================
// A continuous parameter (no step) on a processor of its own, for values that
// differ from the current one by less than the comparison's tolerance.
struct ContinuousParameterHost : juce::AudioProcessor
{
    // addParameter hands the parameter to the processor, which deletes it; the member is only a
    // way to reach it. The range of 0 to 1 without an interval makes plain and normalised values
    // the same and rounds nothing, so tiny differences survive until they are compared.
    ContinuousParameterHost()
    {
        addParameter (parameter = new juce::AudioParameterFloat (juce::ParameterID { "x", 1 }, "X",
                                                                  juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    }

    // These overrides exist because the base class declares them pure virtual; the test uses
    // nothing but the parameter.
    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioParameterFloat* parameter = nullptr;
};

struct SendCase
{
    const char* name;
    float current;   // the parameter's normalised value before
    float plain;     // the value sent
    // True asks for a begin and an end around the value; false is for a caller that already has a
    // gesture open.
    bool asGesture;
    // The recorder's text in order of arrival: begin, normalised values with four decimals, end.
    // An empty text means the host saw nothing at all.
    const char* expected;
};

TEST (SetParameterValue, SendsOnlyRealChangesWithOrWithoutItsOwnGesture)
{
    // At 0.5 the relative tolerance is about 6.0e-8, which is just the distance to the next float,
    // so that row sends nothing. Adding 4.0e-7 is well outside and is sent, though it still prints
    // as 0.5000. The value 7 is limited to 1 before the comparison, so it sends nothing when the
    // parameter is already there.
    const SendCase cases[] = {
        { "change as gesture", 0.5f, 0.75f, true, "begin 0.7500 end" },
        { "change inside an open gesture", 0.5f, 0.75f, false, "0.7500" },
        { "same value", 0.5f, 0.5f, true, "" },
        { "within the relative tolerance", 0.5f, std::nextafter (0.5f, 1.0f), true, "" },
        { "just outside the tolerance", 0.5f, 0.5f + 4.0e-7f, true, "begin 0.5000 end" },
        { "smallest normal float above zero", 0.0f, FLT_MIN, true, "" },
        { "out of range arrives limited", 0.5f, 7.0f, true, "begin 1.0000 end" },
        { "out of range at the limit already", 1.0f, 7.0f, true, "" },
    };

    for (const auto& c : cases)
    {
        ContinuousParameterHost host;
        // The starting value is set before the recorder is attached, so it does not appear in the
        // text.
        host.parameter->setValueNotifyingHost (c.current);
        GestureRecorder recorder (*host.parameter);

        setParameterValue (host.parameter, c.plain, c.asGesture);

        EXPECT_EQ (recorder.text(), c.expected) << c.name;
    }
}

TEST (SetParameterValue, SnapsDriveIntoItsRange)
{
    EditorFixture f;
    auto& drive = f.parameter ("drive");
    GestureRecorder recorder (drive);

    // The first call limits 150 to 100 and sends it. The second must compare the limited value,
    // since 150 against 100 would look like a change and open another gesture. The third finds 100
    // in place already.
    setParameterValue (&drive, 150.0f, true);
    setParameterValue (&drive, 150.0f, true);
    setParameterValue (&drive, 100.0f, true);

    EXPECT_EQ (recorder.text(), "begin 1.0000 end");
}

//==============================================================================
TEST (SliderBinding, BindingTakesTheParameterStateAndSendsNothing)
{
    // The processor is created without an editor so that the recorders are listening before the
    // editor binds its knobs.
    KOVHULMAudioProcessor processor;
    // The recorders refer to the processor's parameters, so they are declared after it and
    // destroyed before it.
    std::vector<std::unique_ptr<GestureRecorder>> recorders;

    for (auto* id : parameterIds)
        recorders.push_back (std::make_unique<GestureRecorder> (*processor.apvts.getParameter (id)));

    // Values away from the defaults show that the knobs take the current state: 0.5 of the core
    // range is 1, Alloy, and 0.4 of the mix range is 40. Drive stays at its default of 25.
    processor.apvts.getParameter ("core")->setValueNotifyingHost (0.5f);
    processor.apvts.getParameter ("mix")->setValueNotifyingHost (0.4f);

    // Drops what the two writes above recorded, so anything found later comes from the editor's
    // constructor.
    for (auto& r : recorders)
        r->clear();

    // Opening a window must not look like an edit to the host, or it could alter automation or
    // mark a session as changed.
    KOVHULMAudioProcessorEditor editor (processor);

    for (auto& r : recorders)
        EXPECT_EQ (r->text(), "");

    struct Expected
    {
        const char* id;
        double value, proportion, doubleClickValue, interval;
        const char* text;
    };

    // The rows follow the knob order, as the loop below uses their index for the slider and its
    // binding.
    const Expected expected[] = {
        { "drive", 25.0, 0.25, 25.0, (double) 0.01f, "25.0 %" }, // the parameter's float step, widened
        { "core", 1.0, 0.5, 0.0, 1.0, "Alloy" },
        { "mix", 40.0, 0.4, 100.0, (double) 0.01f, "40.0 %" },
    };

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& e = expected[i];
        auto& slider = EditorAccess::slider (editor, i);
        auto& binding = EditorAccess::binding (editor, i);

        EXPECT_EQ (slider.getComponentID(), e.id);
        // Addresses are compared, since a binding to an equal copy would pass a comparison of
        // values and still not follow the real parameter.
        EXPECT_EQ (binding.slider, &slider);
        EXPECT_EQ (binding.parameter, processor.apvts.getParameter (e.id));
        EXPECT_EQ (binding.rawValue, processor.apvts.getRawParameterValue (e.id));
        EXPECT_FALSE (binding.gestureActive);
        EXPECT_DOUBLE_EQ (slider.getValue(), e.value) << e.id;
        // The last value has to start out equal to the knob's value, not at some initial number.
        EXPECT_DOUBLE_EQ (binding.lastValue, e.value) << e.id;
        EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), e.proportion, 1.0e-7) << e.id;
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ (slider.getDoubleClickReturnValue(), e.doubleClickValue) << e.id;
        // Widening 0.01f gives about 0.0099999998, too far from the double 0.01 for this
        // comparison, hence the cast in the table.
        EXPECT_DOUBLE_EQ (slider.getInterval(), e.interval) << e.id;
        EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
        EXPECT_EQ (valueBox (slider).getText(), e.text) << e.id;
    }
}

struct RangeCase
{
    size_t knob;
    double value;
    double proportion; // where the knob draws it
    // Differs from the value handed in when that lies off the step or outside the range.
    double snapped;    // the value the knob holds after setValue
};

TEST (SliderBinding, KnobMapsValueAndProportionAsItsParameterDoes)
{
    // Drive has steps of 0.01, so 33.337 becomes 33.34 and sits at 0.3334. Core has detents at 0,
    // 1 and 2: 0.6 goes to 1 and is drawn halfway. Ties show the rounding mode, as 0.5 falls to 0
    // but 1.5 rises to 2, where rounding halves up would give 1 and 2.
    const RangeCase cases[] = {
        { driveIndex, 25.0, 0.25, 25.0 },
        { driveIndex, 100.0, 1.0, 100.0 },
        { driveIndex, 33.337, 0.3334, 33.34 },
        { driveIndex, -5.0, 0.0, 0.0 },
        { mixIndex, 100.0, 1.0, 100.0 },
        { coreIndex, 0.0, 0.0, 0.0 },
        { coreIndex, 1.0, 0.5, 1.0 },
        { coreIndex, 2.0, 1.0, 2.0 },
        { coreIndex, 0.6, 0.5, 1.0 },
        { coreIndex, 0.5, 0.0, 0.0 },  // a tie goes to the even detent
        { coreIndex, 1.5, 1.0, 2.0 },
        { coreIndex, 7.0, 1.0, 2.0 },
    };

    EditorFixture f;

    for (const auto& c : cases)
    {
        auto& slider = f.slider (c.knob);
        // Without a notification the parameter is not involved, so this tests the knob's own
        // mapping.
        slider.setValue (c.value, juce::dontSendNotification);

        EXPECT_NEAR (slider.getValue(), c.snapped, 1.0e-5) << c.knob << " at " << c.value;
        EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), c.proportion, 1.0e-6)
            << c.knob << " at " << c.value;
    }
}

//==============================================================================
struct TextCase
{
    size_t knob;
    double value;
    const char* shown;
};

TEST (SliderBinding, KnobTexts)
{
    // The text has one decimal while the value keeps two, so 33.34 is shown as 33.3 %.
    const TextCase cases[] = {
        { driveIndex, 25.0, "25.0 %" },
        { driveIndex, 100.0, "100.0 %" },
        { driveIndex, 0.0, "0.0 %" },
        { driveIndex, 33.34, "33.3 %" },
        { mixIndex, 100.0, "100.0 %" },
        { mixIndex, 72.5, "72.5 %" },
        { coreIndex, 0.0, "Nickel" },
        { coreIndex, 1.0, "Alloy" },
        { coreIndex, 2.0, "Steel" },
    };

    EditorFixture f;

    for (const auto& c : cases)
    {
        auto& slider = f.slider (c.knob);
        // The value has to be set first because the box shows the knob's current value, whereas
        // getTextFromValue formats the number it is given.
        slider.setValue (c.value, juce::dontSendNotification);
        EXPECT_EQ (slider.getTextFromValue (c.value), c.shown);
        EXPECT_EQ (valueBox (slider).getText(), c.shown);
    }
}

struct ParseCase
{
    size_t knob;
    const char* text;
    // The plain number before any limit or step is applied, which is why 150 stays 150.
    double parsed;
};

TEST (SliderBinding, KnobParsing)
{
    // Text that cannot be understood gives 0 and does not keep the old value. Committing "abc"
    // therefore moves drive to 0 %, and "steel" moves core to Nickel. A bare "2" is no detent
    // name, so it ends up at 0 as well.
    const ParseCase cases[] = {
        { driveIndex, "40", 40.0 },
        { driveIndex, "40.0 %", 40.0 },
        { driveIndex, " 12.5%", 12.5 },
        { driveIndex, "abc", 0.0 },
        { driveIndex, "", 0.0 },
        { mixIndex, "150", 150.0 }, // the slider limits it when it is committed
        { coreIndex, "Nickel", 0.0 },
        { coreIndex, "Alloy", 1.0 },
        { coreIndex, "Steel", 2.0 },
        { coreIndex, "steel", 0.0 }, // names match exactly, case included
        { coreIndex, "2", 0.0 },
    };

    EditorFixture f;

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (f.slider (c.knob).getValueFromText (c.text), c.parsed) << c.text;
}

//==============================================================================
// Every interaction of the binding table, seen by a listener on the parameter.
struct GestureCase
{
    // Also becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    size_t knob;
    float startValue; // plain value of the parameter (and knob) before
    std::function<void (juce::Slider&)> interact;
    // What the recorder heard, in normalised values, while the next field is the text in plain
    // units.
    const char* reachesParameter;
    const char* knobTextAfter;
};

// At namespace scope the table's lambdas can use these without capturing them.
const juce::ModifierKeys alt (juce::ModifierKeys::altModifier);
const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);

// Each step is a mouse move of its own, in pixels, so every one can produce a separate value.
// Upwards means a falling y, hence the minus; a negative step drags down.
void dragSteps (juce::Slider& s, std::initializer_list<float> upwardSteps, juce::ModifierKeys keys = {})
{
    MouseDriver mouse (s);
    mouse.press (keys);

    for (auto step : upwardSteps)
        mouse.dragBy (0.0f, -step);

    // The release ends the gesture; without it the knob would still count as held.
    mouse.release();
}

void key (juce::Slider& s, int keyCode, juce::ModifierKeys keys = {})
{
    s.keyPressed (juce::KeyPress (keyCode, keys, 0));
}

// A mouse press opens a gesture even if nothing changes, so a click gives "begin end". Typing and
// arrow keys open one only for a real change, so the shown text typed again gives nothing. A
// return to the default by double-click or Alt-click opens one in either case. Within a drag, a
// move that leaves the value alone sends nothing: mix at its end sends no values, and three moves
// on core send two. One key step on drive is 0.01, so 25 becomes 24.99: the host sees 0.2499 while
// the text still rounds to 25.0 %.
const std::vector<GestureCase> gestureCases {
    // press, drag, release (drive: 300 px for the range, so 3 px is 1 %)
    { "drag_drive_up", driveIndex, 25.0f, [] (auto& s) { dragSteps (s, { 3, 3, 3, 3, 3 }); },
      "begin 0.2600 0.2700 0.2800 0.2900 0.3000 end", "30.0 %" },
    { "drag_drive_sideways", driveIndex, 25.0f,
      [] (auto& s) { MouseDriver m (s); m.press(); m.dragBy (6.0f, 0.0f); m.dragBy (-3.0f, 0.0f); m.release(); },
      "begin 0.2700 0.2600 end", "26.0 %" },
    { "drag_drive_there_and_back", driveIndex, 25.0f, [] (auto& s) { dragSteps (s, { 6, -6 }); },
      "begin 0.2700 0.2500 end", "25.0 %" },
    { "drag_mix_past_the_end", mixIndex, 100.0f, [] (auto& s) { dragSteps (s, { 10, 10 }); },
      "begin end", "100.0 %" },
    { "drag_core_through_detents", coreIndex, 0.0f, [] (auto& s) { dragSteps (s, { 30, 40, 70 }); },
      "begin 0.5000 1.0000 end", "Steel" },
    // click without movement
    { "click_drive", driveIndex, 25.0f, [] (auto& s) { MouseDriver (s).click(); }, "begin end", "25.0 %" },
    // double-click: two plain clicks, then the return to the default in a gesture of its own
    { "double_click_drive_at_60", driveIndex, 60.0f, [] (auto& s) { MouseDriver (s).doubleClick(); },
      "begin end begin end begin 0.2500 end", "25.0 %" },
    { "double_click_mix_at_default", mixIndex, 100.0f, [] (auto& s) { MouseDriver (s).doubleClick(); },
      "begin end begin end begin end", "100.0 %" },
    { "double_click_core_at_steel", coreIndex, 2.0f, [] (auto& s) { MouseDriver (s).doubleClick(); },
      "begin end begin end begin 0.0000 end", "Nickel" },
    // single click with Alt alone
    { "alt_click_core_at_steel", coreIndex, 2.0f, [] (auto& s) { MouseDriver (s).click (alt); },
      "begin 0.0000 end", "Nickel" },
    { "alt_click_drive_at_default", driveIndex, 25.0f, [] (auto& s) { MouseDriver (s).click (alt); },
      "begin end", "25.0 %" },
    { "alt_shift_click_is_a_plain_press", driveIndex, 60.0f,
      [] (auto& s) { MouseDriver (s).click (alt.withFlags (juce::ModifierKeys::shiftModifier)); },
      "begin end", "60.0 %" },
    // text typed into the value box and committed
    { "type_steel_at_nickel", coreIndex, 0.0f, [] (auto& s) { typeIntoValueBox (s, "Steel"); },
      "begin 1.0000 end", "Steel" },
    { "type_lower_case_steel_at_steel", coreIndex, 2.0f, [] (auto& s) { typeIntoValueBox (s, "steel"); },
      "begin 0.0000 end", "Nickel" },
    { "type_lower_case_steel_at_nickel", coreIndex, 0.0f, [] (auto& s) { typeIntoValueBox (s, "steel"); },
      "", "Nickel" },
    { "type_40_into_drive", driveIndex, 25.0f, [] (auto& s) { typeIntoValueBox (s, "40"); },
      "begin 0.4000 end", "40.0 %" },
    { "type_text_without_number", driveIndex, 25.0f, [] (auto& s) { typeIntoValueBox (s, "abc"); },
      "begin 0.0000 end", "0.0 %" },
    { "type_the_shown_text", driveIndex, 25.0f, [] (auto& s) { typeIntoValueBox (s, "25.0 %"); },
      "", "25.0 %" },
    { "type_beyond_the_range", mixIndex, 50.0f, [] (auto& s) { typeIntoValueBox (s, "150"); },
      "begin 1.0000 end", "100.0 %" },
    // arrow keys with the knob focused: one complete gesture per step
    { "up_on_drive_at_full_scale", driveIndex, 100.0f, [] (auto& s) { key (s, juce::KeyPress::upKey); },
      "", "100.0 %" },
    { "up_on_core_at_nickel", coreIndex, 0.0f, [] (auto& s) { key (s, juce::KeyPress::upKey); },
      "begin 0.5000 end", "Alloy" },
    { "right_three_times_on_core", coreIndex, 0.0f,
      [] (auto& s) { key (s, juce::KeyPress::rightKey); key (s, juce::KeyPress::rightKey); key (s, juce::KeyPress::rightKey); },
      "begin 0.5000 end begin 1.0000 end", "Steel" },
    { "down_on_drive", driveIndex, 25.0f, [] (auto& s) { key (s, juce::KeyPress::downKey); },
      "begin 0.2499 end", "25.0 %" },
    { "left_on_mix_at_zero", mixIndex, 0.0f, [] (auto& s) { key (s, juce::KeyPress::leftKey); }, "", "0.0 %" },
    { "shift_up_is_not_a_step", driveIndex, 25.0f, [] (auto& s) { key (s, juce::KeyPress::upKey, shift); },
      "", "25.0 %" },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GestureCase. Failures then print the case's name in place of raw bytes.
void PrintTo (const GestureCase& c, std::ostream* os) { *os << c.name; }

class SliderGesture : public ::testing::TestWithParam<GestureCase>
{
};

// Each case gets its own processor and editor. The order matters: set the parameter, let the knob
// follow, attach the recorder, and only then interact.
TEST_P (SliderGesture, ReachesTheParameterAsTheBindingTableSays)
{
    const auto& c = GetParam();
    EditorFixture f;
    auto& slider = f.slider (c.knob);
    f.setPlain (parameterIds[c.knob], c.startValue);
    // Brings the knob to the parameter's value; without it the interaction would start from the
    // default.
    f.sync();

    GestureRecorder recorder (*EditorAccess::binding (*f.editor, c.knob).parameter);
    c.interact (slider);

    EXPECT_EQ (recorder.text(), c.reachesParameter);
    EXPECT_EQ (valueBox (slider).getText(), c.knobTextAfter);
    // A gesture left open would make the knob count as held, and later changes from the host would
    // pass it by.
    EXPECT_FALSE (EditorAccess::binding (*f.editor, c.knob).gestureActive);

    // Knob and parameter agree afterwards, and the next tick sends nothing more.
    auto& parameter = *EditorAccess::binding (*f.editor, c.knob).parameter;
    // The knob holds plain units and the parameter a normalised value, so the knob's value is
    // converted before they are compared.
    EXPECT_FLOAT_EQ (parameter.getValue(), parameter.convertTo0to1 ((float) slider.getValue()));
    recorder.clear();
    // The tick carries the parameter to the knob. It must not be echoed back as a new edit.
    f.sync();
    EXPECT_EQ (recorder.text(), "");
}

// The last argument builds each test's name from the case's own name, so a single interaction can
// be selected by a filter.
INSTANTIATE_TEST_SUITE_P (Interactions, SliderGesture, ::testing::ValuesIn (gestureCases),
                          [] (const auto& testParam) { return std::string (testParam.param.name); });

//==============================================================================
TEST (SliderBinding, ShiftDragIsFinerThanAPlainDrag)
{
    EditorFixture f;
    auto& drive = f.slider (driveIndex);

    // 50 px upwards: a plain drag would move 50 / 300 of the range (16.7 %).
    dragSteps (drive, { 10, 10, 10, 10, 10 }, shift);
    // The fixture starts with drive at its default of 25, so the rest is what the drag added.
    const double fine = drive.getValue() - 25.0;

    EXPECT_GT (fine, 0.0);
    // Less than 1 % for a distance that otherwise gives 16.7 % leaves room for the exact speed of
    // the fine mode to change.
    EXPECT_LT (fine, 1.0);
}

// Calls the callbacks directly and out of balance, which a mouse cannot do. The flag in the
// binding has to absorb the extra calls, because hosts expect every begin to be matched by one
// end.
TEST (SliderBinding, DragCallbacksOpenAndCloseOneGestureOnly)
{
    EditorFixture f;
    auto& drive = f.slider (driveIndex);
    GestureRecorder recorder (f.parameter ("drive"));

    drive.onDragEnd();   // no gesture open: nothing
    drive.onDragStart();
    drive.onDragStart(); // already open: nothing
    EXPECT_TRUE (EditorAccess::binding (*f.editor, driveIndex).gestureActive);
    drive.onDragEnd();
    drive.onDragEnd();

    EXPECT_EQ (recorder.text(), "begin end");
}

TEST (SliderBinding, ReleaseSendsTheKnobValueWhenTheParameterWasChangedDuringTheDrag)
{
    EditorFixture f;
    auto& drive = f.slider (driveIndex);
    GestureRecorder recorder (f.parameter ("drive"));

    MouseDriver mouse (drive);
    mouse.press();
    // 15 pixels of the 300 for the whole range are 5 %, so the knob goes from 25 to 30.
    mouse.dragBy (0.0f, -15.0f);
    f.setPlain ("drive", 80.0f); // a host writes while the knob is held
    f.sync();                    // the held knob is left alone
    EXPECT_DOUBLE_EQ (drive.getValue(), 30.0);
    mouse.release();

    // The recorder hears the drag's 0.3000, the host's 0.8000, and 0.3000 again on release. The
    // release compares the knob with the parameter as it is now; checking only whether the knob
    // had moved would leave the host at 80 while the knob shows 30.
    EXPECT_EQ (recorder.text(), "begin 0.3000 0.8000 0.3000 end");
    EXPECT_FLOAT_EQ (*f.processor.apvts.getRawParameterValue ("drive"), 30.0f);
}

struct DestroyCase
{
    const char* name;
    // Decides whether closing the editor has a difference to settle or just a gesture to end.
    bool hostWritesDuringDrag;
    const char* expected;
};

TEST (SliderBinding, DestroyingTheEditorDuringADragClosesTheGesture)
{
    const DestroyCase cases[] = {
        { "knob value already sent", false, "begin 0.2600 0.2700 end" },
        { "parameter changed elsewhere meanwhile", true, "begin 0.2600 0.2700 0.9000 0.2700 end" },
    };

    for (const auto& c : cases)
    {
        // Built anew for each case, because the case destroys the editor.
        EditorFixture f;
        auto& drive = f.slider (driveIndex);
        GestureRecorder recorder (f.parameter ("drive"));

        // The driver works on a slider that the editor owns, so it must not be used, not even for
        // a release, once the editor is gone.
        MouseDriver mouse (drive);
        mouse.press();
        mouse.dragBy (0.0f, -3.0f);
        mouse.dragBy (0.0f, -3.0f);

        if (c.hostWritesDuringDrag)
            f.setPlain ("drive", 90.0f);

        // With no mouse release to come, destroying the editor has to end the gesture itself, or
        // the host would be left with one that stays open.
        f.editor.reset(); // the window closes while the mouse button is still down

        // Two moves of 3 pixels take drive to 26 and then 27 %. If nobody else wrote, only the end
        // is missing. After the host's 0.9000 the knob's 0.2700 is sent once more, and it has to
        // come before the end to belong to the gesture.
        EXPECT_EQ (recorder.text(), c.expected) << c.name;
        // The processor outlives the editor, so the value that the user last saw on the knob can
        // still be read from it.
        EXPECT_FLOAT_EQ (*f.processor.apvts.getRawParameterValue ("drive"), 27.0f) << c.name;
    }
}
} // namespace
