// The painted panel, checked on snapshots of the whole editor at the smallest,
// the design and the largest width: the fascia under everything, the lit core
// material, the meter segments and the bypass status.

#include "EditorTestSupport.h"

#include <functional>

using namespace editor_test;

namespace
{
using Editor = KOVHULMAudioProcessorEditor;

// Channel means on the 0 to 255 scale, kept as floats so that averaging does not round away small
// differences.
struct Rgb
{
    float r = 0, g = 0, b = 0;
};

// Averages the channels over a half-open pixel area. The pixel count is the divisor, so the area
// must hold at least one pixel; with an empty one the result is not a number.
Rgb meanColour (const juce::Image& image, juce::Rectangle<int> area)
{
    Rgb sum;
    int n = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            sum.r += p.getRed();
            sum.g += p.getGreen();
            sum.b += p.getBlue();
            ++n;
        }

    return { sum.r / (float) n, sum.g / (float) n, sum.b / (float) n };
}

// Takes the largest of the three channel distances, so a shift in a single channel cannot be
// hidden by two that agree.
float maxChannelDifference (Rgb a, Rgb b)
{
    return std::max ({ std::abs (a.r - b.r), std::abs (a.g - b.g), std::abs (a.b - b.b) });
}

// The tolerance is inclusive and applies to each channel on its own; alpha is not compared.
bool isNear (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

// Pixels of text drawn in amber over the panel: clearly warm and bright enough.
bool isAmberText (juce::Colour p)
{
    // The red to blue gap of 35 is what rejects grey and white: (200, 200, 200) is bright and
    // ordered but has a gap of 0, while (110, 90, 75) just passes.
    return p.getRed() >= 110 && p.getRed() >= p.getGreen() && p.getGreen() >= p.getBlue()
        && (int) p.getRed() - (int) p.getBlue() >= 35;
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;

    return n;
}

// The test parameter is the editor width in pixels. Positions in the tests are written in design
// units, 1000 across the panel, and converted through scale.
class PanelSnapshot : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        width = GetParam();
        scale = (float) width / 1000.0f;
        // The size has to be set before a snapshot is taken, because scale assumes this width. The
        // heights come out as 464, 580 and 870.
        f.editor->setSize (width, juce::roundToInt ((float) width * 0.58f));
    }

    juce::Image snapshot() { return f.editor->createComponentSnapshot (f.editor->getLocalBounds()); }

    // The window pixels that a design-unit rectangle covers.
    juce::Rectangle<int> pixels (juce::Rectangle<float> design) const
    {
        // Rounds outwards so that antialiased glyph edges are counted. At width 800 the NICKEL
        // area spans x 64.8 to 130.4 and becomes pixels 64 up to 131.
        return (design * scale).getSmallestIntegerContainer();
    }

    // The window pixel at the centre of a design-unit rectangle.
    juce::Point<int> centrePixel (juce::Rectangle<float> design) const
    {
        const auto c = (design * scale).getCentre();
        // Floors because pixel n covers n up to n + 1. At width 800 the first meter segment has
        // its centre at 469.5 * 0.8 = 375.6, which lies in pixel 375.
        return { (int) std::floor (c.x), (int) std::floor (c.y) };
    }

    EditorFixture f;
    int width = 0;
    float scale = 1.0f;
};

TEST_P (PanelSnapshot, FasciaIsStretchedOverTheWholeEditor)
{
    const auto image = snapshot();
    ASSERT_EQ (image.getWidth(), width);
    const auto& fascia = EditorAccess::fascia (*f.editor);
    // An invalid image has width 0, which would make the fascia scale 0 and leave no pixels to
    // average, so the test stops here.
    ASSERT_TRUE (fascia.isValid());

    // Plain face near the four edges and the middle of the top and bottom.
    const juce::Rectangle<float> blocks[] = {
        { 14, 150, 8, 8 }, { 978, 150, 8, 8 }, { 496, 10, 8, 8 },
        { 496, 565, 8, 8 }, { 14, 420, 8, 8 }, { 978, 420, 8, 8 },
    };

    // The source image has its own resolution, so the same design block needs a separate scale
    // there.
    const float fasciaScale = (float) fascia.getWidth() / 1000.0f;
    const Rgb panel { (float) Editor::panel.getRed(), (float) Editor::panel.getGreen(), (float) Editor::panel.getBlue() };
    int differsFromPanel = 0;

    for (const auto& block : blocks)
    {
        // Means are compared because resampling changes single pixels. Trimming the border keeps
        // out pixels that are shared with the surroundings: at width 800, x 11.2 to 17.6 rounds to
        // 11 up to 18 and shrinks to 12 up to 17.
        const auto drawn = meanColour (image, (block * scale).toNearestIntEdges().reduced (1));
        const auto source = meanColour (fascia, (block * fasciaScale).toNearestIntEdges().reduced (2));

        EXPECT_LT (maxChannelDifference (drawn, source), 8.0f) << block.toString().toStdString();
        differsFromPanel += maxChannelDifference (source, panel) > 8.0f ? 1 : 0;
    }

    // Otherwise the comparison could not tell the fascia from the background.
    EXPECT_GE (differsFromPanel, 3);
}

struct MaterialLabel
{
    const char* text;
    juce::Rectangle<float> area;
};

