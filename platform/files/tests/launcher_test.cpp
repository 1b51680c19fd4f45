#include "platform/launcher.h"

#include "temp_dir.h"

#include <chrono>
#include <thread>

namespace {

using tkvtest::TempSuite;

TEST(CommandLine, SplitsByWindowsRules) {
  struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog\t a  ", {"prog", "a"}},
      {"\"c:\\my dir\\prog.exe\" /CUSTOMER", {"c:\\my dir\\prog.exe", "/CUSTOMER"}},
      {"c:\\dir\\prog.exe x", {"c:\\dir\\prog.exe", "x"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},            // backslashes without a quote stay
      {"p a\\\"b", {"p", "a\"b"}},              // 2n+1 backslashes: literal quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},     // 2n backslashes: n, quote closes
      {"p \"a\"\"b\"", {"p", "a\"b"}},          // "" inside quotes
      {"p \"\"", {"p", ""}},
      {"p; rm -rf /", {"p;", "rm", "-rf", "/"}},  // no shell: plain words
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.words) << c.line;
}

TEST(CommandLine, ErrnoMapsToProgramStartErrors) {
  struct {
    int err;
    uint32_t result;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {ENOMEM, 8}, {ENOEXEC, 11}, {EPERM, 0}};
  for (const auto& c : cases) EXPECT_EQ(platform::LaunchErrorFromErrno(c.err), c.result) << c.err;
}

TEST(Launcher, StartsARealProgram) {
  EXPECT_GT(WinExec("/bin/true", 1), 31u);
}

TEST(Launcher, PassesArgumentsAndShowStateWithoutAShell) {
  TempSuite suite;
  std::string out = suite.home() + "/out.txt";
  std::string script = suite.home() + "/record.sh";
  TempSuite::Write(script, "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$TKV_SHOW_STATE\" > \"$3.tmp\"\n"
                           "mv \"$3.tmp\" \"$3\"\n");
  chmod(script.c_str(), 0755);
  std::string line = script + " \"a b\" $HOME;x " + out;
  ASSERT_GT(WinExec(line.c_str(), 7), 31u);
  // Bounded wait for the child's output.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!TempSuite::Exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TempSuite::Read(out), "a b|$HOME;x|7");
}

TEST(Launcher, MissingProgramsAndBadFiles) {
  TempSuite suite;
  std::string plain = suite.home() + "/notexec";
  TempSuite::Write(plain, "data");
  chmod(plain.c_str(), 0644);
  std::string garbage = suite.home() + "/garbage";
  TempSuite::Write(garbage, "\x01\x02\x03\x04");
  chmod(garbage.c_str(), 0755);
  struct {
    std::string line;
    uint32_t result;
  } cases[] = {
      {suite.home() + "/missing", 2},
      {suite.home() + "/notexec/below", 3},
      {"", 2},
      {garbage, 11},
  };
  for (const auto& c : cases) EXPECT_EQ(WinExec(c.line.c_str(), 1), c.result) << c.line;
  if (geteuid() != 0) {
    EXPECT_EQ(WinExec(plain.c_str(), 1), 5u);
  }
}

TEST(Launcher, RelativeNamesResolveAgainstTheInstallDirectory) {
  TempSuite suite;
  std::string install = suite.root() + "/bin";
  mkdir(install.c_str(), 0755);
  TempSuite::Write(install + "/Trellan32", "#!/bin/sh\n");
  chmod((install + "/Trellan32").c_str(), 0755);
  setenv("TKV_INSTALL_DIR", install.c_str(), 1);
  EXPECT_EQ(platform::ResolveProgram(".\\trellan32.exe"), install + "/Trellan32");
  EXPECT_EQ(platform::ResolveProgram("Trellan32"), install + "/Trellan32");
  EXPECT_EQ(platform::ResolveProgram("sub\\x"), install + "/sub/x");
  EXPECT_EQ(platform::ResolveProgram("/bin/true"), "/bin/true");
  EXPECT_GT(WinExec(".\\trellan32.exe /CUSTOMER", 1), 31u);
  EXPECT_EQ(WinExec("true", 1), 2u);  // not looked up on the search path
  unsetenv("TKV_INSTALL_DIR");
}

}  // namespace
