// The version stamp as the build writes it: in WFL_VER32 as readelf and our reader both read it,
// through strip, in every deliverable of the tree with its own names; and WFL_VER32's run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../platform/tests/Helpers.h"
#include "RunProgram.h"
#include "StampFiles.h"
#include "VersionStamp.h"

using namespace testing_verstamp;
using testing_platform::Watchdog;

namespace {

// Compares the stamps found in built files with the values that StampFiles.h expects, by two
// separate routes. StampOf takes a file through the suite's own reader, while Readelf runs the
// system tool and ReadelfNotes and ReadelfStrings turn its text back into bytes and strings. A
// tool's exit status is asserted before its output is used, because empty output would otherwise
// look like a missing stamp. The tests share no state that changes; those that need a folder make
// their own Scratch.
const std::string kProgram = TKV_WFL_VER32;

// A failed read is recorded with the reader's message and yields a default Stamp, so the caller's
// comparisons still run. The check is an EXPECT because gtest's ASSERT macros do not compile in a
// function that returns a value.
verstamp::Stamp StampOf(const std::string& path) {
    verstamp::ReadResult r = verstamp::ReadVersionStampFile(path);
    EXPECT_TRUE(r.stamp.has_value()) << path << ": " << r.error;
    return r.stamp.value_or(verstamp::Stamp{});
}

// Builds the expected bytes without using the reader: the table's name, then key and value in
// turn, each closed by one zero byte. The name "040904B0" with the single pair "A", "b" gives 9 +
// 2 + 2 = 13 bytes; an empty value still adds its zero.
std::vector<std::uint8_t> StringTableBytes(const std::string& name,
                                           const std::vector<std::pair<std::string, std::string>>& strings) {
    std::vector<std::uint8_t> b;
    auto add = [&b](const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    };
    add(name);
    for (const auto& [k, v] : strings) {
        add(k);
        add(v);
    }
    return b;
}

// The C locale keeps readelf's wording untranslated; the parsers below match its English text.
ProgramRun Readelf(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/readelf"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, EnvironmentWith({"LC_ALL=C"}));
}

// The description bytes of each note of our owner in readelf -n's listing of the stamp section.
std::vector<std::vector<std::uint8_t>> ReadelfNotes(const std::string& listing) {
    std::vector<std::vector<std::uint8_t>> notes;
    std::istringstream in(listing);
    std::string line;
    bool inSection = false, inNote = false;
    while (std::getline(in, line)) {
        // A heading decides anew whether the rows after it count, and closes a note left open by
        // the previous section.
        if (line.rfind("Displaying notes found in:", 0) == 0) {
            inSection = line.find(".note.tkv.version") != std::string::npos;
            inNote = false;
            continue;
        }
        if (!inSection) continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "TKV") {
            notes.emplace_back();
            inNote = true;
        } else if (inNote && line.find("description data:") != std::string::npos) {
            // What follows the colon is hex pairs parted by spaces: "description data: 09 04 b0
            // 04" appends 0x09, 0x04, 0xB0 and 0x04 to the note opened last.
            std::istringstream hex(line.substr(line.find(':') + 1));
            std::string h;
            while (hex >> h) notes.back().push_back(static_cast<std::uint8_t>(std::stoul(h, nullptr, 16)));
        } else if (!first.empty() && first != "Owner") {
            // A row that starts with another word ends the note, so description data of a
            // different owner is not added to ours. Blank rows and the column titles leave the
            // state alone.
            inNote = false;
        }
    }
    return notes;
}

// The strings readelf -p prints of a section, in order.
std::vector<std::string> ReadelfStrings(const std::string& dump) {
    std::vector<std::string> strings;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        const auto open = line.find("  [");
        const auto close = line.find("]  ");
        // A string row begins with its bracketed offset at column 0, such as "  [    10]  abc",
        // which yields "abc"; headings and blank rows fail this test.
        if (open != 0 || close == std::string::npos) continue;
        strings.push_back(line.substr(close + 3));
    }
    return strings;
}

// A file's name without the shared library's "lib" and ".so": "libplatform.so" is "platform".
std::string BaseName(std::string file) {
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0) {
        file.resize(file.size() - 3);
        if (file.rfind("lib", 0) == 0) file.erase(0, 3);
    }
    return file;
}

}  // namespace

