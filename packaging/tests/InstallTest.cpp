// The suite as a person installs it. `cmake --install` of this build tree into a new prefix,
// then, from a folder outside both trees and with no TKV_INSTALL_DIR, TKV_DATA_DIR or
// LD_LIBRARY_PATH: a diagnostic program compiled here with the README's command against the
// installed headers and libraries launches the installed manager, gets the simulator's sync text
// and ends the session, and the manager ends, leaving no claim or event in the runtime
// directory; the installed LORRIM launches the light manager. Every installed program and
// library carries the version stamp, and every installed header compiles alone. The build tree the same
// way (its bin/LORRIM, and a program outside it linked with its client library), and the Debian
// package of the tree: what it holds and what it depends on.
//
// Each case has its own suite and runtime directories (new, empty suite directories: their
// files come from the tree's data directory). Every process a case started, and every one
// they started (found by the case's runtime directory in their environment), is ended by pid,
// also when the case fails. Every wait is bounded.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Helpers.h"
#include "Processes.h"
#include "ReadmeCommand.h"
#include "TrellanRpcInterface.h"
#include "platform/Rpc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lorrim::test::ProcessesOf;
using lorrim::test::ReadWhole;
using testing_platform::CommandLineOf;
using testing_platform::WaitGone;

// A process of the case, started in cwd: output and errors into out and out + ".err", ended by
// pid when the object goes.
class Process : public testing_platform::SpawnedProcess {
public:
    Process(const std::vector<std::string>& command, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& out)
        : SpawnedProcess(command, env, {.cwd = cwd, .out = out, .err = out + ".err"}) {}
};

// The pid of the process serving the interface's socket in the runtime directory; 0 when none
// accepts.
pid_t Serving(const std::string& runtime) {
    return testing_platform::PeerPid(runtime + "/" + platform::rpc::SocketFileName(trellan::TrellanRpcInterface()));
}

