// Keeping the panel in step with the processor: the pull of parameter values,
// program and bypass, the program menu and bypass switch callbacks, the meter
// ballistics and the areas each timer tick repaints.

#include "EditorTestSupport.h"

#include <cmath>
#include <limits>

using namespace editor_test;

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Listens to the parameters named in parameterIds together, so that one string comparison shows
// what was sent and also that nothing else was. Declare it after the fixture: its recorders
// unregister on destruction and need the processor alive.
struct AllRecorders
{
    explicit AllRecorders (KOVHULMAudioProcessor& p)
    {
        // Each recorder registers its own address as a listener, so it is held by pointer and
        // stays in place when the vector grows.
        for (auto* id : parameterIds)
            recorders.push_back (std::make_unique<GestureRecorder> (*p.apvts.getParameter (id)));
    }

    std::string text() const
    {
        std::string result;

        // Joins the recorders in the order of parameterIds, for example "drive:  | core:  | mix:
        // begin 0.4000 end | bypass: ".
        for (size_t i = 0; i < recorders.size(); ++i)
            result += std::string (i == 0 ? "" : " | ") + parameterIds[i] + ": " + recorders[i]->text();

        return result;
    }

    void clear()
    {
        for (auto& r : recorders)
            r->clear();
    }

    std::vector<std::unique_ptr<GestureRecorder>> recorders;
};

// The double spaces are where an empty recorder's text sits between the colon and the separator.
// The string depends on the order of parameterIds.
constexpr const char* nothingSent = "drive:  | core:  | mix:  | bypass: ";

//==============================================================================
TEST (ControlSync, PullsChangesMadeElsewhereWithoutSendingThemBack)
{
    EditorFixture f;
    AllRecorders recorders (f.processor);

    f.setPlain ("drive", 60.0f);
    f.setPlain ("core", 2.0f);
    f.setPlain ("mix", 30.0f);
    f.setPlain ("bypass", 1.0f);
    // The changes above notify the listeners too, so the recorders are emptied to leave just what
    // the sync itself sends.
    recorders.clear();

    f.sync();

    EXPECT_DOUBLE_EQ (f.slider (driveIndex).getValue(), 60.0);
    EXPECT_DOUBLE_EQ (f.slider (coreIndex).getValue(), 2.0);
    EXPECT_DOUBLE_EQ (f.slider (mixIndex).getValue(), 30.0);
    EXPECT_TRUE (EditorAccess::bypassButton (*f.editor).getToggleState());
    EXPECT_EQ (valueBox (f.slider (coreIndex)).getText(), "Steel");

    // The remembered value has to move along with the knob, because a knob value that has not been
    // sent yet goes out as an edit, as the next test shows.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ (EditorAccess::binding (*f.editor, i).lastValue, f.slider (i).getValue());

    EXPECT_EQ (recorders.text(), nothingSent);
}

TEST (ControlSync, SendsAKnobEditThatHasNotReachedItsParameterFirst)
{
    EditorFixture f;
    AllRecorders recorders (f.processor);

    // Without a notification the knob's callbacks do not run, so the sync is the one route by
    // which this edit can reach the parameter.
    f.slider (mixIndex).setValue (40.0, juce::dontSendNotification);
    f.sync();

    // The edit goes out as one complete gesture with the normalised value, 40 of 100 being 0.4000,
    // and the pull that follows must not put the old value back.
    EXPECT_EQ (recorders.text(), "drive:  | core:  | mix: begin 0.4000 end | bypass: ");
    EXPECT_DOUBLE_EQ (f.slider (mixIndex).getValue(), 40.0);

    recorders.clear();
    // A second sync must stay silent; otherwise the same edit would be sent on each pass.
    f.sync();
    EXPECT_EQ (recorders.text(), nothingSent);
}

TEST (ControlSync, LeavesAHeldKnobAloneAndItsValuePrevailsOnRelease)
{
    EditorFixture f;
    auto& drive = f.slider (driveIndex);
    MouseDriver mouse (drive);

    mouse.press();
    mouse.dragBy (0.0f, -30.0f); // 35 %
    // The parameter moves to 90 while the button is held. Both the direct sync and the timer tick
    // are tried, since either could overwrite the knob under the user's hand.
    f.setPlain ("drive", 90.0f);
    f.sync();
    f.tick();

    EXPECT_DOUBLE_EQ (drive.getValue(), 35.0);
    EXPECT_TRUE (EditorAccess::binding (*f.editor, driveIndex).gestureActive);

    mouse.release();
    f.sync();

    EXPECT_DOUBLE_EQ (drive.getValue(), 35.0);
    // After release the conflict is settled in the knob's favour: the parameter goes from 90 to 35
    // instead of the knob jumping to 90.
    EXPECT_FLOAT_EQ (*f.processor.apvts.getRawParameterValue ("drive"), 35.0f);
}

