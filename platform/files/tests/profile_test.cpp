/*
 * Runs the private-profile calls on small INI texts in a fresh suite directory and compares what
 * they return and, after writes, the file's exact bytes. Tables of cases drive the string reads,
 * integer reads and writes; both read tables share one sample text, so a change to it can affect
 * either. The remaining tests cover refused writes, file lookup, reading straight after writing,
 * and two processes writing to one file.
 */
#include "platform/profile.h"

#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace {

using tkvtest::TempSuite;

// Order matters here: the second Dup and the second [main] exist to be passed over, and orphan
// must stay above the first header. The last section switches to LF and ends without a line end,
// so the reader has to accept mixed line ends and an unfinished last line.
const char* kSample =
    "; leading comment\r\n"
    "orphan=before any section\r\n"
    "[Main]\r\n"
    "Name = Value with blanks  \r\n"
    "Quoted=\"  inside  \"\r\n"
    "Single='x'\r\n"
    "Unbalanced=\"open\r\n"
    "Inline=v ;not a comment\r\n"
    ";Hidden=no\r\n"
    "no equals sign here\r\n"
    "Dup=first\r\n"
    "Dup=second\r\n"
    "Empty=\r\n"
    "Number=12x\r\n"
    "Negative=-7\r\n"
    "Word=abc\r\n"
    "[main]\r\n"
    "Later=in a second section of the same name\r\n"
    "[Other]\n"
    "name=other section, LF only";

struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    // Capacity told to the call, terminator included: 6 leaves room for the five letters of
    // "Value". It must not exceed the 64 bytes of the test's buffer.
    uint32_t size;
    const char* expected;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, GivesValueOrDefault) {
    TempSuite suite;
    std::string file = suite.home() + "/sample.ini";
    TempSuite::Write(file, kSample);
    const ReadCase& c = GetParam();
    char buf[64];
    // The marks leave no zero byte in the buffer, so the comparison shows that the call itself
    // ends the text, even at size 1, where nothing but the terminator fits.
    std::memset(buf, '#', sizeof buf);
    uint32_t n = GetPrivateProfileString(c.section, c.key, c.def, buf, c.size, file.c_str());
    EXPECT_STREQ(buf, c.expected);
    // The count returned is that of the characters stored, without the terminator and after
    // cutting: "abcdef" at size 4 gives "abc" and 3.
    EXPECT_EQ(n, std::strlen(c.expected));
}

// A key that is present but empty gives "", not the default, while a null default reads as "". The
// default goes through the same trimming and cutting as a stored value. A lone opening quote is
// kept because quotes come off only as a matching pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(ReadCase{"Main", "Name", "d", 64, "Value with blanks"},
                      ReadCase{"MAIN", "nAmE", "d", 64, "Value with blanks"},  // names ignore case
                      ReadCase{"Main", "Name", "d", 6, "Value"},               // cut to size - 1
                      ReadCase{"Main", "Name", "d", 1, ""},
                      ReadCase{"Main", "Quoted", "d", 64, "  inside  "},  // one pair of quotes
                      ReadCase{"Main", "Single", "d", 64, "x"}, ReadCase{"Main", "Unbalanced", "d", 64, "\"open"},
                      ReadCase{"Main", "Inline", "d", 64, "v ;not a comment"},  // no inline comments
                      ReadCase{"Main", "Hidden", "dflt", 64, "dflt"},           // comment line
                      ReadCase{"Main", "no equals sign here", "dflt", 64, "dflt"},
                      ReadCase{"Main", "orphan", "dflt", 64, "dflt"},  // before any section
                      ReadCase{"Main", "Dup", "d", 64, "first"},       // first key wins
                      ReadCase{"Main", "Later", "dflt", 64, "dflt"},   // first section wins
                      ReadCase{"Main", "Empty", "dflt", 64, ""},
                      ReadCase{"Other", "Name", "d", 64, "other section, LF only"},
                      ReadCase{"Main", "Missing", "default  ", 64, "default"},  // default loses blanks
                      ReadCase{"Missing", "Name", "abcdef", 4, "abc"}, ReadCase{"Main", "Missing", nullptr, 64, ""}));

TEST(ProfileFile, MissingFileGivesDefaults) {
    TempSuite suite;
    std::string file = suite.home() + "/absent.ini";
    char buf[16];
    EXPECT_EQ(GetPrivateProfileString("S", "K", "dflt", buf, sizeof buf, file.c_str()), 4u);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(GetPrivateProfileInt("S", "K", -1, file.c_str()), -1);
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(TempSuite::Exists(file));
}

