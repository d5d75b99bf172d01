// Saved-state blocks from the fuzzer's committed seed corpus, and damaged
// blocks too large for the fuzzer to reach, through the same checks as the
// fuzz target: no crash or hang, parameters in range, finite audio, and a
// state written by the processor restores to the same bytes.

#include "fuzz/StateFuzzHarness.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

namespace
{
juce::File corpusDirectory()
{
    return juce::File (KOVHULM_TEST_DATA_DIR).getSiblingFile ("fuzz").getChildFile ("corpus");
}

juce::MemoryBlock saveState (KOVHULMAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

TEST (StateCorpus, EverySeedPassesTheFuzzChecks)
{
    const auto seeds = corpusDirectory().findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (seeds.isEmpty()) << "no seeds in " << corpusDirectory().getFullPathName();

    for (const auto& seed : seeds)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (seed.loadFileAsData (bytes));
        EXPECT_EQ (state_fuzz::exerciseStateBlock (bytes.getData(), bytes.getSize()), "") << seed.getFileName();
    }
}

// The seeds named "real-" were written by getStateInformation; restoring one
// and saving again gives the same bytes (and tells when the format changed).
TEST (StateCorpus, RealStateSeedsRestoreToTheSameBytes)
{
    int realSeeds = 0;

    for (const auto& seed : corpusDirectory().findChildFiles (juce::File::findFiles, false, "real-*"))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (seed.loadFileAsData (bytes));

        KOVHULMAudioProcessor processor;
        processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_TRUE (saveState (processor) == bytes) << seed.getFileName();
        ++realSeeds;
    }

    EXPECT_GT (realSeeds, 0);
}

// Blocks too large or too odd for the fuzzer to build, each of which crashed
// or stalled JUCE's parser before the processor refused them: nesting far
// deeper than the stack allows, a self-referencing entity in a document type
// declaration, a megabyte of '&' without ';', and closing tags without '>'.
// Each is refused or absorbed, and the state in force stays usable. The ones
// near the limits (a few thousand nested elements, many children) must still
// parse without harm in every build, the sanitizer builds with their larger
// stack frames included.
TEST (StateCorpus, HostileBlocksLeaveTheStateUsable)
{
    struct Case
    {
        const char* name;
        juce::String text;
    };

    const auto nested = [] (int depth) {
        return "<KOVHULM_STATE>" + juce::String::repeatedString ("<a>", depth)
             + juce::String::repeatedString ("</a>", depth) + "</KOVHULM_STATE>";
    };

    juce::String manyChildren = "<KOVHULM_STATE program=\"3\">";
    for (int i = 0; i < 4000; ++i)
        manyChildren << "<PARAM id=\"drive\" value=\"33.337\"/>";
    manyChildren << "</KOVHULM_STATE>";

    const Case cases[] = {
        { "200000 nested elements", juce::String::repeatedString ("<a>", 200000) },
        { "2000 nested elements", nested (2000) },
        { "4000 children", manyChildren },
        { "self-referencing entity",
          "<!DOCTYPE x [<!ENTITY a \"&xa;\">]><KOVHULM_STATE>&a;</KOVHULM_STATE>" },
        { "document type declaration", "<!DOCTYPE KOVHULM_STATE><KOVHULM_STATE program=\"2\"/>" },
        { "a megabyte of '&'", "<KOVHULM_STATE>" + juce::String::repeatedString ("&", 1000000) },
        { "closing tags without '>'",
          "<KOVHULM_STATE>" + juce::String::repeatedString ("<a>", 1000) + juce::String::repeatedString ("</", 400000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto block = frameAsStateBlock (c.text);

        KOVHULMAudioProcessor processor;
        processor.setCurrentProgram (5);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (state_fuzz::describeParameterProblem (processor), "");

        const auto saved = saveState (processor);
        EXPECT_EQ (state_fuzz::exerciseStateBlock (saved.getData(), saved.getSize()), "");
    }
}

// Blocks with a document type declaration, too much markup, a '&' that
// begins no character reference, or an unclosed '<' are refused whole: the
// program index and the parameters stay as they were. Standard and numeric
// references, as JUCE writes them, still pass.
TEST (StateCorpus, RefusedBlocksChangeNothing)
{
    const juce::String refused[] = {
        "<!DOCTYPE KOVHULM_STATE><KOVHULM_STATE program=\"2\"><PARAM id=\"drive\" value=\"90\"/></KOVHULM_STATE>",
        "<KOVHULM_STATE program=\"2\"><PARAM id=\"drive\" value=\"90\"/></KOVHULM_STATE>&",
        "<KOVHULM_STATE program=\"2\"><PARAM id=\"drive\" value=\"90\"/></KOVHULM_STATE><",
        "<KOVHULM_STATE program=\"2\">" + juce::String::repeatedString ("<x/>", 5000) + "</KOVHULM_STATE>",
        "<KOVHULM_STATE program=\"2\"><PARAM id=\"drive\" value=\"90\"/>&unknown;</KOVHULM_STATE>",
        "<KOVHULM_STATE program=\"2\"><PARAM id=\"drive\" value=\"9&#0;\"/></KOVHULM_STATE>",
        "<KOVHULM_STATE program=\"2\"><PARAM id=\"drive\" value=\"9&#x110000;\"/></KOVHULM_STATE>",
        // Found by fuzzing: JUCE parses the unknown entity "<a>&#x" as markup
        // and reads past its end.
        "<KOVHULM_STATE><a>&<a>&#x;</a></KOVHULM_STATE>",
    };

    {
        KOVHULMAudioProcessor processor;
        const auto block = frameAsStateBlock ("<KOVHULM_STATE program=\"2\"><PARAM id=\"d&#114;ive\" "
                                              "value=\"&#x34;0\"/><PARAM id=\"mix\" value=\"&quot;&amp;&lt;&gt;&apos;\"/>"
                                              "</KOVHULM_STATE>");
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (processor.getCurrentProgram(), 2);
        EXPECT_EQ (processor.apvts.getRawParameterValue ("drive")->load(), 40.0f);
    }

    for (const auto& text : refused)
    {
        KOVHULMAudioProcessor processor;
        processor.setCurrentProgram (5);
        const auto before = saveState (processor);

        const auto block = frameAsStateBlock (text);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_TRUE (saveState (processor) == before) << text.substring (0, 80);
    }
}
} // namespace
