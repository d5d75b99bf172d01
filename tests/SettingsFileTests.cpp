// The standalone host's settings file: the check that the application runs
// before the host reads it, the damaged forms that it refuses (each of which
// the saved state refuses too, or reads safely), and how an unreadable file
// is set aside.

#include "ProcessorTestAccess.h"
#include "SettingsFile.h"
#include "fuzz/SettingsFuzzHarness.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>

namespace
{
// Kept apart from the root element so that a test can drop the declaration, put stray bytes right
// after it or follow it with another root.
const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

// A settings file as the host writes it, around the given VALUE entries.
juce::String settingsText (const juce::String& values)
{
    // The entries go in unescaped and unchecked, so the same helper builds sound files and damaged
    // ones.
    return header + "<PROPERTIES>\r\n" + values + "</PROPERTIES>\r\n";
}

// Neither argument is escaped. A caller that wants markup characters inside the value writes the
// references itself, such as &amp; for '&'; raw ones would become part of the document's
// structure.
juce::String value (const juce::String& name, const juce::String& val)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\r\n";
}

// Stores the set-up as a child element, with no val attribute. The other form, a set-up stored as
// escaped text, is built with value() instead, and the tests use both.
juce::String audioSetup (const juce::String& attributes)
{
    return "  <VALUE name=\"audioSetup\">\r\n    <DEVICESETUP deviceType=\"JACK\" " + attributes
         + "/>\r\n  </VALUE>\r\n";
}

juce::String savedState (const juce::String& stateText)
{
    // JUCE's own encoding starts with the decimal byte count and a '.', which is why other tests
    // damage the number in front of the dot. Its alphabet holds no XML markup characters, so the
    // result needs no escaping.
    return value ("filterState", frameAsStateBlock (stateText).toBase64Encoding());
}

// One entry for every key that the host reads.
juce::String everyKey()
{
    // The document built from this must stay readable: the refusal tests damage copies of it, and
    // a fault here would make them pass for the wrong reason.
    return audioSetup ("audioOutputDeviceName=\"system\" audioDeviceRate=\"48000.0\"")
         + value ("shouldMuteInput", "0")
         + savedState ("<KOVHULM_STATE schemaVersion=\"2\" program=\"3\"><PARAM id=\"drive\" "
                       "value=\"61.0\"/></KOVHULM_STATE>")
         + value ("lastStateFile", "/home/u/a&amp;b.state") + value ("windowX", "120") + value ("windowY", "80");
}

// Takes the bytes as they are, for contents that a juce::String can't carry faithfully, such as
// UTF-16, zero bytes or random data.
bool isReadable (const juce::MemoryBlock& bytes)
{
    return isReadableSettingsFile (bytes.getData(), bytes.getSize());
}

