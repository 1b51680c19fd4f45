// The runtime directory: where it is, how it is made, and when it is refused.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <thread>

#include "platform/RuntimeDir.h"

namespace {

// Tests how the runtime directory is chosen from the environment, how it is created and why it may
// be refused. Each fixture test works under a fresh temporary root with the three variables
// cleared, so it starts from no setting and adds its own. TearDown puts the environment back and
// deletes the root. The file name tests further down need no directory and use no fixture.
class RuntimeDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, and tmpl then
        // holds the real path.
        std::string tmpl = (std::filesystem::temp_directory_path() / "tkv-rt-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        for (const char* v : {"TKV_RUNTIME_DIR", "XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* old = std::getenv(v);
            // An empty optional means the variable was unset, which TearDown must tell apart from
            // one set to an empty string.
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            unsetenv(v);
        }
    }
    void TearDown() override {
        for (auto& [k, v] : saved_) {
            if (v)
                setenv(k.c_str(), v->c_str(), 1);
            else
                unsetenv(k.c_str());
        }
        (void)!std::system(("chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'").c_str());
    }
    static unsigned Mode(const std::string& p) {
        struct stat st {};
        // lstat reports on a link itself, not its target. The failure value 0xFFFF lies outside
        // the 07777 mask, so it never equals a real mode.
        return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
    }
    std::string root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RuntimeDir, PrecedenceAndCreation) {
    // Variables are added one at a time and the earlier ones stay set, so each new answer also
    // proves precedence: TKV_RUNTIME_DIR over XDG_RUNTIME_DIR over TMPDIR. The first is used as
    // given, the second gets "/tkv" and the last "/tkv-" with the user id, as its directory may be
    // shared between users.
    setenv("TMPDIR", root_.c_str(), 1);
    EXPECT_EQ(platform::RuntimeDirectory(), root_ + "/tkv-" + std::to_string(getuid()));

    setenv("XDG_RUNTIME_DIR", (root_ + "/xdg").c_str(), 1);
    EXPECT_EQ(platform::RuntimeDirectory(), root_ + "/xdg/tkv");
    EXPECT_EQ(Mode(root_ + "/xdg"), 0700u);  // missing parts are made private too
    EXPECT_EQ(Mode(root_ + "/xdg/tkv"), 0700u);

    setenv("TKV_RUNTIME_DIR", (root_ + "/own/run/").c_str(), 1);
    // Starts non-empty to show that success clears the reason.
    std::string reason = "stale";
    EXPECT_EQ(platform::RuntimeDirectory(&reason), root_ + "/own/run");
    EXPECT_EQ(reason, "");
    EXPECT_EQ(Mode(root_ + "/own/run"), 0700u);

    // A relative setting is taken from the working directory and made absolute.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    setenv("TKV_RUNTIME_DIR", "rel/./dir", 1);
    std::string got = platform::RuntimeDirectory();
    // Restored before the result is checked, so a mismatch cannot leave later tests in a directory
    // about to be deleted.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(got, root_ + "/rel/dir");
}

