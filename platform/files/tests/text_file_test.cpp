/*
 * Reads small files through TextFile and checks line-end translation, the splitting of long lines,
 * and the errno value carried by FileError. ReadAllLines collects pieces until ReadString reports
 * the end, so a different buffer size changes how the same file is divided.
 */
#include "platform/text_file.h"

#include "temp_dir.h"

#include <cerrno>
#include <vector>

namespace {

using tkvtest::TempSuite;

// The size includes the terminator: 5 yields at most four characters a piece.
std::vector<std::string> ReadAllLines(platform::TextFile& f, unsigned size) {
    std::vector<std::string> lines;
    std::vector<char> buf(size);
    while (f.ReadString(buf.data(), size)) lines.emplace_back(buf.data());
    return lines;
}

TEST(TextFile, ReadsLinesInTextMode) {
    TempSuite suite;
    std::string path = suite.home() + "/t.txt";
    // Only a CR directly before LF is dropped, so the one inside "thr\ree" stays. The last line
    // comes back without an added "\n".
    TempSuite::Write(path, "one\r\ntwo\nthr\ree\r\nlast");
    platform::TextFile f(path);
    EXPECT_EQ(ReadAllLines(f, 128), (std::vector<std::string>{"one\n", "two\n", "thr\ree\n", "last"}));
}

TEST(TextFile, LongLineArrivesInPieces) {
    TempSuite suite;
    std::string path = suite.home() + "/t.txt";
    TempSuite::Write(path, std::string(10, 'a') + "\r\n");
    platform::TextFile f(path);
    // The CR LF counts as one character: 4 + 4 + 2 + "\n".
    EXPECT_EQ(ReadAllLines(f, 5), (std::vector<std::string>{"aaaa", "aaaa", "aa\n"}));
}

TEST(TextFile, OpenAndReadErrorsRaise) {
    TempSuite suite;
    try {
        platform::TextFile f(suite.home() + "/missing.txt");
        FAIL() << "opened a missing file";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.cause(), ENOENT);
    }
    // A directory opens for reading, then the read fails.
    platform::TextFile dir(suite.home());
    char buf[16];
    try {
        dir.ReadString(buf, sizeof buf);
        FAIL() << "read a directory";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.cause(), EISDIR);
    }
}

}  // namespace