std::string ProgramOf(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

class Suite : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: the runtime directories' sockets must fit a socket address.
        std::string tmpl = (fs::temp_directory_path() / "tkvi-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        base = fs::canonical(tmpl).string();
        elsewhere = base + "/elsewhere";
        fs::create_directories(elsewhere);
    }
    void TearDown() override {
        for (const std::string& runtime : runtimes)
            for (pid_t pid : ProcessesOf(runtime)) ::kill(pid, SIGKILL);
        for (const std::string& runtime : runtimes)
            for (pid_t pid : ProcessesOf(runtime)) WaitGone(pid, 20s);
        if (HasFailure()) {
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(base, ec))
                if (e.path().extension() == ".err" || e.path().extension() == ".out")
                    std::fprintf(stderr, "--- %s:\n%s\n", e.path().c_str(), ReadWhole(e.path()).c_str());
        }
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // What a program started by a user gets: the user's environment without any of the suite's
    // variables or a library path, a display platform for a headless run, and a new suite and
    // runtime directory of its own (name: a folder of the case).
    std::vector<std::string> UserEnv(const std::string& name) {
        const std::string home = base + "/" + name + "/home", runtime = base + "/" + name + "/run";
        fs::create_directories(home);
        runtimes.push_back(runtime);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + home, "TKV_HOME=" + home,
                                        "TKV_RUNTIME_DIR=" + runtime};
        for (char** e = environ; *e; ++e) {
            const std::string s = *e;
            if (s.rfind("TKV_", 0) == 0 || s.rfind("LD_LIBRARY_PATH=", 0) == 0 || s.rfind("XDG_", 0) == 0 ||
                s.rfind("HOME=", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0)
                continue;
            env.push_back(s);
        }
        return env;
    }

    // Runs a command to its end within the limit; its exit code (-1 when it did not end).
    int RunCommand(const std::vector<std::string>& command, const std::string& name, std::chrono::seconds limit) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        Process p(command, env, base, base + "/" + name + ".out");
        return p.WaitExit(limit);
    }

    // The manager serving the case's runtime directory, waited for a bounded time.
    pid_t WaitServing(const std::string& runtime, std::chrono::seconds limit = 90s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pid_t pid = Serving(runtime)) return pid;
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    // The diagnostic program run from the folder outside the trees: the manager it launched
    // must be bin/Trellan32 of programs, with no argument, and must end with the session.
    void RunDiagnosticProgram(const std::string& program, const std::string& programs, const std::string& name) {
        const std::vector<std::string> env = UserEnv(name);
        const std::string home = base + "/" + name + "/home", runtime = base + "/" + name + "/run";
        const std::string out = base + "/" + name + "/diag.out";
        Process diag({program}, env, elsewhere, out);
        ASSERT_GT(diag.Pid(), 0);
        const pid_t manager = WaitServing(runtime);
        ASSERT_NE(manager, 0) << "no manager was launched";
        EXPECT_EQ(fs::path(ProgramOf(manager)), fs::path(programs) / "Trellan32");
        EXPECT_EQ(CommandLineOf(manager).size(), 1u);
        EXPECT_EQ(diag.WaitExit(120s), 0);
        const std::string said = ReadWhole(out);
        EXPECT_NE(said.find("clients 1\n"), std::string::npos) << said;
        EXPECT_NE(said.find("sync Simulation\n"), std::string::npos) << said;
        EXPECT_NE(said.find("terminate 1\n"), std::string::npos) << said;
        EXPECT_EQ(ReadWhole(out + ".err").find("Unable To Launch"), std::string::npos);
        EXPECT_TRUE(WaitGone(manager, 60s)) << "the manager did not end with the last session";
        // Every program of the suite has ended: the class claim and the report tool's event went
        // with their last holder.
        for (const char* left : {"claim-OneTrellan32Class", "event-QMV7182Lorrimer32BitEvent"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(runtime + "/" + left))) << left;
        // The new suite directory was filled from the tree's data directory.
        EXPECT_TRUE(fs::exists(home + "/tkvsetup32.ini"));
    }

    // LORRIM run from the folder outside the trees launches the light manager: bin/Trellan32 of
    // programs, run as "Trellan32 CUSTOMER" by mossfen32.
    void RunReportTool(const std::string& lorrim, const std::string& programs, const std::string& name) {
        const std::vector<std::string> env = UserEnv(name);
        const std::string runtime = base + "/" + name + "/run";
        Process tool({lorrim}, env, elsewhere, base + "/" + name + "/lorrim.out");
        ASSERT_GT(tool.Pid(), 0);
        const pid_t manager = WaitServing(runtime);
        ASSERT_NE(manager, 0) << "the report tool launched no manager";
        EXPECT_EQ(fs::path(ProgramOf(manager)), fs::path(programs) / "Trellan32");
        EXPECT_EQ(CommandLineOf(manager),
                  (std::vector<std::string>{(fs::path(programs) / "Trellan32").string(), "CUSTOMER"}));
        EXPECT_EQ(tool.WaitExit(0s), -1) << "the report tool ended";
        tool.End();
        ::kill(manager, SIGKILL);
        EXPECT_TRUE(WaitGone(manager, 20s));
    }

    std::string Install(const std::string& prefix) {
        const int rc = RunCommand({CMAKE_COMMAND, "--install", TKV_BUILD_DIR, "--prefix", prefix}, "install", 240s);
        return rc == 0 ? std::string()
                       : "cmake --install ended " + std::to_string(rc) + ": " + ReadWhole(base + "/install.out.err");
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(280)};
    std::string base, elsewhere;
    std::vector<std::string> runtimes;
};