// getNumBytesAsUTF8 leaves out the terminating zero, so the check sees just what a file with this
// text would hold.
bool isReadable (const juce::String& text)
{
    return isReadableSettingsFile (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Runs a call that must not hang.
template <typename Call>
void withinTenSeconds (const char* what, Call&& call)
{
    // The call runs on its own thread so that a stall becomes a test failure with a name. The
    // future's destructor waits for the task, so whatever the call captured by reference outlives
    // it even when the assertion returns early. The assertion leaves this helper alone, not the
    // calling test. get() rethrows here anything that the call threw.
    auto done = std::async (std::launch::async, std::forward<Call> (call));
    ASSERT_EQ (done.wait_for (std::chrono::seconds (10)), std::future_status::ready) << what << " hangs";
    done.get();
}

juce::File corpusDirectory()
{
    // The corpus lies next to the test data directory, not in it: for data in x/data this gives
    // x/fuzz/settings-corpus.
    return juce::File (KOVHULM_TEST_DATA_DIR).getSiblingFile ("fuzz").getChildFile ("settings-corpus");
}

// The forms that hang or crash JUCE 7.0.5's parser or number reader, once
// in a saved state and once in a settings file. The settings check refuses
// every one. The saved state refuses the parser's forms whole; the runaway
// exponent skips its one child and the rest of the block restores.
TEST (DamagedForms, RefusedInSettingsAndSafeInSavedState)
{
    // The state member is plain document text, framed later in the loop, while settings is a
    // complete file. The last member picks the expected drive value and program index together.
    struct Form
    {
        const char* name;
        juce::String state;
        juce::String settings;
        bool stateRestoresTheRest;
    };

    // Program 2 differs from the program 4 that the loop selects first, so a root that gets read
    // shows up in the index.
    const juce::String stateStart = "<KOVHULM_STATE program=\"2\"><PARAM id=\"drive\" value=\"20\"/>";
    const juce::String stateEnd = "</KOVHULM_STATE>";
    // The elements are opened and never closed. At three bytes each they take 600000 bytes, below
    // both the 1 MiB limit for a state and the 4 MiB limit for a settings file, so size alone is
    // no ground for refusing them.
    const auto nested = juce::String::repeatedString ("<a>", 200000);
    const juce::String selfEntity = "<!DOCTYPE x [<!ENTITY a \"&xa;\">]>";
    const juce::String runaway = "-22222222221e0222222222222221e038";

    // In the invalid UTF-8 form the good file loses its declaration and gets it back in front of
    // the stray bytes, so the damage sits between declaration and root. The '&' and '<' forms are
    // complete documents with a single character added after the end.
    const Form forms[] = {
        { "processing instruction followed by text", stateStart + "<A><?x?>t</A>" + stateEnd,
          settingsText ("  <VALUE name=\"audioSetup\"><A><?x?>t</A></VALUE>\r\n"), false },
        { "200000 nested elements", stateStart + nested + stateEnd,
          settingsText ("  <VALUE name=\"audioSetup\">" + nested + "</VALUE>\r\n"), false },
        { "invalid UTF-8 after <?", "<?\xff\xfe" + stateStart + stateEnd,
          header + "<?\xff\xfe" + settingsText (everyKey()).fromFirstOccurrenceOf (header, false, false), false },
        { "self-referencing entity", selfEntity + stateStart + "&a;" + stateEnd,
          header + selfEntity + "<PROPERTIES>&a;</PROPERTIES>", false },
        { "a '&' with no ';'", stateStart + stateEnd + "&", settingsText (everyKey()) + "&", false },
        { "a '<' after the last '>'", stateStart + stateEnd + "<", settingsText (everyKey()) + "<", false },
        { "runaway exponent", stateStart + "<PARAM id=\"bypass\" value=\"" + runaway + "\"/>" + stateEnd,
          settingsText (audioSetup ("audioDeviceRate=\"" + runaway + "\"")), true },
    };

    for (const auto& form : forms)
    {
        SCOPED_TRACE (form.name);

        withinTenSeconds ("the settings check", [&] { EXPECT_FALSE (isReadable (form.settings)); });

        // A new processor for each form, so that nothing restored from one form can hide the
        // effect of the next.
        KOVHULMAudioProcessor p;
        // The program is selected before bypass is set, so that nothing the program applies can
        // replace the bypass value checked below.
        p.setCurrentProgram (4);
        setParameterPlain (p, "bypass", 1.0f);
        const float driveBefore = rawParameter (p, "drive");

        const auto block = frameAsStateBlock (form.state);
        withinTenSeconds ("the state restore", [&] { p.setStateInformation (block.getData(), (int) block.getSize()); });

        // Holds for both outcomes. The runaway form is the one that names bypass, and its value is
        // minus infinity; limiting it to the range instead of skipping the child would give 0
        // here.
        EXPECT_EQ (rawParameter (p, "bypass"), 1.0f);
        EXPECT_EQ (rawParameter (p, "drive"), form.stateRestoresTheRest ? 20.0f : driveBefore);
        EXPECT_EQ (p.getCurrentProgram(), form.stateRestoresTheRest ? 2 : 4);
    }
}

TEST (SettingsFile, AcceptsWhatTheHostWritesAndReads)
{
    // Counted because a loop over a missing directory, or over seeds that no longer match the name
    // pattern, would pass without checking a file.
    int realFiles = 0;

    for (const auto& file : corpusDirectory().findChildFiles (juce::File::findFiles, false, "real-*"))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_TRUE (isReadable (bytes)) << file.getFileName();
        ++realFiles;
    }

    EXPECT_GT (realFiles, 0);

    struct Case { const char* what; juce::String text; };
    // Several cases sit just inside a limit whose far side the refusal test covers: an exponent of
    // nine digits against ten, 4096 mask digits against 4097, and a window position of 2^30
    // (1073741824) against 2^30 + 1. Move both sides together when a limit changes.
    const Case cases[] = {
        { "every key", settingsText (everyKey()) },
        { "no values", header + "<PROPERTIES/>" },
        { "no declaration", settingsText (everyKey()).fromFirstOccurrenceOf (header, false, false) },
        { "root tag in lower case", header + "<properties>" + everyKey() + "</properties>" },
        { "an audio set-up stored as text", settingsText (value ("audioSetup", "&lt;DEVICESETUP audioDeviceRate="
                                                                               "&quot;44100&quot;/&gt;")) },
        { "an empty audio set-up", settingsText (value ("audioSetup", "")) },
        { "a nine-digit exponent", settingsText (audioSetup ("audioDeviceRate=\"1e999999999\"")) },
        { "a huge exponent in an entry the host reads as no number",
          settingsText (value ("lastStateFile", "1e99999999999")) },
        { "channel masks of 4096 digits",
          settingsText (audioSetup ("audioDeviceInChans=\"" + juce::String::repeatedString ("1", 4096) + "\"")) },
        { "window at the edge of the accepted range",
          settingsText (value ("windowX", "-1073741824") + value ("windowY", "1073741824")) },
        { "state sizes the decoder takes", settingsText (value ("filterState", "0.") + value ("filterState", "xyz")) },
        // The saved state is the processor's to refuse or absorb.
        { "a state with a runaway exponent",
          settingsText (savedState ("<KOVHULM_STATE><PARAM id=\"mix\" value=\"1e-99999999999\"/></KOVHULM_STATE>")) },
        { "a state that is no state", settingsText (value ("filterState", "5.AAAAAAA")) },
        { "markup inside a path", settingsText (value ("lastStateFile", "/home/u/a&amp;b&lt;c&gt;.state")) },
        { "text after an element in a stored value",
          settingsText ("  <VALUE name=\"x\"><A><B a=\"" + juce::String::repeatedString ("0", 64) + "\" b=\"1\"/>t</A></VALUE>") },
    };

    // One scratch file serves all the cases in turn; TemporaryFile deletes it at the end of the
    // test.
    juce::TemporaryFile scratch (".settings");

    for (const auto& c : cases)
    {
        EXPECT_TRUE (isReadable (c.text)) << c.what;
        // Passing the check isn't enough: the same bytes must also get through the fuzz harness,
        // whose returned text appears in the failure message.
        EXPECT_EQ (settings_fuzz::exerciseSettingsFile (c.text.toRawUTF8(), c.text.getNumBytesAsUTF8(),
                                                        scratch.getFile()),
                   "")
            << c.what;
    }

    // The mark is written as three raw bytes, and the stream then appends the text's UTF-8 without
    // a terminating zero.
    juce::MemoryOutputStream withByteOrderMark;
    withByteOrderMark.write ("\xef\xbb\xbf", 3);
    withByteOrderMark << settingsText (everyKey());
    EXPECT_TRUE (isReadable (withByteOrderMark.getMemoryBlock())) << "JUCE skips a UTF-8 byte order mark";
}

TEST (SettingsFile, RefusesWhatTheHostCannotReadOrTake)
{
    // The base for the damaged variants below; each changes one thing about it, so the refusal can
    // be put down to that change.
    const auto good = settingsText (everyKey());

    // The fixed seed gives the same 4096 bytes on each run, because the standard fixes this
    // generator's sequence, so a failure can be repeated.
    std::mt19937 random (12);
    juce::MemoryBlock randomBytes (4096);
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = (char) random();

    juce::MemoryBlock utf16;
    {
        // The inner scope matters: the stream trims the block to the bytes written when it is
        // destroyed, and until then the block may be larger. writeShort is little-endian, which
        // matches the FF FE mark, and the text is plain ASCII, so one 16-bit unit per character is
        // enough.
        juce::MemoryOutputStream out (utf16, false);
        out.write ("\xff\xfe", 2);
        for (auto c : good)
            out.writeShort ((short) c);
    }

    // The 9000 dashes alone exceed 8192 bytes, so the root tag starts after the end of that read.
    const auto longLeadingComment = header + "<!--" + juce::String::repeatedString ("-", 9000) + "-->"
                                  + "<PROPERTIES>" + everyKey() + "</PROPERTIES>";

    // JUCE's first read takes 8192 bytes: "é" is two, and here the cut falls between them.
    const auto cutCharacter = settingsText (value ("lastStateFile", juce::String::repeatedString (
                                                       juce::CharPointer_UTF8 ("\xc3\xa9"), 4200)));

    // The padding brings the total to exactly 4194305 bytes. It is white space after the root
    // element, so the size is all that separates this file from the good one.
    auto fourMebibytesAndOne = juce::String::repeatedString (" ", 4 * 1024 * 1024 + 1 - good.getNumBytesAsUTF8());
    fourMebibytesAndOne = good + fourMebibytesAndOne;

    struct Case { const char* what; juce::MemoryBlock bytes; };
    const auto text = [] (const juce::String& s) { return juce::MemoryBlock (s.toRawUTF8(), s.getNumBytesAsUTF8()); };

    // The binary case needs its explicit length of 18 because the literal contains zero bytes, and
    // its final "5" is a separate literal so that it isn't read as part of the \x01 escape. Among
    // the state sizes, 4294967295 is 2^32 - 1, which becomes -1 in 32 bits, and 2000000000
    // promises far more bytes than its seven characters can hold.
    const Case cases[] = {
        { "an empty file", {} },
        { "random bytes", randomBytes },
        { "a file cut in half", text (good.substring (0, good.length() / 2)) },
        { "a file cut after a tag", text (good.upToLastOccurrenceOf ("</PROPERTIES>", false, false)) },
        { "another root", text (header + "<SETTINGS>" + everyKey() + "</SETTINGS>") },
        { "text with no XML", text ("windowX=5\n") },
        { "JUCE's binary properties", juce::MemoryBlock ("PROP\x01\0\0\0\x07windowX\x01" "5", 18) },
        { "UTF-16", utf16 },
        { "a leading comment longer than JUCE's first read", text (longLeadingComment) },
        { "a character cut by JUCE's first read", text (cutCharacter) },
        { "more than 4 MiB", text (fourMebibytesAndOne) },
        { "an audio set-up text with a processing instruction",
          text (settingsText (value ("audioSetup", "&lt;A&gt;&lt;?x?&gt;t&lt;/A&gt;"))) },
        { "an audio set-up text with 5000 elements",
          text (settingsText (value ("audioSetup", juce::String::repeatedString ("&lt;a/&gt;", 5000)))) },
        { "another value with a processing instruction",
          text (settingsText (value ("lastStateFile", " &lt;A&gt;&lt;?x?&gt;t&lt;/A&gt;"))) },
        // Found by fuzzing: JUCE's single-line writer crashes on it.
        { "an element after text in a stored value",
          text (settingsText ("  <VALUE name=\"x\"><A>t<B a=\"" + juce::String::repeatedString ("0", 64) + "\" b=\"1\"/></A></VALUE>")) },
        { "a channel mask of 4097 digits",
          text (settingsText (audioSetup ("audioDeviceOutChans=\"" + juce::String::repeatedString ("1", 4097) + "\""))) },
        { "a huge exponent in the sample rate", text (settingsText (audioSetup ("audioDeviceRate=\"1e1234567890\""))) },
        { "a window position past 2^30", text (settingsText (value ("windowX", "1073741825"))) },
        { "a window position near the int limit", text (settingsText (value ("windowY", "-2147483000"))) },
        { "a negative state size", text (settingsText (value ("filterState", "-1.VMjLgDN"))) },
        { "a state size that wraps to negative", text (settingsText (value ("filterState", "4294967295.VMjLgDN"))) },
        { "a state size beyond its characters", text (settingsText (value ("filterState", "2000000000.VMjLgDN"))) },
    };

    for (const auto& c : cases)
        withinTenSeconds (c.what, [&] { EXPECT_FALSE (isReadable (c.bytes)) << c.what; });
}

// The same settings as the host reads them, one form after another: every
// file the check lets through must load, and its reads and its saved state
// pass the fuzz checks.
TEST (SettingsFile, EveryCorpusSeedPassesTheFuzzChecks)
{
    // Without a name pattern this takes in the damaged seeds too. Being refused is no failure
    // here.
    const auto seeds = corpusDirectory().findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (seeds.isEmpty()) << "no seeds in " << corpusDirectory().getFullPathName();

    juce::TemporaryFile scratch (".settings");

    for (const auto& seed : seeds)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (seed.loadFileAsData (bytes));
        EXPECT_EQ (settings_fuzz::exerciseSettingsFile (bytes.getData(), bytes.getSize(), scratch.getFile()), "")
            << seed.getFileName();
    }
}

