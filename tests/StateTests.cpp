/*
 * Feeds hand-built state blocks to the processor and compares its parameters and program index
 * before and after. A block is put together in layers: a child element, a root around it, then the
 * binary frame, so a test can damage any one layer and keep the others sound. Tests of refusal
 * first move the processor off its defaults and take a snapshot, since a block that was wrongly
 * applied or that reset the processor would otherwise go unnoticed. Other tests read what the
 * processor writes, or call the pre-check directly.
 */
#include "ProcessorTestAccess.h"

#include "StateBlock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace
{
// Frames arbitrary text the way JUCE's copyXmlToBinary does: magic, length
// of the text, the text, a zero byte.
juce::MemoryBlock frameText (const std::string& text, juce::uint32 magic = 0x21324356)
{
    // The length counts bytes and leaves out the closing zero, so a block is nine bytes longer
    // than its text. Taking a std::string lets a test pass invalid UTF-8 through unchanged.
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// A caller's rootAttributes replace the default as a whole: passing only program="1" also drops
// schemaVersion. The tag is used for both the opening and the closing tag, so another name still
// gives well-formed XML.
juce::MemoryBlock stateBlock (const std::string& body,
                              const std::string& rootAttributes = "schemaVersion=\"2\" program=\"0\"",
                              const std::string& tag = "KOVHULM_STATE")
{
    return frameText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + tag + " " + rootAttributes + ">"
                      + body + "</" + tag + ">");
}

// Nothing is escaped, so a test can place broken bytes or words such as nan in the value.
std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

// Passes the block's true size. Tests that need a false size or a null pointer call
// setStateInformation themselves.
void restore (KOVHULMAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Copies the values out, so a snapshot stays as it was when the processor changes later.
struct Snapshot
{
    float drive, core, mix, bypass;
    int program;

    static Snapshot of (KOVHULMAudioProcessor& p)
    {
        return { rawParameter (p, "drive"), rawParameter (p, "core"), rawParameter (p, "mix"),
                 rawParameter (p, "bypass"), p.getCurrentProgram() };
    }

    // Exact float comparison is intended, because a parameter that nobody touched keeps the same
    // value. A NaN in any field makes two snapshots unequal, so it can't pass as unchanged.
    bool operator== (const Snapshot& o) const
    {
        return drive == o.drive && core == o.core && mix == o.mix && bypass == o.bypass && program == o.program;
    }
};

// Puts a processor into a recognisable non-default state.
void makeDistinct (KOVHULMAudioProcessor& p)
{
    // The program goes first because selecting it sets parameters of its own; the drive and bypass
    // values must come after it to stay. Tests rely on these numbers, and one also relies on
    // program 4's mix of 100.
    p.setCurrentProgram (4);
    setParameterPlain (p, "drive", 71.5f);
    setParameterPlain (p, "bypass", 1.0f);
}
} // namespace

TEST (SavedState, RoundTripRestoresParametersAndProgram)
{
    KOVHULMAudioProcessor source;
    makeDistinct (source);
    // Replaces the mix that program 4 sets, so a restore that selected the program and ignored the
    // stored values would fail.
    setParameterPlain (source, "mix", 42.25f);

    juce::MemoryBlock block;
    source.getStateInformation (block);

    KOVHULMAudioProcessor target;
    restore (target, block);
    EXPECT_TRUE (Snapshot::of (target) == Snapshot::of (source));
    // Checked against literals as well, because the comparison above would also hold if both
    // processors had fallen back to the same values.
    EXPECT_EQ (rawParameter (target, "mix"), 42.25f);
    EXPECT_EQ (rawParameter (target, "bypass"), 1.0f);
    EXPECT_EQ (target.getCurrentProgram(), 4);

    // The restored processor writes the same block again.
    juce::MemoryBlock again;
    target.getStateInformation (again);
    EXPECT_EQ (again, block);
}

TEST (SavedState, WrittenDocumentLayout)
{
    KOVHULMAudioProcessor p;
    p.setCurrentProgram (6);
    juce::MemoryBlock block;
    p.getStateInformation (block);

    // Read with JUCE's own function and not through setStateInformation, so a mistake shared by
    // the processor's writer and reader can't cancel out.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KOVHULM_STATE");
    ASSERT_EQ (xml->getNumAttributes(), 2);
    // Looking attributes up by index pins their order as well as their names.
    EXPECT_EQ (xml->getAttributeName (0), "schemaVersion");
    EXPECT_EQ (xml->getAttributeValue (0), "2");
    EXPECT_EQ (xml->getAttributeName (1), "program");
    EXPECT_EQ (xml->getAttributeValue (1), "6");

    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    // Sorted first, so the test fixes which parameters are written but not the order of the
    // children. The argument false makes the sort case-sensitive.
    ids.sort (false);
    EXPECT_EQ (ids, juce::StringArray ({ "bypass", "core", "drive", "mix" }));

    // The live state never carries the two root properties.
    EXPECT_FALSE (p.apvts.state.hasProperty ("schemaVersion"));
    EXPECT_FALSE (p.apvts.state.hasProperty ("program"));
}

TEST (SavedState, RefusedBlocksChangeNothing)
{
    // Would set drive to 10 and the program to 1 if it were accepted; both differ from the 71.5
    // and 4 that makeDistinct leaves.
    const auto good = stateBlock (param ("drive", "10"), "program=\"1\"");

    // One byte over 1 MiB, with a good block at the front and zeros behind it, so the size is the
    // only reason to refuse it.
    juce::MemoryBlock huge (1048577, true);
    huge.copyFrom (good.getData(), 0, good.getSize());

    // Flips the lowest bit of the first byte, 0x56 to 0x57, since the magic number is stored
    // little-endian.
    juce::MemoryBlock badMagic = good;
    static_cast<char*> (badMagic.getData())[0] ^= 1;

    // A size of -2 stands for the block's real size. It can't be -1, because that is itself one of
    // the sizes under test.
    struct Case { const char* what; juce::MemoryBlock block; int size; bool nullData; };
    // The header-only case cuts a good block after its magic number and length, so the length
    // promises text that the size doesn't include. The plain-text case is 28 bytes of valid XML
    // without any frame.
    const Case cases[] = {
        { "null data", good, (int) good.getSize(), true },
        { "size 0", good, 0, false },
        { "size -1", good, -1, false },
        { "over 1 MiB", huge, 1048577, false },
        { "bad magic", badMagic, (int) badMagic.getSize(), false },
        { "header only", good, 8, false },
        { "plain text", juce::MemoryBlock ("<KOVHULM_STATE program=\"1\"/>", 28), 28, false },
        { "other root tag", stateBlock (param ("drive", "10"), "program=\"1\"", "OTHER_STATE"), -2, false },
        { "not well formed", frameText ("<KOVHULM_STATE program=\"1\"><PARAM id="), -2, false },
        { "zero text length", frameText (""), -2, false },
        { "invalid UTF-8 after <?", frameText ("<?\xf0\x9f<KOVHULM_STATE program=\"1\"/>"), -2, false },
        { "invalid UTF-8 in text", stateBlock (param ("drive", "10\xc3")), -2, false },
        { "processing instruction followed by text",
          frameText ("<KOVHULM_STATE program=\"1\"><?x?>t</KOVHULM_STATE>"), -2, false },
        { "processing instruction inside an element", frameText ("<A><?x?>t</A>"), -2, false },
        { "second declaration", frameText ("<?xml version=\"1.0\"?><?xml version=\"1.0\"?><KOVHULM_STATE/>"), -2, false },
        // A binary property: the value tree would allocate the size before the '.'.
        { "binary attribute of negative size",
          frameText ("<KOVHULM_STATE program=\"1\"><PARAM id=\"drive\" value=\"10\" base64:x=\"-1.AAAA\"/></KOVHULM_STATE>"),
          -2, false },
        { "binary attribute", stateBlock (param ("drive", "10"), "program=\"1\" base64:x=\"1.AA\""), -2, false },
    };

    for (const auto& c : cases)
    {
        KOVHULMAudioProcessor p;
        makeDistinct (p);
        const auto before = Snapshot::of (p);

        const int size = c.size == -2 ? (int) c.block.getSize() : c.size;
        // Some of these forms can stall a parser, so the restore gets its own thread. The wait is
        // written out in the test body so that a timeout ends the test before the snapshot below
        // reads the processor.
        auto done = std::async (std::launch::async, [&]
        {
            p.setStateInformation (c.nullData ? nullptr : c.block.getData(), size);
        });
        ASSERT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready) << c.what << " hangs";
        done.get();

        EXPECT_TRUE (Snapshot::of (p) == before) << c.what;
    }
}