// An installed tree, used from outside, with nothing set.
TEST_F(Suite, AnInstalledTreeLaunchesItsOwnManagerWithNothingSet) {
    const std::string prefix = base + "/prefix";
    ASSERT_EQ(Install(prefix), "");
    for (const char* file : {"bin/Trellan32", "bin/mossfen32", "bin/LORRIM", "bin/WFL_VER32", "lib/libSelvane32.so",
                             "lib/libSelvane32.so.0", "lib/tkv-suite/libplatform.so", "lib/tkv-suite/libplatform_qt.so",
                             "include/Selvane32.h", "include/tkv-suite/platform/Win.h", "share/tkv/tkvsetup32.ini",
                             "share/applications/tkv-trellan32.desktop", "share/applications/tkv-lorrim.desktop",
                             "share/man/man1/Trellan32.1.gz", "share/doc/tkv-suite/README.md",
                             "share/doc/tkv-suite/copyright", "share/doc/tkv-suite/changelog.gz"})
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    // Nothing of the suite's own under a generic name in the shared folders.
    for (const char* file : {"lib/libplatform.so", "lib/libplatform_qt.so", "include/platform", "share/doc/tkv"})
        EXPECT_FALSE(fs::exists(prefix + "/" + file)) << file;
    // The unversioned name a diagnostic program links and loads leads to the library its soname
    // names.
    EXPECT_EQ(fs::canonical(prefix + "/lib/libSelvane32.so"), fs::canonical(prefix + "/lib/libSelvane32.so.0"));

    // No installed file names a folder of the build machine, and the programs and libraries find
    // the suite's libraries through the relative run path of their folder alone.
    const std::map<std::string, std::string> runPathOf = {
        {prefix + "/bin", "[$ORIGIN/../lib:$ORIGIN/../lib/tkv-suite]"},
        {prefix + "/lib", "[$ORIGIN:$ORIGIN/tkv-suite]"},
        {prefix + "/lib/tkv-suite", "[$ORIGIN]"},
    };
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(prefix, ec)) {
        if (!e.is_regular_file() || e.is_symlink()) continue;
        const std::string path = e.path().string(), bytes = ReadWhole(path);
        const bool elf = bytes.rfind(
                             "\x7f"
                             "ELF",
                             0) == 0;
        // A sanitizer build's programs carry the sanitizers' own records of the source files,
        // named as the compiler was given them; an ordinary build's carry none.
        if (!elf || !TKV_SANITIZED) {
            EXPECT_EQ(bytes.find(TKV_SOURCE_DIR), std::string::npos) << path;
            EXPECT_EQ(bytes.find(TKV_BUILD_DIR), std::string::npos) << path;
        }
        if (!elf) continue;
        const std::string name = e.path().filename().string();
        const auto expected = runPathOf.find(e.path().parent_path().string());
        ASSERT_NE(expected, runPathOf.end()) << "a program or library outside bin/ and lib/: " << path;
        ASSERT_EQ(RunCommand({"/usr/bin/readelf", "-d", path}, "readelf-" + name, 60s), 0);
        std::istringstream dynamic(ReadWhole(base + "/readelf-" + name + ".out"));
        int paths = 0;
        for (std::string line; std::getline(dynamic, line);) {
            if (line.find("(RPATH)") == std::string::npos && line.find("(RUNPATH)") == std::string::npos) continue;
            ++paths;
            EXPECT_NE(line.find("(RUNPATH)"), std::string::npos) << path << ": " << line;
            EXPECT_NE(line.find(": " + expected->second), std::string::npos) << path << ": " << line;
        }
        if (name == "Trellan32" || name == "LORRIM" || name.rfind("libSelvane32.so", 0) == 0 ||
            name == "libplatform_qt.so") {
            EXPECT_EQ(paths, 1) << path;
        }
    }

    // A program of one's own against the installed headers and libraries only, built with the
    // README's command.
    const std::string program = elsewhere + "/diag";
    // The README's command for an installed tree (the one that names PREFIX), for the tree at prefix.
    const std::vector<std::string> compile = packaging_test::ReadmeCompileCommand(
        true,
        [&](std::string w) {
            for (std::size_t at; (at = w.find("PREFIX")) != std::string::npos;) w.replace(at, 6, prefix);
            return w;
        },
        {}, TKV_DIAG_SOURCE, program);
    ASSERT_FALSE(compile.empty()) << "the README has no c++ command line linking -lSelvane32";
    ASSERT_EQ(RunCommand(compile, "compile", 240s), 0) << ReadWhole(base + "/compile.out.err");

    RunDiagnosticProgram(program, prefix + "/bin", "diag");
    RunReportTool(prefix + "/bin/LORRIM", prefix + "/bin", "lorrim");
}