// Gives each test a directory of its own, so that a count of the files in it shows exactly what
// the check created, moved or left.
class SettingsFileOnDisk : public ::testing::Test
{
protected:
    juce::TemporaryFile directory;
    juce::File settings;
    // 29 December 2026, 21:05:00 local time.
    const juce::Time now { 2026, 11, 29, 21, 5, 0, 0, true };

    void SetUp() override
    {
        ASSERT_TRUE (directory.getFile().createDirectory());
        // This only names the path. No file exists there until a test writes one, so each test
        // starts with missing settings.
        settings = directory.getFile().getChildFile ("KOV-HULM.settings");
    }

    // TemporaryFile can delete a file or an empty directory, so the contents have to go before its
    // destructor runs.
    void TearDown() override { directory.getFile().deleteRecursively(); }

    juce::Array<juce::File> filesBeside() const
    {
        return directory.getFile().findChildFiles (juce::File::findFilesAndDirectories, false);
    }
};

TEST_F (SettingsFileOnDisk, MissingAndReadableFilesAreLeftAlone)
{
    // A missing file counts as readable: there is nothing to set aside, and the check must not
    // create anything either.
    EXPECT_EQ (setAsideUnreadableSettings (settings, now).outcome, SettingsFileCheck::Outcome::readable);
    EXPECT_TRUE (filesBeside().isEmpty());

    ASSERT_TRUE (settings.replaceWithText (settingsText (everyKey())));
    const auto check = setAsideUnreadableSettings (settings, now);
    EXPECT_EQ (check.outcome, SettingsFileCheck::Outcome::readable);
    // The one entry is the settings file itself, so no copy was put beside it.
    EXPECT_EQ (filesBeside().size(), 1);
    EXPECT_EQ (settings.loadFileAsString(), settingsText (everyKey()));
}