struct RawCase
{
    const char* name;
    float raw;
    double shown;
};

// The finite row matters as much as the others: it proves that a stored raw value does reach the
// knob, so 25 in the other rows is a replacement and not a knob that was left untouched.
TEST (ControlSync, NeverShowsANonFiniteParameterValue)
{
    const RawCase cases[] = {
        { "NaN", nan, 25.0 },
        { "+inf", inf, 25.0 },
        { "-inf", -inf, 25.0 },
        { "finite", 42.0f, 42.0 },
    };

    for (const auto& c : cases)
    {
        EditorFixture f;
        auto& binding = EditorAccess::binding (*f.editor, driveIndex);
        // Writes the raw atomic directly, so the value does not pass through the parameter's
        // conversion to and from the normalised range.
        binding.rawValue->store (c.raw);

        f.sync();

        EXPECT_DOUBLE_EQ (f.slider (driveIndex).getValue(), c.shown) << c.name;
        EXPECT_DOUBLE_EQ (binding.lastValue, c.shown) << c.name;
    }
}

struct BypassRawCase
{
    float raw;
    bool on;
};

TEST (ControlSync, BypassSwitchFollowsTheRawValue)
{
    // The switch turns on from 0.5 upwards. NaN comes after 1.0 on purpose: the switch is on by
    // then, so it has to be turned off and cannot pass by keeping its old state.
    const BypassRawCase cases[] = { { 0.0f, false }, { 0.49f, false }, { 0.5f, true }, { 1.0f, true }, { nan, false } };

    EditorFixture f;
    auto& button = EditorAccess::bypassButton (*f.editor);
    auto* raw = f.processor.apvts.getRawParameterValue ("bypass");

    for (const auto& c : cases)
    {
        raw->store (c.raw);
        f.sync();
        EXPECT_EQ (button.getToggleState(), c.on) << c.raw;
    }
}

//==============================================================================
TEST (ControlSync, ProgramIndexChangesMoveTheMenuWithoutCallingItsCallback)
{
    EditorFixture f;
    auto& menu = EditorAccess::presetBox (*f.editor);
    AllRecorders recorders (f.processor);

    // Right after construction the menu shows the processor's program.
    EXPECT_EQ (menu.getSelectedItemIndex(), 0);
    // Item ids are the index plus one, because a combo box reserves id 0 for no selection.
    EXPECT_EQ (menu.getSelectedId(), 1);

    f.processor.setCurrentProgram (5); // a host chooses a program
    // Choosing a program writes the parameters and so fills the recorders; they are emptied before
    // the sync under test.
    recorders.clear();
    f.sync();

    EXPECT_EQ (menu.getSelectedItemIndex(), 5);
    EXPECT_EQ (menu.getSelectedId(), 6);
    // The editor keeps the program index it last took over. Comparing against that, and not
    // against the menu, is what leaves the menu alone further down.
    EXPECT_EQ (EditorAccess::lastProgram (*f.editor), 5);
    EXPECT_DOUBLE_EQ (f.slider (driveIndex).getValue(), 76.0);
    EXPECT_DOUBLE_EQ (f.slider (coreIndex).getValue(), 2.0);
    EXPECT_EQ (recorders.text(), nothingSent); // the menu's callback would have applied the program again

    // With the index unchanged, a different selection in the menu is left alone.
    menu.setSelectedItemIndex (3, juce::dontSendNotification);
    f.sync();
    EXPECT_EQ (menu.getSelectedItemIndex(), 3);
}

