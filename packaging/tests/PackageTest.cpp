// The Debian package of this build tree (cpack -G DEB): what it holds, in the installed tree's
// layout under /usr, nothing of the tests, and the package names it depends on, which are the
// packages scripts/setup.sh installs for running the suite. Installing it is not tried here.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Helpers.h"
#include "TestProcesses.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_platform::ReadWhole;

// Runs a command in folder with its output into file; its exit code, -1 when it did not end
// within the limit (it is then ended by pid).
int RunCommand(const std::vector<std::string>& command, const std::string& folder, const std::string& out,
        std::chrono::seconds limit) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    testing_platform::SpawnedProcess process(command, env, {.cwd = folder, .out = out, .err = out + ".err"});
    return process.WaitExit(limit);
}

TEST(Package, HoldsTheInstalledTreeUnderUsrAndDependsOnTheRuntimePackages) {
    testing_platform::Watchdog watchdog{std::chrono::seconds(280)};
    char tmpl[] = "/tmp/tkvp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string base = tmpl;
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{base};

    ASSERT_EQ(RunCommand({CPACK_COMMAND, "-G", "DEB", "--config", std::string(TKV_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                   base + "/out"},
                  base, base + "/cpack.out", 240s),
              0)
        << ReadWhole(base + "/cpack.out") << ReadWhole(base + "/cpack.out.err");
    std::vector<std::string> debs;
    for (const auto& e : fs::directory_iterator(base + "/out"))
        if (e.path().extension() == ".deb") debs.push_back(e.path().string());
    ASSERT_EQ(debs.size(), 1u);

    ASSERT_EQ(RunCommand({"/usr/bin/dpkg-deb", "--contents", debs[0]}, base, base + "/contents", 60s), 0);
    std::vector<std::string> paths;
    std::istringstream contents(ReadWhole(base + "/contents"));
    for (std::string line; std::getline(contents, line);) {
        // "-rwxr-xr-x root/root 12345 2026-01-01 00:00 ./usr/bin/Trellan32"
        const auto at = line.find(" ./");
        if (at != std::string::npos) paths.push_back(line.substr(at + 1));
    }
    auto holds = [&](const std::string& path) {
        for (const auto& p : paths)
            if (p == path) return true;
        return false;
    };
    for (const char* path :
         {"./usr/bin/Trellan32", "./usr/bin/mossfen32", "./usr/bin/LORRIM", "./usr/bin/lorrim_setup", "./usr/bin/WFL_VER32",
          "./usr/bin/verstamp", "./usr/lib/libSelvane32.so", "./usr/lib/libBrannoc32.so", "./usr/lib/libCorbelink.so",
          "./usr/lib/libAmbrel32.so", "./usr/lib/libOrvelApiXdr.so", "./usr/lib/libplatform.so",
          "./usr/lib/libplatform_qt.so", "./usr/include/Selvane32.h", "./usr/share/tkv/tkvsetup32.ini",
          "./usr/share/tkv/ADMIN32.RPT", "./usr/share/applications/tkv-trellan32.desktop",
          "./usr/share/applications/tkv-lorrim.desktop", "./usr/share/icons/hicolor/scalable/apps/tkv-trellan32.svg",
          "./usr/share/doc/tkv/README.md"})
        EXPECT_TRUE(holds(path)) << path;
    const std::regex ofTests("_tests|fuzz|bench|peer|probe|standin|fakemodem|outside_diag|Echo");
    for (const auto& p : paths) {
        EXPECT_FALSE(std::regex_search(p, ofTests)) << p;
        EXPECT_EQ(p.rfind("./usr/", 0) == 0 || p == "./", true) << p;
    }

    // The package's name, its version (the version stamp's numbers), and its dependencies: the runtime
    // list of scripts/setup.sh, in its order.
    ASSERT_EQ(RunCommand({"/usr/bin/dpkg-deb", "--field", debs[0], "Package", "Version", "Depends"}, base, base + "/fields", 60s), 0);
    const std::string script = ReadWhole(std::string(TKV_SOURCE_DIR) + "/scripts/setup.sh");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(script, m, std::regex("runtime_packages=\\(([^)]*)\\)")));
    std::istringstream names(m[1].str());
    std::string depends;
    for (std::string name; names >> name;) depends += (depends.empty() ? "" : ", ") + name;
    EXPECT_EQ(ReadWhole(base + "/fields"),
              "Package: tkv-suite\nVersion: " TKV_PACKAGE_VERSION "\nDepends: " + depends + "\n");
}

}  // namespace