TEST(VersionStamp, TheProgramCarriesTheReleaseVersion) {
    const verstamp::Stamp s = StampOf(kProgram);
    EXPECT_EQ(s.fixedBytes, ReleaseFixedBytes());
    EXPECT_EQ(s.fixed.signature, 0xFEEF04BDu);
    EXPECT_EQ(s.fixed.structVersion, 0x00010000u);
    EXPECT_EQ(verstamp::DottedVersion(s.fixed.fileVersionMS, s.fixed.fileVersionLS), "0.3217.0.6004");
    EXPECT_EQ(verstamp::DottedVersion(s.fixed.productVersionMS, s.fixed.productVersionLS), "0.3217.0.6004");
    EXPECT_EQ(s.fixed.flagsMask, 0u);
    EXPECT_EQ(s.fixed.flags, 0u);
    EXPECT_EQ(s.fixed.fileOS, 4u);
    EXPECT_EQ(s.fixed.fileType, 1u);
    EXPECT_EQ(s.fixed.fileSubtype, 0u);
    EXPECT_EQ(s.fixed.dateMS, 0u);
    EXPECT_EQ(s.fixed.dateLS, 0u);
    EXPECT_EQ(s.tableName, "040904B0");
    EXPECT_EQ(s.strings, ProgramStrings());
    EXPECT_EQ(s.stringBytes, StringTableBytes("040904B0", ProgramStrings()));
    EXPECT_EQ(s.language, 0x0409);
    EXPECT_EQ(s.codePage, 0x04B0);
    // Both numbers are stored low byte first, so 0x0409 becomes 09 04 and 0x04B0 becomes B0 04;
    // the table name spells the same two numbers in hex, high digits first.
    EXPECT_EQ(s.translationBytes, (std::vector<std::uint8_t>{0x09, 0x04, 0xB0, 0x04}));
}

TEST(VersionStamp, ReadelfReadsTheSameBytes) {
    Watchdog dog;
    const verstamp::Stamp s = StampOf(kProgram);

    const ProgramRun notes = Readelf({"-n", kProgram});
    ASSERT_TRUE(notes.started);
    ASSERT_TRUE(WIFEXITED(notes.status) && WEXITSTATUS(notes.status) == 0) << notes.err;
    const auto found = ReadelfNotes(notes.out);
    ASSERT_EQ(found.size(), 3u) << notes.out;  // written in the order 1, 2, 3
    EXPECT_EQ(found[0], ReleaseFixedBytes());
    EXPECT_EQ(found[1], s.stringBytes);
    EXPECT_EQ(found[1], StringTableBytes("040904B0", ProgramStrings()));
    EXPECT_EQ(found[2], s.translationBytes);

    const ProgramRun dump = Readelf({"-p", ".note.tkv.version", kProgram});
    ASSERT_TRUE(WIFEXITED(dump.status) && WEXITSTATUS(dump.status) == 0) << dump.err;
    std::vector<std::string> expected = {"040904B0"};
    for (const auto& [k, v] : ProgramStrings()) {
        expected.push_back(k);
        expected.push_back(v);
    }
    const auto strings = ReadelfStrings(dump.out);
    // The dump lists whatever printable text the section holds, not just the table, so the table
    // is sought as one unbroken run within it rather than compared with the whole.
    const auto at = std::search(strings.begin(), strings.end(), expected.begin(), expected.end());
    EXPECT_NE(at, strings.end()) << dump.out;

    // The section is allocated, so the loader's view (a PT_NOTE segment) holds it too.
    const ProgramRun segments = Readelf({"-lW", kProgram});
    ASSERT_TRUE(WIFEXITED(segments.status) && WEXITSTATUS(segments.status) == 0) << segments.err;
    // readelf prints the segments twice: first the headers with their types, then rows that list
    // sections by segment number without a type. The output is cut at this heading so that the two
    // halves can be joined by position.
    const auto mapping = segments.out.find("Section to Segment mapping:");
    ASSERT_NE(mapping, std::string::npos);
    std::istringstream rows(segments.out.substr(mapping));
    std::istringstream headers(segments.out.substr(0, mapping));
    std::string line;
    std::vector<std::string> types;
    while (std::getline(headers, line)) {
        // a program header row: "  TYPE  0xOFFSET ..."
        std::istringstream w(line);
        std::string type, offset;
        w >> type >> offset;
        // The second word must be a hex offset, which drops the column titles and the interpreter
        // line under INTERP; an extra entry here would shift the later types against their mapping
        // rows.
        if (line.rfind("  ", 0) == 0 && offset.rfind("0x", 0) == 0) types.push_back(type);
    }
    bool inNoteSegment = false;
    std::getline(rows, line);  // the heading
    std::getline(rows, line);  // "Segment Sections..."
    for (std::size_t i = 0; i < types.size() && std::getline(rows, line); ++i)
        if (types[i] == "NOTE" && line.find(".note.tkv.version") != std::string::npos) inNoteSegment = true;
    EXPECT_TRUE(inNoteSegment) << segments.out;
}