TEST (SavedState, SizeLimitIsInclusiveAtOneMebibyte)
{
    const auto good = stateBlock (param ("drive", "10"), "program=\"3\"");
    // The counterpart of the 1048577-byte case. The length field ends the text where the good
    // block ends, so the zeros behind it are never parsed as XML.
    juce::MemoryBlock padded (1048576, true);
    padded.copyFrom (good.getData(), 0, good.getSize());

    KOVHULMAudioProcessor p;
    p.setStateInformation (padded.getData(), 1048576);
    EXPECT_EQ (rawParameter (p, "drive"), 10.0f);
    EXPECT_EQ (p.getCurrentProgram(), 3);
}

TEST (SavedState, PreCheckAcceptsWhatTheWriterProduces)
{
    KOVHULMAudioProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    EXPECT_TRUE (isParseableStateBlock (block.getData(), (int) block.getSize()));

    // Leading spaces and a missing declaration are both allowed.
    const auto noDeclaration = frameText ("  <KOVHULM_STATE program=\"2\"/>");
    EXPECT_TRUE (isParseableStateBlock (noDeclaration.getData(), (int) noDeclaration.getSize()));

    // C3 A9 is one complete two-byte character, unlike the lone C3 that the refusal test puts in a
    // value.
    const auto multiByte = stateBlock ("<PARAM id=\"caf\xc3\xa9\" value=\"1\"/>");
    EXPECT_TRUE (isParseableStateBlock (multiByte.getData(), (int) multiByte.getSize()));

    // The declaration never reaches its closing "?>".
    const auto unterminated = frameText ("<?xml version=\"1.0\"");
    EXPECT_FALSE (isParseableStateBlock (unterminated.getData(), (int) unterminated.getSize()));
}