TEST_F(RuntimeDir, RefusedWithTheReason) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> make;  // prepares the directory, returns its path
        const char* reason;
    };
    // Each case spoils one thing and leaves the rest in order, so the reason found can only come
    // from that fault. The text in reason is a fragment of the full message.
    const std::vector<Case> cases = {
        {"a file",
         [](const std::string& r) {
             std::ofstream(r + "/f") << "x";
             return r + "/f";
         },
         "not a directory"},
        {"a link to a private directory",
         [](const std::string& r) {
             mkdir((r + "/real").c_str(), 0700);
             (void)!symlink((r + "/real").c_str(), (r + "/link").c_str());
             return r + "/link";
         },
         "symbolic link"},
        {"group access",
         [](const std::string& r) {
             mkdir((r + "/g").c_str(), 0700);
             // mkdir's mode is cut by the umask, so the group bits are set with chmod to be sure
             // they are there.
             chmod((r + "/g").c_str(), 0750);
             return r + "/g";
         },
         "0750"},
        {"others' search right",
         [](const std::string& r) {
             mkdir((r + "/o").c_str(), 0700);
             chmod((r + "/o").c_str(), 0701);
             return r + "/o";
         },
         "0701"},
        {"too long for a socket name", [](const std::string& r) { return r + "/" + std::string(80, 'x'); }, "too long"},
        {"a parent that cannot be written",
         [](const std::string& r) {
             // Readable and searchable but not writable, so creating "sub" inside it fails.
             mkdir((r + "/ro").c_str(), 0500);
             return r + "/ro/sub";
         },
         "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Matched by the text of the name, so renaming that case means changing it here too.
        if (std::string(c.name) == "a parent that cannot be written" && geteuid() == 0) continue;  // root writes anyway
        std::string path = c.make(root_);
        setenv("TKV_RUNTIME_DIR", path.c_str(), 1);
        std::string reason;
        EXPECT_EQ(platform::RuntimeDirectory(&reason), "");
        // The message must name the offending path as well as the cause, so a user can find what
        // to put right.
        EXPECT_NE(reason.find(path), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST_F(RuntimeDir, RefusedWhenAnotherUserOwnsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    std::string path = root_ + "/theirs";
    // Mode 0700 passes the access check, leaving the owner as the only ground for refusal.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    setenv("TKV_RUNTIME_DIR", path.c_str(), 1);
    std::string reason;
    EXPECT_EQ(platform::RuntimeDirectory(&reason), "");
    EXPECT_NE(reason.find("owned by user 65534"), std::string::npos) << reason;
}

TEST(RuntimeFileName, NamesBecomeSafeBoundedFileNames) {
    struct Case {
        std::string kind, name, expected;
    };
    const std::vector<Case> exact = {
        {"class", "OneTrellan32Class", "class-OneTrellan32Class"},
        {"event", "QMV7182Lorrimer32BitEvent", "event-QMV7182Lorrimer32BitEvent"},
        {"rpc", "6238dc00-af17-11cd-b799-00aa003cd575-1.0", "rpc-6238dc00-af17-11cd-b799-00aa003cd575-1.0"},
    };
    for (const Case& c : exact) EXPECT_EQ(platform::RuntimeFileName(c.kind, c.name), c.expected);

    // The last name passes its length because a plain C string would end at the embedded zero,
    // leaving just "nul".
    const std::vector<std::string> unsafe = {"Lorrimer - RptDoc",   "../../etc/passwd",       "a/b", "..", "x\ny",
                                             std::string(200, 'n'), std::string("nul\0in", 6)};
    std::set<std::string> seen;
    for (const std::string& n : unsafe) {
        std::string f = platform::RuntimeFileName("class", n);
        SCOPED_TRACE(f);
        EXPECT_LE(f.size(), platform::kRuntimeNameMax);
        EXPECT_EQ(f.find('/'), std::string::npos);
        EXPECT_EQ(f.find('\0'), std::string::npos);
        EXPECT_EQ(f.rfind("class-", 0), 0u);
        // insert reports false for a file name already in the set, which catches two different
        // names that were mapped to one.
        EXPECT_TRUE(seen.insert(f).second) << "two names share a file";
    }
    // Replacing a character never makes two names meet.
    EXPECT_NE(platform::RuntimeFileName("class", "a b"), platform::RuntimeFileName("class", "a_b"));
}

// A directory changed through SetEnvironment while another thread resolves it (as the client
// library's start-up thread does whenever it binds): every resolution is one of the settings,
// the last one holds afterwards, and unsetting falls back. The thread-sanitizer build checks
// that the change and the reads are ordered.
TEST_F(RuntimeDir, SetEnvironmentBesideAResolvingThreadGivesOneOfTheSettings) {
    const std::string a = root_ + "/a", b = root_ + "/b";
    std::atomic<bool> stop{false};
    // Only the resolver touches this set until the join, so it needs no lock.
    std::set<std::string> seen;
    platform::SetEnvironment("TKV_RUNTIME_DIR", a.c_str());
    std::thread resolver([&] {
        while (!stop) seen.insert(platform::RuntimeDirectory());
    });
    // The last pass has i = 199, which is odd, so b is the setting that must hold afterwards.
    for (int i = 0; i < 200; ++i) platform::SetEnvironment("TKV_RUNTIME_DIR", (i % 2 ? b : a).c_str());
    stop = true;
    resolver.join();
    for (const std::string& s : seen) EXPECT_TRUE(s == a || s == b) << s;
    EXPECT_EQ(platform::RuntimeDirectory(), b);
    platform::SetEnvironment("TKV_RUNTIME_DIR", nullptr);
    EXPECT_EQ(std::getenv("TKV_RUNTIME_DIR"), nullptr);
    // With the other two variables unset, the answer falls back to TMPDIR.
    setenv("TMPDIR", root_.c_str(), 1);
    EXPECT_EQ(platform::RuntimeDirectory(), root_ + "/tkv-" + std::to_string(getuid()));
}

}  // namespace
