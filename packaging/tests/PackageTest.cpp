// The Debian package of this build tree (cpack -G DEB): what it holds, in the installed tree's
// layout under /usr, nothing of the tests; its fields, dependencies (dpkg-shlibdeps's and what
// the programs load at run time, as scripts/setup.sh lists it), shlibs file and ldconfig
// trigger; and what lintian says of it. Installing it is not tried here.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Helpers.h"
#include "ReadmeCommand.h"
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
    testing_platform::Watchdog watchdog{std::chrono::seconds(580)};
    std::string tmpl = (fs::temp_directory_path() / "tkvp-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string base = tmpl;
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{base};

    ASSERT_EQ(RunCommand({CPACK_COMMAND, "-G", "DEB", "--config", std::string(TKV_BUILD_DIR) + "/CPackConfig.cmake",
                          "-B", base + "/out"},
                         base, base + "/cpack.out", 400s),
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
        // (a link: "... ./usr/lib/libX.so -> libX.so.0")
        const auto at = line.find(" ./");
        if (at != std::string::npos) paths.push_back(line.substr(at + 1, line.find(" -> ", at + 1) - at - 1));
    }
    auto holds = [&](const std::string& path) {
        for (const auto& p : paths)
            if (p == path) return true;
        return false;
    };
    for (const char* path : {"./usr/bin/Trellan32",
                             "./usr/bin/mossfen32",
                             "./usr/bin/LORRIM",
                             "./usr/bin/lorrim_setup",
                             "./usr/bin/WFL_VER32",
                             "./usr/bin/verstamp",
                             "./usr/lib/libSelvane32.so",
                             "./usr/lib/libSelvane32.so.0",
                             "./usr/lib/libBrannoc32.so",
                             "./usr/lib/libCorbelink.so",
                             "./usr/lib/libAmbrel32.so",
                             "./usr/lib/libOrvelApiXdr.so",
                             "./usr/lib/tkv-suite/libplatform.so",
                             "./usr/lib/tkv-suite/libplatform.so.0",
                             "./usr/lib/tkv-suite/libplatform_qt.so",
                             "./usr/include/Selvane32.h",
                             "./usr/include/OrvelApiXdrCoders.h",
                             "./usr/include/tkv-suite/platform/Win.h",
                             "./usr/share/tkv/tkvsetup32.ini",
                             "./usr/share/tkv/ADMIN32.RPT",
                             "./usr/share/applications/tkv-trellan32.desktop",
                             "./usr/share/applications/tkv-lorrim.desktop",
                             "./usr/share/icons/hicolor/scalable/apps/tkv-trellan32.svg",
                             "./usr/share/doc/tkv-suite/README.md",
                             "./usr/share/doc/tkv-suite/copyright",
                             "./usr/share/doc/tkv-suite/changelog.gz",
                             "./usr/share/man/man1/Trellan32.1.gz",
                             "./usr/share/man/man1/mossfen32.1.gz",
                             "./usr/share/man/man1/LORRIM.1.gz",
                             "./usr/share/man/man1/lorrim_setup.1.gz",
                             "./usr/share/man/man1/WFL_VER32.1.gz",
                             "./usr/share/man/man1/verstamp.1.gz"})
        EXPECT_TRUE(holds(path)) << path;
    const std::regex ofTests("_tests|fuzz|bench|peer|probe|standin|fakemodem|outside_diag|Echo");
    // Nothing of the suite's own under a generic name in the system's shared folders.
    const std::regex generic("^\\./usr/(lib/libplatform|include/platform/|share/doc/tkv/)");
    for (const auto& p : paths) {
        EXPECT_FALSE(std::regex_search(p, ofTests)) << p;
        EXPECT_FALSE(std::regex_search(p, generic)) << p;
        EXPECT_EQ(p.rfind("./usr/", 0) == 0 || p == "./", true) << p;
    }

    // Its name, its version (the version stamp's numbers) and its maintainer, with an address.
    ASSERT_EQ(RunCommand({"/usr/bin/dpkg-deb", "--field", debs[0], "Package", "Version", "Maintainer"}, base,
                         base + "/fields", 60s),
              0);
    EXPECT_EQ(ReadWhole(base + "/fields"),
              "Package: tkv-suite\nVersion: " TKV_PACKAGE_VERSION "\nMaintainer: " TKV_PACKAGE_MAINTAINER "\n");

    // Its dependencies: the C and C++ runtimes, Qt and SQLite as dpkg-shlibdeps finds them in the
    // binaries, with versions, and each package of the run-time list in scripts/setup.sh.
    ASSERT_EQ(RunCommand({"/usr/bin/dpkg-deb", "--field", debs[0], "Depends"}, base, base + "/depends", 60s), 0);
    const std::string depends = ReadWhole(base + "/depends");
    for (const char* needed : {"libc6 (>= 2.34)", "libstdc++6 (>= ", "libgcc-s1 (>= ", "libqt6core6 (>= 6.",
                               "libqt6widgets6 (>= 6.", "libqt6printsupport6 (>= 6.", "libsqlite3-0 (>= "})
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
    const std::string script = ReadWhole(std::string(TKV_SOURCE_DIR) + "/scripts/setup.sh");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(script, m, std::regex("runtime_loaded_packages=\\(([^)]*)\\)")));
    std::istringstream names(m[1].str());
    int loaded = 0;
    for (std::string name; names >> name; ++loaded)
        EXPECT_TRUE(std::regex_search(depends, std::regex("(^|[ ,])" + name + "(,|\n| \\()")))
            << name << " in " << depends;
    EXPECT_GT(loaded, 0);
    // Each package once ("libqt6gui6, ..., libqt6gui6 (>= 6.4)" names one twice).
    std::map<std::string, int> named;
    std::istringstream entries(depends.substr(depends.find(':') + 1));
    for (std::string entry; std::getline(entries, entry, ',');) {
        std::istringstream words(entry);
        std::string name;
        if (words >> name) ++named[name];
    }
    EXPECT_GT(named.count("libqt6gui6"), 0u) << depends;
    for (const auto& [name, times] : named) EXPECT_EQ(times, 1) << name << " in " << depends;

    // Its control files: a shlibs line for every public library (soname 0, this version on) and
    // ldconfig by trigger.
    ASSERT_EQ(RunCommand({"/usr/bin/dpkg-deb", "--control", debs[0], base + "/control"}, base, base + "/ctrl", 60s), 0);
    const std::string shlibs = ReadWhole(base + "/control/shlibs");
    for (const char* library : {"Selvane32", "OrvelApiXdr", "Ambrel32", "Corbelink", "Brannoc32"})
        EXPECT_NE(shlibs.find(std::string("lib") + library + " 0 tkv-suite (>= " TKV_PACKAGE_VERSION ")\n"),
                  std::string::npos)
            << library << " in " << shlibs;
    // The platform layer, which a diagnostic program links too, from the package's own folder.
    EXPECT_NE(shlibs.find("libplatform 0 tkv-suite (>= " TKV_PACKAGE_VERSION ")\n"), std::string::npos) << shlibs;
    EXPECT_EQ(shlibs.find("platform_qt"), std::string::npos) << shlibs;
    EXPECT_NE(ReadWhole(base + "/control/triggers").find("activate-noawait ldconfig"), std::string::npos);

    // The changelog is a Debian changelog of this version, compressed with neither a name nor a
    // time inside (gzip -9n); so are the manual pages.
    ASSERT_EQ(RunCommand({"/usr/bin/dpkg-deb", "--extract", debs[0], base + "/tree"}, base, base + "/extract", 60s), 0);
    for (const char* gz : {"/tree/usr/share/doc/tkv-suite/changelog.gz", "/tree/usr/share/man/man1/Trellan32.1.gz"}) {
        const std::string bytes = ReadWhole(base + gz);
        ASSERT_GT(bytes.size(), 10u) << gz;
        EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << gz;
        EXPECT_EQ(bytes[3] & 0x08, 0) << gz << ": a file name inside";
        EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << gz << ": a time inside";
        EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 2u) << gz << ": not compressed at the best level";
    }
    ASSERT_EQ(RunCommand({"/bin/gzip", "-dc", base + "/tree/usr/share/doc/tkv-suite/changelog.gz"}, base,
                         base + "/changelog", 60s),
              0);
    EXPECT_EQ(ReadWhole(base + "/changelog").rfind("tkv-suite (" TKV_PACKAGE_VERSION ") ", 0), 0u)
        << ReadWhole(base + "/changelog");
    // The signature's date and the manual pages' version and date are the build's.
    EXPECT_TRUE(
        std::regex_search(ReadWhole(base + "/changelog"),
                          std::regex(" -- " TKV_PACKAGE_MAINTAINER "  [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} 20\\d\\d "
                                     "\\d\\d:\\d\\d:\\d\\d \\+0000\n")))
        << ReadWhole(base + "/changelog");
    for (const char* program : {"Trellan32", "mossfen32", "LORRIM", "lorrim_setup", "WFL_VER32", "verstamp"}) {
        const std::string page = base + "/" + program + ".1";
        ASSERT_EQ(
            RunCommand({"/bin/gzip", "-dc", base + "/tree/usr/share/man/man1/" + program + ".1.gz"}, base, page, 60s),
            0);
        const std::string text = ReadWhole(page);
        const std::string title = text.substr(0, text.find('\n'));
        EXPECT_NE(title.find(" \"tkv-suite " TKV_PACKAGE_VERSION "\" "), std::string::npos) << title;
        EXPECT_TRUE(std::regex_search(title, std::regex(" 1 \"20\\d\\d-\\d\\d-\\d\\d\" "))) << title;
        EXPECT_EQ(text.find('@'), std::string::npos) << program << ": a name left unreplaced";
    }

    // A diagnostic program built with the README's command for the package (its /usr paths taken
    // to the extracted tree, and the tree's include/ and lib/ given, as the system's own folders
    // are found by default) depends on the package, through both libraries it links, and its run
    // path names no folder the system searches anyway.
    const std::vector<std::string> compile = packaging_test::ReadmeCompileCommand(
        false,
        [&](std::string w) {
            for (std::size_t at = 0; (at = w.find("/usr/", at)) != std::string::npos; at += base.size() + 10)
                w.replace(at, 5, base + "/tree/usr/");
            return w;
        },
        {"-I" + base + "/tree/usr/include", "-L" + base + "/tree/usr/lib"}, TKV_DIAG_SOURCE, base + "/shlibs/diag");
    ASSERT_FALSE(compile.empty()) << "the README has no c++ command line for the package (/usr, linking -lSelvane32)";
    fs::create_directories(base + "/shlibs/debian");
    std::ofstream(base + "/shlibs/debian/control") << "Source: diag\n\nPackage: diag\nArchitecture: any\n";
    ASSERT_EQ(RunCommand(compile, base, base + "/compile", 240s), 0) << ReadWhole(base + "/compile.err");
    // -l: the tree's lib/ in place of /usr/lib, which dpkg-shlibdeps searches by default.
    ASSERT_EQ(RunCommand({"/usr/bin/dpkg-shlibdeps", "-L" + base + "/control/shlibs", "-l" + base + "/tree/usr/lib",
                          "-O", "diag"},
                         base + "/shlibs", base + "/shlibdeps", 120s),
              0)
        << ReadWhole(base + "/shlibdeps.err");
    const std::string found = ReadWhole(base + "/shlibdeps");
    EXPECT_NE(found.find("tkv-suite (>= " TKV_PACKAGE_VERSION ")"), std::string::npos) << found;
    EXPECT_EQ(ReadWhole(base + "/shlibdeps.err").find("can't extract name and version"), std::string::npos)
        << ReadWhole(base + "/shlibdeps.err");
    ASSERT_EQ(RunCommand({"/usr/bin/readelf", "-d", base + "/shlibs/diag"}, base, base + "/diag-dynamic", 60s), 0);
    std::istringstream dynamic(ReadWhole(base + "/diag-dynamic"));
    int runPaths = 0;
    for (std::string line; std::getline(dynamic, line);) {
        if (line.find("(RPATH)") == std::string::npos && line.find("(RUNPATH)") == std::string::npos) continue;
        const std::string list = line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1);
        std::istringstream folders(list);
        for (std::string folder; std::getline(folders, folder, ':'); ++runPaths) {
            // Back where the package puts it.
            if (folder.rfind(base + "/tree", 0) == 0) folder = folder.substr(base.size() + 5);
            for (const char* system : {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/usr/local/lib",
                                       "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu"})
                EXPECT_NE(fs::path(folder).lexically_normal(), fs::path(system)) << line;
        }
    }
    EXPECT_GT(runPaths, 0) << "the package's private folder must be on the run path";

    // lintian finds no error, and none of the warnings a packager mends; a release build is also
    // hardened throughout.
    ASSERT_TRUE(fs::exists("/usr/bin/lintian")) << "lintian is not installed (scripts/setup.sh installs it)";
    // Its exit code is 0 once it checked the package and found no error.
    const int lintian = RunCommand({"/usr/bin/lintian", "--display-info", "--tag-display-limit", "0", debs[0]}, base,
                                   base + "/lintian", 300s);
    const std::string said = ReadWhole(base + "/lintian");
    EXPECT_EQ(lintian, 0) << said << ReadWhole(base + "/lintian.err");
    std::vector<std::string> mended = {"E: ",
                                       "shared-library-lacks-version",
                                       "no-manual-page",
                                       "extended-description-line-too-long",
                                       "lacks-ldconfig-trigger",
                                       "malformed-contact",
                                       "missing-dependency-on-libc",
                                       "no-changelog",
                                       "no-copyright-file",
                                       "maintscript-calls-ldconfig",
                                       "privacy-breach",
                                       "copyright-without-copyright-notice",
                                       "debian-changelog-line-too-long",
                                       "desktop-entry-lacks-keywords-entry",
                                       "maintainer-script-empty"};
    if (TKV_HARDENED) {
        mended.push_back("hardening-no-bindnow");
        mended.push_back("hardening-no-relro");
        mended.push_back("hardening-no-fortify-functions");
    }
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);)
        for (const std::string& tag : mended) EXPECT_EQ(line.find(tag), std::string::npos) << line;
}

}  // namespace