TEST (SavedState, RootTagMatchIgnoresCase)
{
    KOVHULMAudioProcessor p;
    restore (p, stateBlock (param ("drive", "10"), "program=\"2\"", "kovhulm_state"));
    EXPECT_EQ (rawParameter (p, "drive"), 10.0f);
    EXPECT_EQ (p.getCurrentProgram(), 2);
}

TEST (SavedState, StoredValuesAreLimitedAndSnapped)
{
    struct Case { const char* id; const char* stored; float restored; };
    // The cases fix how stored values settle. Drive and mix keep two decimals, so 33.337 becomes
    // 33.34. Halves in core go to the even number, 0.5 to 0 and 1.5 to 2, and 2.7 ends at the top
    // value of 2. Bypass turns on from 0.5 upwards.
    const Case cases[] = {
        { "drive", "150", 100.0f },  { "drive", "-20", 0.0f },   { "drive", "33.337", 33.34f },
        { "mix", "12.004", 12.0f },  { "mix", "abc", 0.0f },     // no number reads as 0
        { "core", "1.5", 2.0f },     { "core", "0.5", 0.0f },    { "core", "2.7", 2.0f },
        { "core", "1.2", 1.0f },     { "core", "-4", 0.0f },
        { "bypass", "0.5", 1.0f },   { "bypass", "0.49", 0.0f }, { "bypass", "7", 1.0f },
    };

    for (const auto& c : cases)
    {
        KOVHULMAudioProcessor p;
        // Starting at 1 makes the cases that expect 0 show a real change and not a value that was
        // there already.
        setParameterPlain (p, c.id, 1.0f);
        restore (p, stateBlock (param (c.id, c.stored)));
        EXPECT_FLOAT_EQ (rawParameter (p, c.id), c.restored) << c.id << " = " << c.stored;
    }
}

// An exponent of ten or more digits overflows JUCE's own number reader; such
// a value reads as the number it writes, and a block that holds one restores
// as any other.
TEST (SavedState, ValuesWithRunawayExponentsReadAsTheirNumbers)
{
    // A marker, not an expected value: it lies outside drive's range of 0 to 100, so it can't be
    // confused with a result.
    constexpr float unchanged = -1.0f;
    struct Case { const char* stored; float drive; };
    const Case cases[] = {
        { "-22222222221e0222222222222221e038", unchanged }, // minus infinity: skipped
        { "5e1234567890", unchanged },                      // infinity: skipped
        { "5e-1234567890", 0.0f },
        { "0e00000000001234567890", unchanged },
        { "7e000000000000000001", 70.0f },                  // the exponent's leading zeros count for nothing
        { "5e-999999999", 0.0f },                           // nine digits: JUCE's own reader
    };

    for (const auto& c : cases)
    {
        KOVHULMAudioProcessor p;
        makeDistinct (p);
        const float before = rawParameter (p, "drive");

        // The mix child and the program index travel in the same block to show that an unusable
        // drive value costs nothing but its own child.
        restore (p, stateBlock (param ("drive", c.stored) + param ("mix", "30"), "program=\"6\""));

        EXPECT_EQ (rawParameter (p, "drive"), c.drive == unchanged ? before : c.drive) << c.stored;
        EXPECT_EQ (rawParameter (p, "mix"), 30.0f) << c.stored;
        EXPECT_EQ (p.getCurrentProgram(), 6) << c.stored;
    }
}