TEST_F (SettingsFileOnDisk, AnUnreadableFileIsKeptByteForByteUnderANewName)
{
    // The length of 52 takes in the 51 bytes of the text and the literal's terminating zero, so
    // the comparison below also proves that a zero byte and an invalid UTF-8 byte survive the
    // move.
    const juce::MemoryBlock damaged ("<PROPERTIES><VALUE name=\"audioSetup\"><A><?x?>t</A>\xff", 52);
    ASSERT_TRUE (settings.replaceWithData (damaged.getData(), damaged.getSize()));

    const auto first = setAsideUnreadableSettings (settings, now);
    EXPECT_EQ (first.outcome, SettingsFileCheck::Outcome::setAside);
    // The suffix is the fixture's fixed local time, as year, month, day, then hour, minute,
    // second. juce::Time counts months from 0, so its 11 appears as 12.
    EXPECT_EQ (first.keptAs, settings.getSiblingFile ("KOV-HULM.settings.unreadable-20261229-210500"));
    EXPECT_FALSE (settings.exists());

    juce::MemoryBlock kept;
    ASSERT_TRUE (first.keptAs.loadFileAsData (kept));
    EXPECT_TRUE (kept == damaged);

    // Another one in the same second, then an empty file and a directory.
    ASSERT_TRUE (settings.replaceWithData (damaged.getData(), damaged.getSize()));
    // The time is the same as before, so the first name is taken and the counter starts at 2. An
    // earlier kept file must never be overwritten.
    EXPECT_EQ (setAsideUnreadableSettings (settings, now).keptAs,
               settings.getSiblingFile ("KOV-HULM.settings.unreadable-20261229-210500-2"));

    ASSERT_TRUE (settings.create());
    EXPECT_EQ (setAsideUnreadableSettings (settings, now).keptAs,
               settings.getSiblingFile ("KOV-HULM.settings.unreadable-20261229-210500-3"));

    // The path is free again after the previous call moved the empty file away, which is what lets
    // a directory be created under the same name.
    ASSERT_TRUE (settings.createDirectory());
    const auto directoryCheck = setAsideUnreadableSettings (settings, now);
    EXPECT_EQ (directoryCheck.outcome, SettingsFileCheck::Outcome::setAside);
    EXPECT_TRUE (directoryCheck.keptAs.isDirectory());
    EXPECT_FALSE (settings.exists());
    // Three kept files and one kept directory: none replaced another.
    EXPECT_EQ (filesBeside().size(), 4);
}

#if JUCE_LINUX
// A file that no rename can move: the check says so and leaves it.
TEST (SettingsFile, AFileThatCannotBeMovedStaysWhereItIs)
{
    // On Linux this file can be read but holds no XML, so the check fails it, and procfs allows no
    // rename, even for root.
    const juce::File unmovable ("/proc/version");
    const auto check = setAsideUnreadableSettings (unmovable, juce::Time::getCurrentTime());
    EXPECT_EQ (check.outcome, SettingsFileCheck::Outcome::unreadableInPlace);
    // With nothing moved, keptAs names the original path, so a caller can report where the file is
    // in either outcome.
    EXPECT_EQ (check.keptAs, unmovable);
    EXPECT_TRUE (unmovable.exists());
}
#endif
} // namespace
