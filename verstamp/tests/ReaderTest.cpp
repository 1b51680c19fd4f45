// The reader on damaged and foreign files: each gives a clear message and exit 1, never a read
// past the file (the sanitizer build checks that every case reads only the bytes it was given).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "../../platform/tests/Helpers.h"
#include "RunProgram.h"
#include "StampFiles.h"
#include "VersionStamp.h"

using namespace testing_verstamp;
using testing_platform::Watchdog;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The stamped file that the cases below damage; kReader is the program run on the results.
const std::string kProgram = TKV_WFL_VER32;
const std::string kReader = TKV_VERSTAMP;

// Writes the low n bytes of v, lowest first, matching the little-endian file. at() throws on a bad
// offset, so a wrong case fails instead of writing past the buffer.
void Put(Bytes& b, std::size_t at, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t Get(const Bytes& b, std::size_t at, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{b.at(at + i)} << (8 * i);
    return v;
}
// Gives the first occurrence, and throws when there is none, so a case cannot go on with a
// meaningless offset.
std::size_t Find(const Bytes& b, const Bytes& what) {
    auto it = std::search(b.begin(), b.end(), what.begin(), what.end());
    if (it == b.end()) throw std::runtime_error("pattern not in the file");
    return static_cast<std::size_t>(it - b.begin());
}
// Leaves out the terminating NUL; Locate adds one itself where its pattern needs it.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Where the stamp's notes lie in WFL_VER32 (a little-endian 64-bit ELF file, as built here).
struct Layout {
    std::size_t fixedDesc, stringsDesc;  // a note's size field lies 12 bytes before its description
};
// The string table is found by its note's name and the start of its description together, TKV,
// NUL, 040904B0, which is more specific than the table name alone. The 4-byte owner needs no
// padding, so the description starts 4 bytes into the match.
Layout Locate(const Bytes& file) {
    Bytes table = Text("TKV");
    table.push_back(0);
    const Bytes name = Text("040904B0");
    table.insert(table.end(), name.begin(), name.end());
    return {Find(file, ReleaseFixedBytes()), Find(file, table) + 4};
}

// The offset of the stamp section's entry in the section table.
std::size_t StampSectionEntry(const Bytes& file) {
    // Offsets of the 64-bit ELF header: the section table at 40, its entry size at 58, its count
    // at 60 and the names' index at 62. Within an entry, 24 is the section's file offset.
    const std::size_t table = Get(file, 40, 8), entry = Get(file, 58, 2), count = Get(file, 60, 2);
    const std::size_t names = Get(file, table + Get(file, 62, 2) * entry + 24, 8);
    const std::string wanted = ".note.tkv.version";
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = table + i * entry;
        const auto name = file.begin() + static_cast<std::ptrdiff_t>(names + Get(file, at, 4));
        // The NUL test keeps a longer name with the same beginning from matching. This walk trusts
        // the offsets it reads, so it must get the program's bytes before they are damaged.
        if (std::equal(wanted.begin(), wanted.end(), name) && name[wanted.size()] == 0) return at;
    }
    throw std::runtime_error("no stamp section");
}

struct DamageCase {
    const char* what;
    // Takes the bytes by value, so each case damages its own copy and the next one starts from the
    // intact program.
    std::function<Bytes(Bytes)> make;  // from WFL_VER32's bytes
    const char* error;                 // the reader's message
};

