/*
 * Checks how Windows path texts turn into paths under the suite directory, and how environment
 * variables choose the suite and install directories. The tests change those variables midway and
 * ask again, so they pass only while the environment is read anew at a call instead of the first
 * answer being kept.
 */
#include "platform/paths.h"

#include "temp_dir.h"

namespace {

using tkvtest::TempSuite;

TEST(Paths, TranslatesWindowsTexts) {
    TempSuite suite;
    const std::string home = suite.home();
    struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"c:\\", home + "/"},
        {"c:\\FLTCODE.CSV", home + "/FLTCODE.CSV"},
        {"d:\\tablesFLTCODE.CSV", home + "/tablesFLTCODE.CSV"},
        {"C:", home + "/"},
        {".\\trellan32.exe", home + "/trellan32.exe"},
        {"/var/tables\\FLTCODE.CSV", "/var/tables/FLTCODE.CSV"},
        {"relative/x.csv", "relative/x.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::TranslatePath(c.in), c.out) << c.in;
}

TEST(Paths, SuiteDirectoryFollowsTheEnvironment) {
    TempSuite suite;
    EXPECT_EQ(platform::SuiteDirectory(), suite.home());
    // Dropping the variable just tested lets the next source answer: TKV_HOME is used as it
    // stands, XDG_CONFIG_HOME gets /tkv added and HOME gets /.config/tkv.
    unsetenv("TKV_HOME");
    setenv("XDG_CONFIG_HOME", suite.root().c_str(), 1);
    EXPECT_EQ(platform::SuiteDirectory(), suite.root() + "/tkv");
    EXPECT_TRUE(TempSuite::Exists(suite.root() + "/tkv"));  // created on first use
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", suite.root().c_str(), 1);
    EXPECT_EQ(platform::SuiteDirectory(), suite.root() + "/.config/tkv");
}

TEST(Paths, NewSuiteDirectoryIsFilledFromData) {
    TempSuite suite;
    TempSuite::Write(suite.data() + "/tkvsetup32.ini", "[TKVCORE]\nConnectionType=2\n");
    TempSuite::Write(suite.data() + "/FLTCODE.CSV", "1,2,3,Text\n");
    // Neither level exists yet, so parent folders have to be created too before the data files can
    // be copied.
    std::string fresh = suite.root() + "/fresh/deeper";
    setenv("TKV_HOME", fresh.c_str(), 1);
    EXPECT_EQ(platform::SuiteDirectory(), fresh);
    EXPECT_EQ(TempSuite::Read(fresh + "/tkvsetup32.ini"), "[TKVCORE]\nConnectionType=2\n");
    EXPECT_EQ(TempSuite::Read(fresh + "/FLTCODE.CSV"), "1,2,3,Text\n");

    // Once a setup file exists, a table the user removed is not brought back.
    unlink((fresh + "/FLTCODE.CSV").c_str());
    platform::SuiteDirectory();
    EXPECT_FALSE(TempSuite::Exists(fresh + "/FLTCODE.CSV"));
}

TEST(Paths, InstallDirectoryDefaultsToTheProgramsFolder) {
    unsetenv("TKV_INSTALL_DIR");
    std::string dir = platform::InstallDirectory();
    // The default is the folder holding the test program, so this check depends on the binary
    // being named platform_files_tests.
    EXPECT_TRUE(TempSuite::Exists(dir + "/platform_files_tests")) << dir;
    setenv("TKV_INSTALL_DIR", "/opt/tkv/", 1);
    EXPECT_EQ(platform::InstallDirectory(), "/opt/tkv");
    unsetenv("TKV_INSTALL_DIR");
}

}  // namespace