TEST_P (PanelSnapshot, OnlyTheSelectedCoreMaterialIsLitAmber)
{
    // The position in this table is also the core value that should light the label: 0, 1 and 2.
    const MaterialLabel labels[] = {
        { "NICKEL", { 81, 237, 82, 20 } },
        { "ALLOY", { 155, 208, 80, 16 } },
        { "STEEL", { 231, 237, 76, 20 } },
    };

    int amber[3][3] {}; // [label][core value]

    for (int core = 0; core < 3; ++core)
    {
        // The parameter change reaches the panel through the sync, so the snapshot must come after
        // it.
        f.setPlain ("core", (float) core);
        f.sync();
        const auto image = snapshot();

        for (int label = 0; label < 3; ++label)
            amber[label][core] = countPixels (image, pixels (labels[label].area), isAmberText);
    }

    for (int label = 0; label < 3; ++label)
    {
        // Warm pixels of the background also pass the amber test, so the lowest of the three
        // counts serves as the baseline. With counts of 12, 60 and 12 the baseline is 12, and the
        // lit state stands out by 48.
        const int unlit = std::min ({ amber[label][0], amber[label][1], amber[label][2] });

        for (int core = 0; core < 3; ++core)
        {
            if (core == label)
                EXPECT_GE (amber[label][core] - unlit, 5) << labels[label].text << " with core " << core;
            else
                EXPECT_LE (amber[label][core] - unlit, 1) << labels[label].text << " with core " << core;
        }
    }
}

struct MeterRow
{
    const char* name;
    float y;
    float levelDb;
    int litSegments;
};

TEST_P (PanelSnapshot, MeterSegmentsLightForTheShownLevel)
{
    // Both counts fit 35 segments spread over 60 dB with a started segment lit: 35 * 57 / 60 =
    // 33.25 gives 34, and 35 * 30 / 60 = 17.5 gives 18.
    const MeterRow rows[] = {
        { "IN", 499.0f, -3.0f, 34 },  // 33.25 segments' worth: 0 ... 33, the last two amber
        { "OUT", 517.0f, -30.0f, 18 },
    };

    f.processor.inputLevelDb.store (rows[0].levelDb);
    f.processor.outputLevelDb.store (rows[1].levelDb);
    // One tick is enough, since a rising level is shown at once.
    f.tick();
    const auto image = snapshot();

    for (const auto& row : rows)
    {
        for (int i = 0; i < 35; ++i)
        {
            // Segments are 3 units wide at a pitch of 5.5. Sampling the centre avoids the blended
            // edges and the 2.5 unit gaps.
            const auto c = centrePixel ({ 468.0f + 5.5f * (float) i, row.y, 3.0f, 5.0f });
            const auto p = image.getPixelAt (c.x, c.y);

            // A lit segment must match its colour closely, green up to index 31 and amber from 32,
            // while an unlit one must be far from both colours.
            if (i < row.litSegments)
                EXPECT_TRUE (isNear (p, i < 32 ? Editor::meterGreen : Editor::amber, 3))
                    << row.name << " segment " << i << " " << p.toDisplayString (false);
            else
                EXPECT_FALSE (isNear (p, Editor::meterGreen, 40) || isNear (p, Editor::amber, 40))
                    << row.name << " segment " << i << " " << p.toDisplayString (false);
        }
    }
}

struct StatusCase
{
    const char* name;
    bool button;
    bool indicator;
    bool bypassedShown;
};

TEST_P (PanelSnapshot, StatusLineAndSwitchShowBypass)
{
    const StatusCase cases[] = {
        { "active", false, false, false },
        { "switch on", true, false, true },
        { "host bypasses the processing", false, true, true },
    };

    const juce::Rectangle<float> statusLine { 534, 80, 401, 17 };
    // The legend area starts 24 units into the switch, past the LED at 13 to 18, so a lit LED does
    // not add to the text count.
    const juce::Rectangle<float> switchLegend { 790 + 24, 496, 107, 29 };
    const juce::Rectangle<float> led { 790 + 13, 496 + 12, 5, 5 };

    for (const auto& c : cases)
    {
        f.setPlain ("bypass", c.button ? 1.0f : 0.0f);
        f.processor.bypassedIndicator.store (c.indicator);
        // This single tick has to bring both changes to the panel: the parameter into the switch
        // and the indicator into the status line.
        f.tick();
        const auto image = snapshot();

        // Comparing the truth values checks both directions: amber text must be there when bypass
        // is shown and absent when it is not. Either source alone is enough to show it.
        EXPECT_EQ (countPixels (image, pixels (statusLine), isAmberText) > 5, c.bypassedShown) << c.name;

        // The switch itself follows its own state.
        EXPECT_EQ (countPixels (image, pixels (switchLegend), isAmberText) > 5, c.button) << c.name;
        const auto ledPixel = centrePixel (led);
        EXPECT_EQ (isNear (image.getPixelAt (ledPixel.x, ledPixel.y), Editor::amber, 12), c.button) << c.name;
    }
}

// The generator names the instances width800, width1000 and width1500, so a failure tells which
// size broke.
INSTANTIATE_TEST_SUITE_P (Widths, PanelSnapshot, ::testing::Values (800, 1000, 1500),
                          [] (const auto& testParam) { return "width" + std::to_string (testParam.param); });
} // namespace