TEST (ControlSync, RestoredStateReachesThePanel)
{
    KOVHULMAudioProcessor source;
    source.setCurrentProgram (6);
    // The mix is changed after the program was chosen, so the 50 expected below must come from the
    // restored parameters and not from applying program 6 again.
    source.apvts.getParameter ("mix")->setValueNotifyingHost (0.5f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    EditorFixture f;
    // The state passes from one processor to the other through the memory block alone, as when a
    // session is reopened.
    f.processor.setStateInformation (state.getData(), (int) state.getSize());
    f.sync();

    EXPECT_DOUBLE_EQ (f.slider (driveIndex).getValue(), 90.0);
    EXPECT_DOUBLE_EQ (f.slider (coreIndex).getValue(), 0.0);
    EXPECT_DOUBLE_EQ (f.slider (mixIndex).getValue(), 50.0);
    EXPECT_EQ (EditorAccess::presetBox (*f.editor).getSelectedItemIndex(), 6);
}

TEST (ProgramMenu, ChoosingAProgramAppliesItAtOnce)
{
    EditorFixture f;
    auto& menu = EditorAccess::presetBox (*f.editor);
    auto* recorder = new RepaintRecorder();
    // The editor takes ownership of the recorder, hence the plain new; the pointer kept here is
    // just for reading.
    f.editor->setCachedComponentImage (recorder);
    f.editor->setVisible (true);

    // Bypass is switched on first so that the check below can show the program turning it off.
    f.setPlain ("bypass", 1.0f);
    f.sync();
    recorder->clear();

    // The synchronous notification runs the menu's callback inside this call. No sync follows, so
    // the knobs must already be right when it returns.
    menu.setSelectedItemIndex (2, juce::sendNotificationSync); // "03 - Steel / Drum Weight"

    EXPECT_EQ (menu.getText(), "03 - Steel / Drum Weight");
    EXPECT_EQ (f.processor.currentProgram.load(), 2);
    EXPECT_EQ (EditorAccess::lastProgram (*f.editor), 2);
    EXPECT_DOUBLE_EQ (f.slider (driveIndex).getValue(), 55.0);
    EXPECT_DOUBLE_EQ (f.slider (coreIndex).getValue(), 2.0);
    EXPECT_DOUBLE_EQ (f.slider (mixIndex).getValue(), 85.0);
    EXPECT_FALSE (EditorAccess::bypassButton (*f.editor).getToggleState());
    EXPECT_GE (recorder->wholeRepaints, 1);

    // This deletes the recorder, so its pointer must not be used afterwards.
    f.editor->setCachedComponentImage (nullptr);
}

TEST (ProgramMenu, EmptySelectionChangesNothing)
{
    EditorFixture f;
    auto& menu = EditorAccess::presetBox (*f.editor);
    f.processor.setCurrentProgram (4);
    f.sync();
    AllRecorders recorders (f.processor);

    // Clearing the selection also notifies, so the callback has to cope with an index of -1
    // without applying a program or touching a parameter.
    menu.setSelectedItemIndex (-1, juce::sendNotificationSync);

    EXPECT_EQ (menu.getSelectedItemIndex(), -1);
    EXPECT_EQ (f.processor.currentProgram.load(), 4);
    EXPECT_EQ (recorders.text(), nothingSent);
}

struct BypassClickCase
{
    const char* name;
    float parameterBefore; // set elsewhere, not yet pulled into the switch
    bool switchBefore;
    const char* sent;
    bool switchAfter;
};

TEST (BypassSwitch, ClickTogglesAndSendsTheNewStateAsOneGesture)
{
    const BypassClickCase cases[] = {
        { "off to on", 0.0f, false, "begin 1.0000 end", true },
        { "on to off", 1.0f, true, "begin 0.0000 end", false },
        { "on while the parameter is already on", 1.0f, false, "", true },
    };

    for (const auto& c : cases)
    {
        EditorFixture f;
        auto& button = EditorAccess::bypassButton (*f.editor);
        // The switch and the parameter are set separately and not synced, which lets them disagree
        // as in the last row.
        button.setToggleState (c.switchBefore, juce::dontSendNotification);
        f.setPlain ("bypass", c.parameterBefore);

        // Created after the parameter was set up, so that it records the click alone.
        GestureRecorder recorder (f.parameter ("bypass"));
        auto* repaints = new RepaintRecorder();
        f.editor->setCachedComponentImage (repaints);
        f.editor->setVisible (true);

        MouseDriver (button).click();

        // In the last row the click turns the switch on while the parameter already holds 1, so
        // nothing is sent, yet the panel is still repainted.
        EXPECT_EQ (recorder.text(), c.sent) << c.name;
        EXPECT_EQ (button.getToggleState(), c.switchAfter) << c.name;
        EXPECT_GE (repaints->wholeRepaints, 1) << c.name;

        f.editor->setCachedComponentImage (nullptr);
    }
}

//==============================================================================
struct MeterStep
{
    float level;    // the processor's level before the tick
    float expected; // shown after the tick
};

// The expected value is the larger of the level, limited to -100 ... 48, and the last shown value
// less 1.4. In the fifth row that is the larger of -2 and -2.8 - 1.4 = -4.2, so -2 is shown.
TEST (MeterBallistics, RisesAtOnceAndFallsAtMost1Point4DbPerTick)
{
    const MeterStep steps[] = {
        { -120.0f, -100.0f }, // the processor's floor shows as the display floor
        { 0.0f, 0.0f },       // a rise shows at once
        { -120.0f, -1.4f },
        { -120.0f, -2.8f },
        { -2.0f, -2.0f },     // the fall stops where it meets the level
        { -2.0f, -2.0f },
        { -1.0f, -1.0f },
        { 60.0f, 48.0f },     // the display's ceiling
        { nan, 46.6f },       // a bad level counts as the floor
        { inf, 45.2f },
        { -inf, 43.8f },
        { -100.0f, 42.4f },
        { 45.0f, 45.0f },
    };

    // One editor runs through the whole table, so each row starts from the value shown by the row
    // before and the order of the rows matters.
    EditorFixture f;

    for (const auto& s : steps)
    {
        f.processor.inputLevelDb.store (s.level);
        f.processor.outputLevelDb.store (s.level);
        f.tick();

        // The tolerance allows for float rounding that builds up over repeated subtractions of
        // 1.4.
        EXPECT_NEAR (EditorAccess::inputMeterDb (*f.editor), s.expected, 1.0e-4f) << "level " << s.level;
        EXPECT_NEAR (EditorAccess::outputMeterDb (*f.editor), s.expected, 1.0e-4f) << "level " << s.level;
    }
}

TEST (MeterBallistics, InputAndOutputMoveIndependently)
{
    EditorFixture f;
    f.processor.inputLevelDb.store (-6.0f);
    f.processor.outputLevelDb.store (-120.0f);
    f.tick();

    EXPECT_FLOAT_EQ (EditorAccess::inputMeterDb (*f.editor), -6.0f);
    EXPECT_FLOAT_EQ (EditorAccess::outputMeterDb (*f.editor), -100.0f);
}

//==============================================================================
struct RepaintAreas
{
    int width, height;
    // Expected areas in window pixels, compared exactly.
    juce::Rectangle<int> meters, status, coreLabels;
};

// GoogleTest finds this function by its name and argument type; without it a failing case would
// print the parameter as raw bytes.
void PrintTo (const RepaintAreas& a, std::ostream* os) { *os << a.width << " x " << a.height; }

class RepaintAreaTest : public ::testing::TestWithParam<RepaintAreas>
{
protected:
    void SetUp() override
    {
        // Sized and shown before the recorder is attached, so that repaints caused by the setup
        // are not counted.
        f.editor->setSize (GetParam().width, GetParam().height);
        f.editor->setVisible (true);
        recorder = new RepaintRecorder();
        f.editor->setCachedComponentImage (recorder);
    }

    // Deletes the recorder while the editor still exists.
    void TearDown() override { f.editor->setCachedComponentImage (nullptr); }

    EditorFixture f;
    RepaintRecorder* recorder = nullptr;
};

TEST_P (RepaintAreaTest, QuietTickRepaintsOnlyTheMeters)
{
    // The first tick lets the panel settle after construction; the second is then free of changes
    // and its repaints can be counted.
    f.tick();
    recorder->clear();

    f.tick();

    ASSERT_EQ (recorder->areas.size(), 1u);
    EXPECT_EQ (recorder->areas[0], GetParam().meters);
    EXPECT_EQ (recorder->wholeRepaints, 0);
}

TEST_P (RepaintAreaTest, StatusChangeRepaintsTheStatusLineOnce)
{
    f.tick();
    recorder->clear();

    f.processor.bypassedIndicator.store (true);
    // Two ticks follow one change. A count of 1 shows that the repaint is tied to the change and
    // not to bypass being on.
    f.tick();
    f.tick();

    EXPECT_EQ (recorder->count (GetParam().status), 1);
    EXPECT_TRUE (EditorAccess::lastBypassShown (*f.editor));

    recorder->clear();
    f.processor.bypassedIndicator.store (false);
    f.tick();
    EXPECT_EQ (recorder->count (GetParam().status), 1);
}

TEST_P (RepaintAreaTest, CoreChangeRepaintsTheMaterialLabels)
{
    f.setPlain ("drive", 70.0f);
    f.sync();
    // A change of another parameter must not touch the labels. The zero also means that the later
    // count of 1 belongs to the core change alone.
    EXPECT_EQ (recorder->count (GetParam().coreLabels), 0);

    f.setPlain ("core", 2.0f);
    f.sync();
    f.sync();
    EXPECT_EQ (recorder->count (GetParam().coreLabels), 1);
}

// The areas at 800 are those at 1000 times 0.8, rounded outwards: the meters span x 420 to 724,
// which scales to 336 to 579.2 and gives a width of 244.
INSTANTIATE_TEST_SUITE_P (Widths, RepaintAreaTest,
                          ::testing::Values (RepaintAreas { 1000, 580, { 420, 488, 304, 46 }, { 534, 79, 404, 20 },
                                                            { 78, 208, 232, 72 } },
                                             RepaintAreas { 800, 464, { 336, 390, 244, 38 }, { 427, 63, 324, 17 },
                                                            { 62, 166, 186, 58 } }),
                          [] (const auto& testParam) { return "width" + std::to_string (testParam.param.width); });
} // namespace