// Each case breaks one thing and leaves what the reader checks earlier intact, so that the
// expected message comes from the check it is meant for.
const DamageCase kCases[] = {
    {"a text file", [](Bytes) { return Text("#!/bin/sh\necho hello\n"); }, "not an ELF file"},
    {"an empty file", [](Bytes) { return Bytes{}; }, "not an ELF file"},
    {"a truncated ELF header", [](Bytes b) { return Bytes(b.begin(), b.begin() + 40); }, "truncated ELF header"},
    {"an unknown ELF class",
     [](Bytes b) {
         b[4] = 7;
         return b;
     },
     "unknown ELF class 7"},
    {"a section table past the end of the file",
     [](Bytes b) {
         // The offset itself lies in the file, but the 16 bytes after it cannot hold one 64-byte
         // entry.
         Put(b, 40, b.size() - 16, 8);
         return b;
     },
     "section table lies past the end of the file"},
    {"a section table offset that wraps around",
     [](Bytes b) {
         // This is 2^64 - 9; adding a 64-byte entry would wrap to 55, which looks like a place
         // inside the file. The reader has to compare without adding.
         Put(b, 40, ~std::uint64_t{0} - 8, 8);
         return b;
     },
     "section table lies past the end of the file"},
    {"more sections than the file holds",
     [](Bytes b) {
         // 32767 entries of 64 bytes need about 2 MB after the table's start. The value is not 0,
         // so the reader takes it as it is and does not ask section 0.
         Put(b, 60, 0x7FFF, 2);
         return b;
     },
     "section table lies past the end of the file"},
    {"the section names' index outside the table",
     [](Bytes b) {
         Put(b, 62, Get(b, 60, 2) + 3, 2);
         return b;
     },
     "the section names' index lies outside the section table"},
    {"the section names past the end of the file",
     [](Bytes b) {
         // Moves the names to 4 bytes before the end: the offset passes, and the size no longer
         // fits.
         Put(b, Get(b, 40, 8) + Get(b, 62, 2) * Get(b, 58, 2) + 24, b.size() - 4, 8);
         return b;
     },
     "the section names lie past the end of the file"},
    {"the stamp's section not a note",
     [](Bytes b) {
         // Offset 4 of an entry is its type, and 1 is SHT_PROGBITS. The name is untouched, so the
         // reader still finds the section.
         Put(b, StampSectionEntry(b) + 4, 1, 4);
         return b;
     },
     "damaged version stamp: its section is not a note section"},
    {"the stamp's section past the end of the file",
     [](Bytes b) {
         // Offset 32 is the section's size. The section starts after the header, so a size equal
         // to the whole file's must overrun.
         Put(b, StampSectionEntry(b) + 32, b.size(), 8);
         return b;
     },
     "damaged version stamp: its section lies past the end of the file"},
    {"a note size past its section",
     [](Bytes b) {
         Put(b, Locate(b).fixedDesc - 12, 0x10000, 4);
         return b;
     },
     "damaged version stamp: a note size past the end of its section"},
    {"a fixed part of the wrong size",
     [](Bytes b) {
         // 48 still fits in the section, so the bounds check passes and the comparison with 52
         // fails. The reader returns there, before it would look for a next note in the wrong
         // place.
         Put(b, Locate(b).fixedDesc - 12, 48, 4);
         return b;
     },
     "damaged version stamp: the fixed part has the wrong size"},
    {"a fixed part with the wrong signature",
     [](Bytes b) {
         // Changes the lowest byte of the signature from BD to 42; the size stays right, so the
         // signature check is reached.
         b[Locate(b).fixedDesc] ^= 0xFF;
         return b;
     },
     "damaged version stamp: the fixed part has the wrong signature"},
    {"a string table without its last NUL",
     [](Bytes b) {
         const std::size_t at = Locate(b).stringsDesc;
         // The size field 12 bytes back gives the description's length, so this is its last byte.
         b[at + Get(b, at - 12, 4) - 1] = 'x';
         return b;
     },
     "damaged version stamp: the string table does not end with a NUL"},
    {"a key without a value",
     [](Bytes b) {
         // CompanyName has 11 letters, so index 11 is its NUL. Overwriting it joins key and value
         // into one text, which makes the odd count even while the table's last NUL stays.
         b[Find(b, Text("CompanyName")) + 11] = ' ';
         return b;
     },
     "damaged version stamp: a key of the string table without a value"},
    // The test program itself: a program of the tests carries no stamp.
    {"an ELF file without the stamp", [](Bytes) { return FileBytes("/proc/self/exe"); }, "no version stamp"},
};

}  // namespace

// Runs each case twice: through ReadVersionStamp in this process, and through the program on a
// file, which also shows the exit status and which stream the message goes to.
TEST(VersionStampReader, DamagedFilesGiveAMessageAndExitOne) {
    Watchdog dog;
    Scratch dir;
    const Bytes program = FileBytes(kProgram);
    // The cases patch fixed 64-bit little-endian offsets, so another kind of file must stop the
    // test here.
    ASSERT_GT(program.size(), 64u);
    ASSERT_EQ(program[4], 2);  // ELFCLASS64
    ASSERT_EQ(program[5], 1);  // little-endian
    int n = 0;
    for (const DamageCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = c.make(program);
        const verstamp::ReadResult r = verstamp::ReadVersionStamp(bytes);
        EXPECT_FALSE(r.stamp.has_value());
        EXPECT_EQ(r.error, c.error);

        const std::string path = (dir.path() / ("case" + std::to_string(n++))).string();
        WriteFile(path, bytes);
        const ProgramRun run = RunProgram({kReader, path}, EnvironmentWith({}));
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.timedOut);
        // WEXITSTATUS means something only after WIFEXITED, so a crash by signal does not pass for
        // exit 1.
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "verstamp: " + path + ": " + c.error + "\n");
    }
}

