// The engineering dialogs' logic: the sequences and their conversion, the transfer records,
// and the boxes for what cannot be sent.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "temp_dir.h"
#include "ui/EngineeringLogic.h"

namespace tkv::eng {
namespace {

// Records what the logic passes on, so a test can check both the content and the number of calls
// without a running stack.
struct FakeStack : EngineeringStack {
    std::vector<std::string> logs;
    std::vector<proto::TransferRecord> started;
    int stops = 0;
    void CreateLog(const std::string& text) override { logs.push_back(text); }
    void StartTransfer(const proto::TransferRecord& record) override { started.push_back(record); }
    void StopTransfer() override { ++stops; }
};

// A caret followed by a lower-case n becomes a line feed; another caret is dropped and the
// character after it is read afresh. So in "^^n" the first caret goes and the remaining "^n" still
// converts, while "n^N" keeps its capital N and gives "nN".
TEST(RuntimeReportsLogic, ConvertsLineFeedsAndDropsOtherCarets) {
    const struct {
        const char* field;
        const char* sent;
    } cases[] = {
        {"^nab", "\nab"}, {"a^nb", "a\nb"}, {"ab^n", "ab\n"},
        {"^^n", "\n"},    {"ab^", "ab"},    {"^x", "x"},
        {"", ""},         {"^", ""},        {"5^n1^nq^nq^nq^n", "5\n1\nq\nq\nq\n"},
        {"n^N", "nN"},
    };
    for (const auto& c : cases) EXPECT_EQ(RuntimeReportsLogic::Convert(c.field), c.sent) << c.field;
}

// "Ess" gets 13 spaces to reach 16 characters, while "Task Stack Depth" is exactly 16 long and
// gets none. Either way the tab lands at index 16, which the loop checks for each entry; a longer
// name would push it further.
TEST(RuntimeReportsLogic, EntriesAreRowsOfNamePaddedToSixteenATabAndTheSequence) {
    const auto& entries = RuntimeReportsLogic::Entries();
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(RuntimeReportsLogic::RowText(entries[0]), "Ess             \t5^n1^nq^nq^nq^n");
    EXPECT_STREQ(entries[14].name, "Task Stack Depth");
    EXPECT_EQ(RuntimeReportsLogic::RowText(entries[14]), "Task Stack Depth\t4^nq^nq^n");
    EXPECT_STREQ(entries[9].sequence, "z^n2^n100^n900^nq^nq^n");
    EXPECT_STREQ(entries[19].name, "Enable RDT Log");
    for (const auto& e : entries) {
        const std::string row = RuntimeReportsLogic::RowText(e);
        EXPECT_EQ(row.find('\t'), 16u) << e.name;
    }
}

TEST(RuntimeReportsLogic, SendsWhatFitsTheRecordAndNothingElse) {
    platform::RecordingMessageBoxes boxes;
    FakeStack stack;
    RuntimeReportsLogic logic(stack);
    logic.Select(0);
    EXPECT_EQ(logic.field(), "5^n1^nq^nq^nq^n");
    EXPECT_TRUE(logic.Send());
    logic.Select(99);  // no such row: the field stays
    EXPECT_EQ(logic.field(), "5^n1^nq^nq^nq^n");

    logic.SetField("");
    EXPECT_FALSE(logic.Send());
    // The field is not empty here, so the check for nothing to send has to look at the converted
    // text.
    logic.SetField("^^^");
    EXPECT_FALSE(logic.Send()) << "converts to nothing";

    // 50 converted characters go; 51 do not, with a box. "^n" counts as one.
    logic.SetField(std::string(48, 'a') + "^n^n");
    // The field holds 52 characters, but each "^n" shrinks to one, giving 48 + 2 = 50. With 49
    // letters the result is 51 and is refused, so the limit applies after conversion.
    EXPECT_TRUE(logic.Send());
    logic.SetField(std::string(49, 'a') + "^n^n");
    EXPECT_FALSE(logic.Send());
    // Only row 0 and the 50-character sequence were sent. The single box belongs to the
    // 51-character one, so the two empty sends were refused silently.
    ASSERT_EQ(stack.logs.size(), 2u);
    EXPECT_EQ(stack.logs[0], "5\n1\nq\nq\nq\n");
    EXPECT_EQ(stack.logs[1], std::string(48, 'a') + "\n\n");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "The sequence is longer than 50 characters.");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Runtime Reports");
}

// BeginFtp claims the one slot and fails while it is taken; EndFtp has to be called before another
// can begin.
TEST(RuntimeReportsLogic, OneFtpSelectionAtATime) {
    FakeStack stack;
    RuntimeReportsLogic logic(stack);
    EXPECT_TRUE(logic.BeginFtp());
    EXPECT_FALSE(logic.BeginFtp());
    logic.EndFtp();
    EXPECT_TRUE(logic.BeginFtp());
}

TEST(FtpSelectionLogic, RecordsCarryTheHostOfThePlatformText) {
    platform::RecordingMessageBoxes boxes;
    const auto& platforms = FtpSelectionLogic::Platforms();
    ASSERT_EQ(platforms, (std::vector<std::string>{"Ess ", "Iot", "Ui", "Local Host"}));
    const std::uint16_t hosts[] = {0, 1, 2, 127};
    for (int i = 0; i < 4; ++i) {
        // The direction also serves as the file type's index, so a get is paired with netascii and
        // a put with octet.
        for (std::uint32_t direction : {0u, 1u}) {
            // A new fake for each combination keeps started at one record, so index 0 is the
            // record just made.
            FakeStack stack;
            FtpSelectionLogic logic(stack);
            logic.SetSource("esslog");
            logic.SetDestination("copy.txt");
            logic.SelectPlatform(i);
            logic.SelectFileType(static_cast<int>(direction));
            ASSERT_TRUE(direction == 0 ? logic.Get() : logic.Put());
            ASSERT_EQ(stack.started.size(), 1u);
            const auto& r = stack.started[0];
            EXPECT_EQ(r.host, hosts[i]) << platforms[static_cast<std::size_t>(i)];
            EXPECT_EQ(r.direction, direction);
            EXPECT_EQ(r.source, "esslog");
            EXPECT_EQ(r.destination, "copy.txt");
            EXPECT_EQ(r.mode, direction == 0 ? "netascii" : "octet");
        }
    }
    // The text need not equal a listed platform: "Essential" still gives host 0 and "Local" gives
    // 127. Case counts, and a text without a match gives nullopt rather than a default host.
    EXPECT_EQ(FtpSelectionLogic::HostOf("Essential"), 0);
    EXPECT_EQ(FtpSelectionLogic::HostOf("Local"), 127);
    EXPECT_EQ(FtpSelectionLogic::HostOf("ess"), std::nullopt) << "compared exactly";
    EXPECT_EQ(FtpSelectionLogic::HostOf(""), std::nullopt);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The source is checked before the destination, so with both empty the box names the source.
TEST(FtpSelectionLogic, AMissingNameIsABoxAndNoTransfer) {
    const struct {
        const char* source;
        const char* destination;
        const char* box;
    } cases[] = {
        {"", "copy", "Must Enter a Source Filename"},
        {"", "", "Must Enter a Source Filename"},
        {"esslog", "", "Must Enter a Destination Filename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + "|" + c.destination);
        platform::RecordingMessageBoxes boxes;
        FakeStack stack;
        FtpSelectionLogic logic(stack);
        logic.SetSource(c.source);
        logic.SetDestination(c.destination);
        EXPECT_FALSE(logic.Get());
        EXPECT_FALSE(logic.Put());
        EXPECT_TRUE(stack.started.empty());
        // Get and Put each show their own box, hence two. The recorder is created anew for each
        // case, so the count starts from zero.
        ASSERT_EQ(boxes.Boxes().size(), 2u);
        EXPECT_EQ(boxes.Boxes()[0].text, c.box);
        EXPECT_EQ(boxes.Boxes()[0].caption, "Invalid Filename");
    }
}

TEST(FtpSelectionLogic, NamesAreCutToAHundredCharactersAndStopEndsTheTransfer) {
    FakeStack stack;
    FtpSelectionLogic logic(stack);
    // 101 is the shortest length that gets cut. An overlong name is shortened without stopping the
    // transfer, unlike an overlong sequence, which is refused.
    logic.SetSource(std::string(101, 's'));
    logic.SetDestination(std::string(150, 'd'));
    ASSERT_TRUE(logic.Put());
    EXPECT_EQ(stack.started[0].source, std::string(100, 's'));
    EXPECT_EQ(stack.started[0].destination, std::string(100, 'd'));
    logic.Stop();
    EXPECT_EQ(stack.stops, 1);
}

// Each step rewrites the setup file or adds the help file, and the next HelpFile call has to see
// the change, so a result kept from an earlier call would fail here.
TEST(EngineeringHelp, TheSetupFileNamesAnExistingHelpFile) {
    tkvtest::TempSuite suite;
    const std::string setup = suite.home() + "/tkvsetup32.ini";
    tkvtest::TempSuite::Write(setup, "");
    EXPECT_EQ(HelpFile(), std::nullopt) << "no key";
    tkvtest::TempSuite::Write(setup, "[HELP]\nHELPFILE=\n");
    EXPECT_EQ(HelpFile(), std::nullopt) << "empty key";
    const std::string help = suite.home() + "/tkv.html";
    tkvtest::TempSuite::Write(setup, "[HELP]\nHELPFILE=" + help + "\n");
    // The key already names the path, but the file is written only afterwards, so this step shows
    // that HelpFile checks for existence and not just for a value.
    EXPECT_EQ(HelpFile(), std::nullopt) << "missing file";
    tkvtest::TempSuite::Write(help, "<html></html>");
    EXPECT_EQ(HelpFile(), help);
}

}  // namespace
}  // namespace tkv::eng