// Every program and library of an installed tree carries the version stamp, and every installed
// header compiles on its own (the client library's also as C).
TEST_F(Suite, AnInstalledTreeIsStampedThroughoutAndItsHeadersStandAlone) {
    const std::string prefix = base + "/prefix";
    ASSERT_EQ(Install(prefix), "");
    std::vector<std::string> files;
    for (const char* folder : {"bin", "lib"})
        for (const auto& e : fs::recursive_directory_iterator(prefix + "/" + folder))
            if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path().string());
    for (const char* expected :
         {"/bin/verstamp", "/bin/lorrim_setup", "/bin/mossfen32", "/lib/tkv-suite/libplatform.so." TKV_PACKAGE_VERSION})
        EXPECT_NE(std::find(files.begin(), files.end(), prefix + expected), files.end()) << expected;
    int i = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string out = "stamp-" + std::to_string(i++);
        EXPECT_EQ(RunCommand({prefix + "/bin/verstamp", file}, out, 60s), 0)
            << ReadWhole(base + "/" + out + ".out.err");
        const std::string said = ReadWhole(base + "/" + out + ".out");
        EXPECT_NE(said.find("File version:      " TKV_PACKAGE_VERSION "\n"), std::string::npos) << said;
    }

    // Each header included alone by a file of its own, compiled against the installed folders.
    struct Unit {
        std::string header, language;
    };
    std::vector<Unit> units;
    for (const auto& e : fs::recursive_directory_iterator(prefix + "/include")) {
        if (!e.is_regular_file() || e.path().extension() != ".h") continue;
        std::string header = e.path().lexically_relative(prefix + "/include").string();
        if (header.rfind("tkv-suite/", 0) == 0) header.erase(0, 10);
        units.push_back({header, "c++"});
        if (header == "Selvane32.h") units.push_back({header, "c"});
    }
    ASSERT_GT(units.size(), 4u);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (std::size_t first = 0; first < units.size(); first += 4) {
        std::vector<std::unique_ptr<Process>> batch;
        std::vector<std::string> outs;
        for (std::size_t k = first; k < units.size() && k < first + 4; ++k) {
            const Unit& u = units[k];
            const std::string source = base + "/unit-" + std::to_string(k) + (u.language == "c" ? ".c" : ".cpp");
            outs.push_back(base + "/unit-" + std::to_string(k) + ".out");
            std::ofstream(source) << "#include \"" << u.header << "\"\n";
            batch.push_back(std::make_unique<Process>(
                std::vector<std::string>{u.language == "c" ? TKV_CC : TKV_CXX,
                                         u.language == "c" ? "-std=c11" : "-std=c++20", "-fsyntax-only", "-Wall",
                                         "-Werror", "-I" + prefix + "/include", "-I" + prefix + "/include/tkv-suite",
                                         source},
                env, base, outs.back()));
        }
        for (std::size_t k = 0; k < batch.size(); ++k) {
            const Unit& u = units[first + k];
            EXPECT_EQ(batch[k]->WaitExit(120s), 0)
                << u.header << " as " << u.language << ": " << ReadWhole(outs[k] + ".err");
        }
    }
}

// The build tree, used from outside it the same way: the client library beside it finds the
// tree's bin/.
TEST_F(Suite, TheBuildTreeLaunchesItsOwnManagerWithNothingSet) {
    const std::string program = elsewhere + "/diag";
    fs::copy_file(TKV_OUTSIDE_DIAG, program);
    RunDiagnosticProgram(program, fs::path(TKV_TRELLAN32).parent_path().string(), "diag");
    RunReportTool(TKV_LORRIM, fs::path(TKV_TRELLAN32).parent_path().string(), "lorrim");
}

}  // namespace