// Cuts of the file, each in a buffer of exactly its size: the section table sits at the file's
// end, so no cut has a stamp, and none is read past. Every cut through the ELF header and the
// section table, and a spread of cuts between them.
TEST(VersionStampReader, EveryTruncationIsRefused) {
    Watchdog dog;
    const Bytes program = FileBytes(kProgram);
    const std::size_t sectionTable = static_cast<std::size_t>(Get(program, 40, 8));
    ASSERT_LT(sectionTable, program.size());
    // Steps of 61 are taken only while n + 64 is below the table's start, so none can jump over
    // it. With the table at 1000, 935 goes on to 996 and from there each byte is tried.
    for (std::size_t n = 0; n < program.size(); n += (n < 128 || n + 64 >= sectionTable) ? 1 : 61) {
        const Bytes cut(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(n));
        const verstamp::ReadResult r = verstamp::ReadVersionStamp(cut);
        ASSERT_FALSE(r.stamp.has_value()) << n;
        ASSERT_FALSE(r.error.empty()) << n;
    }
}

TEST(VersionStampReader, FilesThatCannotBeRead) {
    Scratch dir;
    EXPECT_EQ(verstamp::ReadVersionStampFile(dir.path().string()).error, "not a regular file");
    // Compared through strerror because the wording belongs to the C library.
    EXPECT_EQ(verstamp::ReadVersionStampFile((dir.path() / "missing").string()).error, std::strerror(ENOENT));
}

// The program prints each good file's stamp and the others' messages, and exits 1 for any bad one.
TEST(VersionStampReader, PrintsEachFileAndReportsTheBadOnes) {
    Watchdog dog;
    Scratch dir;
    const std::string text = (dir.path() / "notes.txt").string();
    WriteFile(text, Text("plain text\n"));

    const ProgramRun good = RunProgram({kReader, kProgram}, EnvironmentWith({}));
    EXPECT_TRUE(WIFEXITED(good.status) && WEXITSTATUS(good.status) == 0) << good.status;
    EXPECT_EQ(good.err, "");
    for (const char* line :
         {"File version:      0.3217.0.6004\n", "Product version:   0.3217.0.6004\n", "File OS:           4\n",
          "File type:         1\n", "Translation:       0x0409 0x04B0\n", "String table:      \"040904B0\"\n",
          "  FileDescription   \"Stores Version information  for Diagnostics ReleaseFile Set\"\n",
          "  FileVersion       \"0.3217.6004\"\n", "  OriginalFilename  \"WFL_VER32.dll\"\n"})
        EXPECT_NE(good.out.find(line), std::string::npos) << line << good.out;
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the file's name.
    EXPECT_EQ(good.out.rfind(kProgram + ":\n", 0), 0u);

    // The bad file comes first, to show that the program carries on after it and still exits 1.
    const ProgramRun mixed = RunProgram({kReader, text, kProgram}, EnvironmentWith({}));
    EXPECT_TRUE(WIFEXITED(mixed.status) && WEXITSTATUS(mixed.status) == 1) << mixed.status;
    EXPECT_EQ(mixed.err, "verstamp: " + text + ": not an ELF file\n");
    // The blank line depends on the argument's position, not on earlier output, so it appears
    // although the first file printed nothing here.
    EXPECT_EQ(mixed.out, "\n" + good.out);

    const ProgramRun none = RunProgram({kReader}, EnvironmentWith({}));
    EXPECT_TRUE(WIFEXITED(none.status) && WEXITSTATUS(none.status) == 2) << none.status;
    EXPECT_EQ(none.err, "usage: verstamp FILE...\n");
}

// A foreign stamp's texts reach the terminal only as printable characters.
TEST(VersionStampReader, ControlBytesArePrintedEscaped) {
    verstamp::Stamp s;
    s.tableName = "0409\n04B0";
    // Covers each branch of the escaping: a quote, a backslash, a control byte and a byte above
    // ASCII.
    s.strings = {{"Key\x1b", "a \"b\" \\ \x1b[2J\xff"}};
    const std::string out = verstamp::FormatStamp(s);
    EXPECT_NE(out.find("String table:      \"0409\\x0A04B0\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Key\\x1B           \"a \\\"b\\\" \\\\ \\x1B[2J\\xFF\"\n"), std::string::npos) << out;
}