// A name without a folder resolves to TKV_HOME for reading and writing alike; if the two differed,
// a written setting would not be found again.
TEST(ProfileFile, BareNameLivesInTheSuiteDirectory) {
    TempSuite suite;
    TempSuite::Write(suite.home() + "/bare.ini", "[S]\nK=home\n");
    char buf[16];
    GetPrivateProfileString("S", "K", "", buf, sizeof buf, "bare.ini");
    EXPECT_STREQ(buf, "home");
    ASSERT_TRUE(WritePrivateProfileString("S", "New", "1", "bare.ini"));
    EXPECT_EQ(TempSuite::Read(suite.home() + "/bare.ini"), "[S]\nK=home\nNew=1\n");
}

struct IntCase {
    const char* key;
    int32_t def;
    int32_t expected;
};

class ProfileInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ProfileInt, ParsesLeadingDigits) {
    TempSuite suite;
    std::string file = suite.home() + "/sample.ini";
    TempSuite::Write(file, kSample);
    EXPECT_EQ(GetPrivateProfileInt("Main", GetParam().key, GetParam().def, file.c_str()), GetParam().expected);
}

// The default stands in for a missing or empty value only. Text that is present but does not start
// with a number gives 0: "abc" yields 0 rather than 5, and 'x' yields 0 once its quotes are off.
// "12x" stops at the x and yields 12.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileInt,
                         ::testing::Values(IntCase{"Number", 5, 12}, IntCase{"Negative", 5, -7}, IntCase{"Word", 5, 0},
                                           IntCase{"Empty", -3, -3}, IntCase{"Missing", -1, -1},
                                           IntCase{"Single", 9, 0}));

struct WriteCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only characters
    // googletest accepts there.
    const char* name;
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    // Null deletes the key; a null key as well deletes the whole section.
    const char* value;
    const char* after;
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, KeepsEveryOtherLine) {
    TempSuite suite;
    std::string file = suite.home() + "/w.ini";
    const WriteCase& c = GetParam();
    if (c.before) TempSuite::Write(file, c.before);
    // Success is expected even when the key to delete does not exist.
    EXPECT_NE(WritePrivateProfileString(c.section, c.key, c.value, file.c_str()), 0);
    EXPECT_EQ(TempSuite::Read(file), c.after);
}