TEST(VersionStamp, StripKeepsIt) {
    Watchdog dog;
    Scratch dir;
    const std::string copy = (dir.path() / "WFL_VER32").string();
    const ProgramRun strip = RunProgram({"/usr/bin/strip", "-o", copy, kProgram}, EnvironmentWith({}));
    ASSERT_TRUE(WIFEXITED(strip.status) && WEXITSTATUS(strip.status) == 0) << strip.err;
    const verstamp::Stamp before = StampOf(kProgram), after = StampOf(copy);
    EXPECT_EQ(after.fixedBytes, before.fixedBytes);
    EXPECT_EQ(after.stringBytes, before.stringBytes);
    EXPECT_EQ(after.translationBytes, before.translationBytes);
}

// Every deliverable the build stamped (its list, written by tkv_stamp_deliverables) carries the
// release's fixed part and strings, with its own names; only WFL_VER32 has a FileDescription.
TEST(VersionStamp, EveryDeliverableCarriesItWithItsOwnNames) {
    std::ifstream manifest(TKV_STAMP_MANIFEST);
    ASSERT_TRUE(manifest) << TKV_STAMP_MANIFEST;
    std::vector<std::pair<std::string, std::string>> deliverables;
    std::string line;
    while (std::getline(manifest, line)) {
        const auto tab = line.find('\t');
        // A line is a target, a tab and a path. Without this stop, npos + 1 would wrap to 0 and
        // the whole line would pass as the path.
        ASSERT_NE(tab, std::string::npos) << line;
        deliverables.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    auto listed = [&](const std::string& target) {
        return std::any_of(deliverables.begin(), deliverables.end(), [&](auto& d) { return d.first == target; });
    };
    // These three guard the loop below, which would pass without checking anything if the list
    // were empty.
    EXPECT_TRUE(listed("WFL_VER32"));
    EXPECT_TRUE(listed("platform"));
    EXPECT_TRUE(listed("Brannoc32"));

    const verstamp::Stamp program = StampOf(kProgram);
    for (const auto& [target, path] : deliverables) {
        SCOPED_TRACE(target + " " + path);
        ASSERT_TRUE(std::filesystem::exists(path));
        const verstamp::Stamp s = StampOf(path);
        EXPECT_EQ(s.fixedBytes, program.fixedBytes);
        EXPECT_EQ(s.translationBytes, program.translationBytes);
        EXPECT_EQ(s.tableName, "040904B0");
        std::vector<std::pair<std::string, std::string>> expected;
        // The pairs are taken by copy so that value can be rewritten for this file. For
        // libplatform.so, InternalName becomes "platform" and OriginalFilename "libplatform.so",
        // while the remaining entries stay as in the program.
        for (auto [key, value] : ProgramStrings()) {
            if (target != "WFL_VER32") {
                if (key == "FileDescription") continue;
                const std::string file = std::filesystem::path(path).filename().string();
                if (key == "InternalName") value = BaseName(file);
                if (key == "OriginalFilename") value = file;
            }
            expected.emplace_back(key, value);
        }
        EXPECT_EQ(s.strings, expected);
    }
}

// Run with no display and an argument it must not read: it ends at once, silent, writing nothing.
TEST(VersionStamp, TheProgramRunsSilentlyAndWritesNothing) {
    Watchdog dog;
    Scratch dir;
    // The environment is written out in full so that no display setting reaches the program, and
    // HOME points at the scratch folder so that a file left there fails the emptiness check at the
    // end.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string()};
    for (const char* name : {"TKV_HOME", "TKV_RUNTIME_DIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    const ProgramRun run = RunProgram({kProgram, "--help", "x"}, env, dir.path().string());
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// It needs nothing beyond the C and C++ run time (and the sanitizers' in a sanitizer build).
TEST(VersionStamp, TheProgramLinksOnlyTheRuntime) {
    Watchdog dog;
    const ProgramRun dyn = Readelf({"-d", kProgram});
    ASSERT_TRUE(WIFEXITED(dyn.status) && WEXITSTATUS(dyn.status) == 0) << dyn.err;
    // Matched as prefixes, so "libc.so" accepts "libc.so.6" and "ld-linux" accepts the loader
    // under its per-architecture names.
    const std::vector<std::string> allowed = {"libc.so",    "libm.so",     "libstdc++.so", "libgcc_s.so",
                                              "libasan.so", "libubsan.so", "ld-linux"};
    std::istringstream in(dyn.out);
    std::string line;
    int needed = 0;
    while (std::getline(in, line)) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        ++needed;
        const auto open = line.find('['), close = line.find(']');
        ASSERT_NE(open, std::string::npos);
        const std::string lib = line.substr(open + 1, close - open - 1);
        EXPECT_TRUE(std::any_of(allowed.begin(), allowed.end(), [&](auto& a) { return lib.rfind(a, 0) == 0; })) << lib;
    }
    // Without this, output in which no NEEDED row was recognised would pass.
    EXPECT_GT(needed, 0);
}
