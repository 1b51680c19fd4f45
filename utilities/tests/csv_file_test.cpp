/*
 * Exercises the CSV reader through a small derived class that collects the fields of each line. A
 * line is read into the caller's buffer first, and fields are then taken from it one after another
 * until a comma or newline no longer ends one. The cases fix what happens with empty fields,
 * missing newlines and lines longer than the buffer.
 */
#include "utilities/CsvFile.h"

#include "temp_dir.h"

#include <vector>

namespace {

using tkvtest::TempSuite;

// Reads every line and the given number of fields of each.
class FieldReader : public CCsvFile {
public:
    FieldReader(const std::string& path, int fields, unsigned size = kLineBufferSize)
        : CCsvFile(path), fields_(fields), size_(size) {}
    int Load() override {
        char buf[kLineBufferSize];
        while (ReadString(buf, size_)) {
            std::vector<std::string> f;
            // Asks for the full number of fields even when the line has run out; the missing ones
            // come back empty, so the rows have equal length.
            for (int i = 0; i < fields_; ++i) f.push_back(NextField());
            rows.push_back(f);
        }
        return int(rows.size());
    }
    std::vector<std::vector<std::string>> rows;

private:
    int fields_;
    unsigned size_;
};

// One input file and the rows expected from it. The name becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct SplitCase {
    const char* name;
    const char* content;
    std::vector<std::vector<std::string>> rows;
};

class CsvSplit : public ::testing::TestWithParam<SplitCase> {};

// Four fields are requested from each line. An empty field ends the line, so "12,,45,Text" yields
// "12" and three empty texts.
TEST_P(CsvSplit, FieldsEndAtCommaOrNewline) {
    TempSuite suite;
    std::string path = suite.home() + "/t.csv";
    TempSuite::Write(path, GetParam().content);
    FieldReader reader(path, 4);
    EXPECT_EQ(reader.Load(), int(GetParam().rows.size()));
    EXPECT_EQ(reader.rows, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvSplit,
    ::testing::Values(SplitCase{"FourFields", "12,3,45,Paper jam\n", {{"12", "3", "45", "Paper jam"}}},
                      SplitCase{"LastLineWithoutNewline", "12,3,45,Paper jam", {{"12", "3", "45", ""}}},
                      SplitCase{"EmptyFieldStopsTheLine", "12,,45,Text\n", {{"12", "", "", ""}}},
                      SplitCase{"LeadingComma", ",3,45,Text\n", {{"", "", "", ""}}},
                      SplitCase{"CommaCutsText", "1,2,3,Jam, tray 2\n", {{"1", "2", "3", "Jam"}}},
                      SplitCase{"CrLf", "1,2,3,Paper jam\r\n", {{"1", "2", "3", "Paper jam"}}},
                      SplitCase{"EmptyLine", "\n1,2,3,x\n", {{"", "", "", ""}, {"1", "2", "3", "x"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvFile, LongLineArrivesAsTwoLines) {
    TempSuite suite;
    std::string path = suite.home() + "/t.csv";
    std::string line = "1,2,3," + std::string(194, 'x') + "\n";  // 200 characters and a newline
    ASSERT_EQ(line.size(), 201u);
    TempSuite::Write(path, line);
    FieldReader reader(path, 4);
    reader.Load();
    ASSERT_EQ(reader.rows.size(), 2u);
    // The first piece has 127 characters and no newline, so its text field is not read.
    EXPECT_EQ(reader.rows[0], (std::vector<std::string>{"1", "2", "3", ""}));
    // The first piece takes "1,2,3," and 121 of the 194 x characters, so 73 are left for the
    // second.
    EXPECT_EQ(reader.rows[1][0], std::string(73, 'x'));
}

TEST(CsvFile, CurrentLineAndPositionResetPerLine) {
    TempSuite suite;
    std::string path = suite.home() + "/t.csv";
    TempSuite::Write(path, "a,b\nc,d\n");
    // Zero fields, because the test calls ReadString and NextField itself and does not use Load.
    FieldReader reader(path, 0);
    char buf[128];
    ASSERT_TRUE(reader.ReadString(buf, sizeof buf));
    EXPECT_EQ(reader.NextField(), "a");
    // The field "b" is still unread here. The new line must start at its own first field and not
    // carry on from the old position.
    ASSERT_TRUE(reader.ReadString(buf, sizeof buf));
    EXPECT_EQ(reader.CurrentLine(), "c,d\n");
    EXPECT_EQ(reader.NextField(), "c");
    EXPECT_EQ(reader.NextField(), "d");
    EXPECT_EQ(reader.NextField(), "");
    EXPECT_FALSE(reader.ReadString(buf, sizeof buf));
    EXPECT_EQ(reader.CurrentLine(), "");
}

TEST(CsvFile, OpenFailureRaises) {
    TempSuite suite;
    // The exception comes from constructing the reader, before any line is requested.
    EXPECT_THROW(FieldReader(suite.home() + "/missing.csv", 1), platform::FileError);
}

}  // namespace