// Replacing keeps the key's spelling in the file but drops the blanks around it: " k = old "
// written as K becomes "k=new". A new key goes after the section's last entry, ahead of the blank
// line that parts it from [T]. Deleting a section takes its comments along. Added lines copy the
// file's line ends; in the last case the final CR turns into LF while the earlier one stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    ::testing::Values(WriteCase{"CreatesFile", nullptr, "S", "K", "v", "[S]\nK=v\n"},
                      WriteCase{"ReplacesKeepsComments", "; c\n[S]\n;x\n k = old \nB=2\n", "s", "K", "new",
                                "; c\n[S]\n;x\nk=new\nB=2\n"},
                      WriteCase{"AddsAtEndOfSection", "[S]\nA=1\n\n[T]\nB=2\n", "S", "C", "3",
                                "[S]\nA=1\nC=3\n\n[T]\nB=2\n"},
                      WriteCase{"AddsSection", "[S]\nA=1", "T", "B", "2", "[S]\nA=1\n[T]\nB=2\n"},
                      WriteCase{"KeepsCrLf", "[S]\r\nA=1\r\n", "S", "B", "2", "[S]\r\nA=1\r\nB=2\r\n"},
                      WriteCase{"DeletesKey", "[S]\nA=1\nB=2\n", "S", "A", nullptr, "[S]\nB=2\n"},
                      WriteCase{"DeletesSection", "[S]\nA=1\n;in S\n[T]\nB=2\n", "S", nullptr, nullptr, "[T]\nB=2\n"},
                      WriteCase{"DeleteMissingIsNoChange", "[S]\nA=1\n", "S", "Z", nullptr, "[S]\nA=1\n"},
                      // A last line ending in a bare CR gets a full line end before anything is added.
                      WriteCase{"AddsSectionAfterBareCr", "[S]\r\nA=1\r\n[T]\r", "U", "B", "2",
                                "[S]\r\nA=1\r\n[T]\r\n[U]\r\nB=2\r\n"},
                      WriteCase{"AddsKeyAfterBareCr", "[S]\rA=1\r", "S", "B", "2", "[S]\rA=1\nB=2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of these would break the file's structure or could not be found again: "1\n[X]" would start
// a section, "A=B" would read back as key A, and "S]x" would close the header early. Names are
// judged after trimming, so " [A" counts as a header, "\t;A" as a comment and "  " as no name.
TEST(ProfileWriteRefusal, LineBreaksAndUnreadableNamesChangeNothing) {
    TempSuite suite;
    std::string file = suite.home() + "/w.ini";
    const std::string before = "[S]\nA=1\n";
    TempSuite::Write(file, before);
    struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {{"S", "A", "1\n[X]"}, {"S", "A\r", "1"}, {"S\n", "A", "1"},  {"S", "A=B", "1"}, {"S]x", "A", "1"},
                   {"S", ";A", "1"},     {"S", " [A", "1"}, {"S", "\t;A", "1"}, {"S", "  ", "1"},  {nullptr, "A", "1"}};
    for (const auto& r : refused) {
        EXPECT_EQ(WritePrivateProfileString(r.section, r.key, r.value, file.c_str()), 0)
            << (r.key ? r.key : "") << " / " << (r.value ? r.value : "");
    }
    // One comparison after the loop covers the whole table, since any refused call that still
    // wrote would leave its trace here.
    EXPECT_EQ(TempSuite::Read(file), before);
}

// A missing file is created, but a missing parent folder makes the write fail with 0.
TEST(ProfileWriteRefusal, DoesNotCreateTheDirectory) {
    TempSuite suite;
    std::string file = suite.home() + "/nodir/w.ini";
    EXPECT_EQ(WritePrivateProfileString("S", "K", "v", file.c_str()), 0);
    EXPECT_FALSE(TempSuite::Exists(suite.home() + "/nodir"));
}

// The rewrites follow one another at once, and "one" and "two" have the same length, so a reader
// keeping an old copy judged by size or a coarse file time would return the earlier value.
TEST(ProfileWrite, ValueWrittenIsTheValueReadNext) {
    TempSuite suite;
    std::string file = suite.home() + "/w.ini";
    char buf[16];
    for (const char* v : {"one", "two", "three"}) {
        ASSERT_TRUE(WritePrivateProfileString("S", "K", v, file.c_str()));
        GetPrivateProfileString("S", "K", "", buf, sizeof buf, file.c_str());
        EXPECT_STREQ(buf, v);
    }
    // Names with blanks around them are stored trimmed and found the same way.
    ASSERT_TRUE(WritePrivateProfileString(" T\t", " new value ", "x", file.c_str()));
    GetPrivateProfileString(" T\t", " new value ", "", buf, sizeof buf, file.c_str());
    EXPECT_STREQ(buf, "x");
    GetPrivateProfileString("T", "new value", "", buf, sizeof buf, file.c_str());
    EXPECT_STREQ(buf, "x");
}

// Two processes adding different keys to one file at the same time lose none.
TEST(ProfileWrite, ConcurrentProcessesLoseNothing) {
    TempSuite suite;
    std::string file = suite.home() + "/shared.ini";
    constexpr int kKeys = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kKeys; ++i) {
                std::string key = "P" + std::to_string(c) + "K" + std::to_string(i);
                // Children leave through _exit so that the TempSuite destructor does not run in
                // them and delete the folder while the other processes still use it. Code 2
                // reports a failed write to the parent.
                if (!WritePrivateProfileString(c ? "Two" : "One", key.c_str(), "v", file.c_str())) _exit(2);
            }
            _exit(0);
        }
        children[c] = pid;
    }
    // Bounded wait: a child that has not ended within the limit is killed and fails.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pid_t pid : children) {
        // If waitpid fails, the loop ends with this -1 in place, which does not read as a normal
        // exit, so the check below fails.
        int status = -1;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // The killed child still has to be collected; its status then shows the signal
                // instead of an exit code.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "writer did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kKeys; ++i) {
            std::string key = "P" + std::to_string(c) + "K" + std::to_string(i);
            char buf[4];
            // A lost key would give the empty default and a count of 0, where "v" gives 1.
            EXPECT_EQ(GetPrivateProfileString(c ? "Two" : "One", key.c_str(), "", buf, 4, file.c_str()), 1u) << key;
        }
}

}  // namespace