TEST (SavedState, UnusableChildrenAreSkippedAlone)
{
    KOVHULMAudioProcessor p;
    makeDistinct (p);

    // The order and the starting values matter. Core is first given minus infinity, which is
    // skipped, then 2 under another tag. Bypass starts at 1, so a missing value read as 0 would
    // show. The nested mix of 5 would replace program 4's 100 if grandchildren were visited.
    restore (p, stateBlock (param ("drive", "nan") + param ("mix", "inf") + param ("core", "-inf")
                            + "<PARAM id=\"bypass\"/>"                      // no value
                            + param ("unknown", "5")                         // names no parameter
                            + "<SOMETHING id=\"core\" value=\"2\"/>"         // tag not examined
                            + "<PARAM id=\"drive\" value=\"20\"/>"
                            + "<PARAM id=\"drive\" value=\"30\"/>"           // the later one wins
                            + "<PARAM><PARAM id=\"mix\" value=\"5\"/></PARAM>", // grandchildren not visited
                            "program=\"5\""));

    EXPECT_EQ (rawParameter (p, "drive"), 30.0f);
    EXPECT_EQ (rawParameter (p, "core"), 2.0f);
    EXPECT_EQ (rawParameter (p, "mix"), 100.0f) << "program 4's mix stays";
    EXPECT_EQ (rawParameter (p, "bypass"), 1.0f);
    EXPECT_EQ (p.getCurrentProgram(), 5) << "the index is restored, the program not applied";

    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    // The block had nine children, yet the saved state has one for each of the four parameters:
    // duplicates and unknown ids don't build up over repeated saves.
    EXPECT_EQ (xml->getNumChildElements(), 4);
    for (auto* child : xml->getChildIterator())
        EXPECT_NE (child->getStringAttribute ("id"), "unknown");
}

TEST (SavedState, ProgramAttribute)
{
    struct Case { const char* attributes; int program; };
    // The index is limited to 0 to 7, so 12 gives 7 and -2 gives 0. A missing or non-numeric
    // attribute gives 0; it doesn't keep the 4 selected before. Versions other than 2 are still
    // read.
    const Case cases[] = {
        { "", 0 }, { "program=\"12\"", 7 }, { "program=\"-2\"", 0 }, { "program=\"6\"", 6 },
        { "program=\"x\"", 0 }, { "schemaVersion=\"1\" program=\"3\"", 3 },
        { "schemaVersion=\"3\" program=\"3\"", 3 },
    };

    for (const auto& c : cases)
    {
        KOVHULMAudioProcessor p;
        p.setCurrentProgram (4);
        const auto before = Snapshot::of (p);
        restore (p, stateBlock ("", c.attributes));

        EXPECT_EQ (p.getCurrentProgram(), c.program) << c.attributes;
        // No children: all four parameters unchanged.
        auto after = Snapshot::of (p);
        // The index is expected to change, so it is levelled here and the comparison covers the
        // parameters alone.
        after.program = before.program;
        EXPECT_TRUE (after == before) << c.attributes;
    }
}

TEST (SavedState, RestoreNotifiesTheHostOnlyOfChangedParameters)
{
    KOVHULMAudioProcessor p;
    struct Host : juce::AudioProcessorListener
    {
        juce::Array<int> changed;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;
    p.addListener (&host);

    restore (p, stateBlock (param ("drive", "25") + param ("mix", "50")));
    // Two values are restored but a single notification is expected, so a second one, even for the
    // same parameter, fails the test.
    EXPECT_EQ (host.changed, juce::Array<int> ({ 2 }));
    // The processor holds a pointer to the listener, and host, declared after p, is destroyed
    // before it. Without this the pointer would dangle while p is torn down.
    p.removeListener (&host);
}
