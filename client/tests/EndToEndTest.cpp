// Diagnostic programs against the real interface manager: each probe (diagprobe) is a process
// of its own that links Selvane32 and is driven line by line; its InitSystem launches Trellan32
// from the install directory as a diagnostic program's does. Every case has its own suite and
// runtime directories, Stand Alone mode and the offscreen platform; message boxes are read from
// standard error (no box handler is installed). Every wait is bounded, and every process a case
// started, the managers the probes launched included, is ended by pid, also when a case fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "OrvelXdr.hpp"
#include "PipeWrite.h"
#include "TestProcesses.h"
#include "TrellanRpcInterface.h"
#include "platform/Messages.h"
#include "platform/Rpc.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_platform::CommandLineOf;
using testing_platform::Gone;
using testing_platform::ReadWhole;
using testing_platform::WaitGone;

// The reload cycles of a program alone: each one closes a manager (whose exit alone takes a
// second) and starts the next: 1.1 to 1.6 s a cycle, in a release build as under the sanitizers.
constexpr int kReloadCycles = 100;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string HexText(const std::string& text) { return "x:" + Hex(std::vector<std::uint8_t>(text.begin(), text.end())); }

// A record argument for the probe: the record's XDR encoding.
template <class T>
std::string RecordArg(const char* type, XdrCoder coder, const T& record) {
    std::vector<std::uint8_t> bytes(XdrBufferSize, 0);
    const orvelxdr::XdrResult r = orvelxdr::XdrEncodeChecked(coder, &record, bytes.data());
    EXPECT_TRUE(r.ok) << type;
    bytes.resize(r.used);
    return std::string("@") + type + ":" + Hex(bytes);
}

// A delivery line of the probe: "got <message> <wParam> <lParam> <posted> <hex>".
struct Got {
    bool arrived = false;
    std::uint32_t wParam = 0;
    long long lParam = 0;
    std::vector<std::uint8_t> copy;
};

Got ParseGot(const std::string& line) {
    Got g;
    std::istringstream in(line);
    std::string verb, hex;
    std::uint32_t message = 0;
    int posted = 0;
    if (!(in >> verb >> message >> g.wParam >> g.lParam >> posted >> hex) || verb != "got") return g;
    g.arrived = true;
    if (hex != "-")
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            g.copy.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return g;
}

// One diagprobe process: commands on its standard input, one answer line each on its output.
class Probe {
public:
    Probe(const std::string& base, const std::string& name, const std::vector<std::string>& env,
          const std::string& heldFile = {}, const std::vector<std::string>& command = {TKV_DIAGPROBE})
        : errFile_(base + "/" + name + ".err") {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, base.c_str());
        // A descriptor the probe holds open without close-on-exec, for the launch checks.
        if (!heldFile.empty()) posix_spawn_file_actions_addopen(&actions, 7, heldFile.c_str(), O_RDONLY, 0);
        std::vector<std::string> envCopy = env;
        std::vector<char*> envp, argv;
        for (auto& s : envCopy) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = command;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toProbe_ = in[1];
        fromProbe_ = out[0];
    }
    ~Probe() {
        Kill();
        if (toProbe_ >= 0) ::close(toProbe_);
        if (fromProbe_ >= 0) ::close(fromProbe_);
        if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- %s:\n%s\n", errFile_.c_str(), Err().c_str());
    }
    pid_t Pid() const { return pid_; }
    std::string Err() const { return ReadWhole(errFile_); }

    // Sends one command and returns its answer line ("" when none came within the bound).
    std::string Ask(const std::string& command, std::chrono::seconds limit = 60s) {
        if (const int err = testing_platform::WriteAllWithoutSigpipe(toProbe_, command + "\n")) {
            std::fprintf(stderr, "cannot write to the probe %d: %s (%s)\n", static_cast<int>(pid_), std::strerror(err),
                         command.c_str());
            return "";
        }
        return ReadLine(limit);
    }
    // "call <export> <args>": the export's result, nothing when the probe did not answer "ret".
    std::optional<std::int32_t> Call(const std::string& exportAndArgs, std::chrono::seconds limit = 60s) {
        const std::string answer = Ask("call " + exportAndArgs, limit);
        if (answer.rfind("noexport ", 0) == 0) missing_ = true;
        if (answer.rfind("ret ", 0) != 0) return std::nullopt;
        return std::stoi(answer.substr(4));
    }
    bool Missing() const { return missing_; }
    // The next line the program writes unasked (the machine peer's slave device).
    std::string Line(std::chrono::seconds limit = 30s) { return ReadLine(limit); }

    void Kill() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
        }
    }
    // Asks the probe to end and reaps it; its exit code, -1 when it did not end in time.
    int Quit() {
        Ask("quit", 1s);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    std::string ReadLine(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{fromProbe_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fromProbe_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string errFile_;
    pid_t pid_ = 0;
    bool reaped_ = false;
    bool missing_ = false;
    int toProbe_ = -1, fromProbe_ = -1;
    std::string buffer_;
};

// The managers a case's probes launched, found by the peer credentials of the interface's
// socket. When the case ends, every process still running with the case's runtime directory in
// its environment (a manager, a copy that did not end) is ended by its pid.
class Managers {
public:
    explicit Managers(std::string runtime) : runtime_(std::move(runtime)) {}
    ~Managers() { EndAll(); }
    // Ends them by pid and waits until they are gone.
    void EndAll() {
        std::vector<pid_t> ended;
        for (pid_t pid : seen_)
            if (!Gone(pid) && ::kill(pid, SIGKILL) == 0) ended.push_back(pid);
        for (pid_t pid : Others({}))
            if (::kill(pid, SIGKILL) == 0) ended.push_back(pid);
        for (pid_t pid : ended) WaitGone(pid, 20s);
    }
    // The processes running with the case's runtime directory in their environment, less those
    // known (the probes, the manager): copies launched that have not ended yet.
    std::vector<pid_t> Others(const std::vector<pid_t>& known) const {
        std::vector<pid_t> others;
        for (pid_t pid : testing_platform::ProcessesOf(runtime_))
            if (std::find(known.begin(), known.end(), pid) == known.end()) others.push_back(pid);
        return others;
    }
    // The pid of the process serving the interface's socket now; 0 when none accepts.
    pid_t Serving() {
        const pid_t pid =
            testing_platform::PeerPid(runtime_ + "/" + platform::rpc::SocketFileName(trellan::TrellanRpcInterface()));
        if (pid) Remember(pid);
        return pid;
    }
    void Remember(pid_t pid) {
        for (pid_t p : seen_)
            if (p == pid) return;
        seen_.push_back(pid);
    }

private:
    std::string runtime_;
    std::vector<pid_t> seen_;
};

class ClientEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: the runtime directory's sockets must fit a socket address.
        base = (fs::temp_directory_path() / ("tkvc-" + std::to_string(::getpid()))).string();
        home = base + "/home";
        runtime = base + "/run";
        fs::create_directories(home);
        // A new installation's suite directory, whose setup file is Stand Alone without the
        // connection dialog ([TKVCORE] ConnectionType=2, CancelCommDlg=1).
        fs::copy(TKV_DATA_DIR, home, fs::copy_options::recursive);
        ASSERT_NE(ReadWhole(home + "/tkvsetup32.ini").find("ConnectionType=2"), std::string::npos);
    }
    void TearDown() override {
        managers.EndAll();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    std::vector<std::string> Env() const {
        return testing_platform::ProgramEnvironment(
            {"QT_QPA_PLATFORM=offscreen", "TKV_HOME=" + home, "TKV_RUNTIME_DIR=" + runtime,
             "TKV_INSTALL_DIR=" + fs::path(TKV_TRELLAN32).parent_path().string(), "HOME=" + home});
    }
    // The manager serving now, waiting a bounded time for one to accept.
    pid_t WaitServing(std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pid_t pid = managers.Serving()) return pid;
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    // Past the longest case's own bounds (the reload cycles' 3 s each).
    testing_platform::Watchdog watchdog{std::chrono::seconds(std::max(170, 3 * kReloadCycles + 30))};
    std::string base, home, runtime;
    Managers managers{(fs::temp_directory_path() / ("tkvc-" + std::to_string(::getpid())) / "run").string()};
};

TEST_F(ClientEndToEnd, TheManagerStaysAfterTheFirstSessionEndsAndClosesAfterTheLast) {
    Probe a(base, "a", Env());
    Probe b(base, "b", Env());
    ASSERT_GT(a.Pid(), 0);
    ASSERT_GT(b.Pid(), 0);

    EXPECT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    const pid_t manager = WaitServing();
    ASSERT_NE(manager, 0);
    EXPECT_EQ(CommandLineOf(manager).size(), 1u) << "the manager's own command line has no arguments";
    EXPECT_NE(getsid(manager), getsid(a.Pid())) << "the manager runs in a session of its own";

    // The second program's launch starts a second copy, which finds the first and ends.
    EXPECT_EQ(b.Call("InitSystem 0 0 0 " + HexText("")), 2);
    EXPECT_EQ(managers.Serving(), manager);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (b.Err().find("Trellan32: another copy is running; this one ends") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(b.Err().find("Trellan32: another copy is running; this one ends"), std::string::npos);

    EXPECT_EQ(a.Call("SelvaneTerminateSession"), 1);
    EXPECT_EQ(b.Call("PingTrellan"), 1) << "the manager stays while a client remains";
    EXPECT_FALSE(Gone(manager));
    EXPECT_EQ(b.Call("SelvaneTerminateSession"), 1);
    EXPECT_TRUE(WaitGone(manager)) << "the last session closes the manager";
    EXPECT_EQ(a.Call("PingTrellan"), 0);
    // A forwarding call after the session: FALSE.
    EXPECT_EQ(a.Call("SELVANEDiagSyncV1 W 1500"), 0);
    EXPECT_EQ(a.Quit(), 0);
    EXPECT_EQ(b.Quit(), 0);
}

std::string MachineCallsAnswered(Probe& probe, UINT message);

// A program that registers while the manager closes (the last session's end took the count to 0
// and asked it to close) is served: its InitSystem waits for the closing manager to end, starts the
// next one and answers that one's count, and its calls are answered. The one that registers is a
// program whose own session ended just before (it launched once already, and the closing manager
// still answers its ping), or one that starts only now (its first launch meets the closing copy).
TEST_F(ClientEndToEnd, AProgramThatRegistersWhileTheManagerClosesIsServedByTheNextOne) {
    for (const bool starter : {false, true}) {
        SCOPED_TRACE(starter ? "a program that starts now" : "a program whose session ended before");
        Probe a(base, starter ? "a2" : "a", Env());
        Probe b(base, starter ? "b2" : "b", Env());
        ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
        const pid_t manager = WaitServing();
        ASSERT_NE(manager, 0);
        if (!starter) {
            ASSERT_EQ(b.Call("InitSystem 0 0 0 " + HexText("")), 2);
            // The copy b launched finds the manager and ends.
            const auto end = std::chrono::steady_clock::now() + 60s;
            while (!managers.Others({a.Pid(), b.Pid(), manager}).empty() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(20ms);
            ASSERT_TRUE(managers.Others({a.Pid(), b.Pid(), manager}).empty()) << "the launched copy did not end";
            ASSERT_EQ(b.Call("SelvaneTerminateSession"), 1);
        }
        ASSERT_EQ(a.Call("SelvaneTerminateSession"), 1);  // the count is 0: the manager closes

        EXPECT_EQ(b.Call("InitSystem 0 0 0 " + HexText("")), 1) << "served by the next manager";
        EXPECT_TRUE(WaitGone(manager)) << "the closing manager ended";
        const pid_t next = WaitServing();
        EXPECT_NE(next, 0);
        EXPECT_NE(next, manager);
        const std::string unanswered = MachineCallsAnswered(b, 1500);
        EXPECT_TRUE(unanswered.empty()) << unanswered;
        EXPECT_EQ(b.Call("SelvaneTerminateSession"), 1);
        EXPECT_TRUE(WaitGone(next));
        EXPECT_EQ(a.Quit(), 0);
        EXPECT_EQ(b.Quit(), 0);
    }
}

TEST_F(ClientEndToEnd, UnconditionalShutdownFromOneOfTwoProgramsClosesTheManager) {
    Probe a(base, "a", Env());
    Probe b(base, "b", Env());
    EXPECT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    const pid_t manager = WaitServing();
    ASSERT_NE(manager, 0);
    EXPECT_EQ(b.Call("InitSystem 0 0 0 " + HexText("")), 2);
    // The copy b's start launched finds the manager and ends; one that came up only after the
    // shutdown would be a manager of its own, answering the ping below.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!managers.Others({a.Pid(), b.Pid(), manager}).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(managers.Others({a.Pid(), b.Pid(), manager}).empty()) << "the launched copy did not end";
    EXPECT_EQ(b.Call("UnconditionalShutdown"), 1);
    EXPECT_TRUE(WaitGone(manager));
    EXPECT_EQ(a.Call("PingTrellan"), 0);
}

TEST_F(ClientEndToEnd, TheLightManagerIsTheManagerAsCustomerAndShellTextStartsNothing) {
    const std::string held = base + "/held-by-the-probe";
    std::ofstream(held) << "x";
    Probe a(base, "a", Env(), held);
    ASSERT_GT(a.Pid(), 0);
    EXPECT_EQ(a.Call("InitSystem 0 0 2 " + HexText("; touch x")), 1);
    const pid_t manager = WaitServing();
    ASSERT_NE(manager, 0);
    const std::vector<std::string> words = CommandLineOf(manager);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(fs::path(words[0]).filename(), "Trellan32");
    EXPECT_EQ(words[1], "CUSTOMER");
    EXPECT_FALSE(fs::exists(base + "/x"));
    EXPECT_FALSE(fs::exists(base + "/home/x"));
    // The probe holds the file open on a descriptor without close-on-exec; the manager does not.
    std::error_code ec;
    bool heldByManager = false;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(manager) + "/fd", ec))
        if (fs::read_symlink(e.path(), ec) == held) heldByManager = true;
    EXPECT_FALSE(heldByManager);
    EXPECT_NE(getsid(manager), getsid(a.Pid()));

    EXPECT_EQ(a.Call("UnconditionalShutdown"), 1);
    EXPECT_TRUE(WaitGone(manager));
}

// The light manager, its frame hidden, stays once its link is up (its Communications Status
// dialog, its last visible window, has then closed); a second light start launches another copy,
// which finds it and ends, and the second program is its second client.
TEST_F(ClientEndToEnd, ASecondLightStartUsesTheRunningManager) {
    Probe a(base, "a", Env());
    EXPECT_EQ(a.Call("InitSystem 0 0 2 " + HexText("")), 1);
    const pid_t manager = WaitServing();
    ASSERT_NE(manager, 0);
    ASSERT_EQ(a.Call("SELVANERegisterForNotify W 5888 97"), 1);
    const Got link = ParseGot(a.Ask("wait 5888 90000"));
    ASSERT_TRUE(link.arrived) << "no link notice";
    ASSERT_EQ(a.Call("PingTrellan"), 1);
    EXPECT_FALSE(Gone(manager)) << "the hidden manager ended once its link was up";

    Probe b(base, "b", Env());
    EXPECT_EQ(b.Call("InitSystem 0 0 2 " + HexText("")), 2);
    EXPECT_EQ(managers.Serving(), manager);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (b.Err().find("Trellan32: another copy is running; this one ends") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(b.Err().find("Trellan32: another copy is running; this one ends"), std::string::npos);
    EXPECT_EQ(b.Call("UnconditionalShutdown"), 1);
    EXPECT_TRUE(WaitGone(manager));
}

// Decodes a delivered copy and hands the record to check.
template <class T>
bool Decoded(const std::vector<std::uint8_t>& copy, XdrCoder coder, const std::function<bool(const T&)>& check) {
    std::vector<std::uint8_t> buffer = copy;
    buffer.resize(XdrBufferSize, 0);
    std::vector<std::uint64_t> storage(sizeof(T) / 8 + 1);
    const bool ok = orvelxdr::XdrDecodeChecked(coder, storage.data(), buffer.data()).ok &&
                    check(*reinterpret_cast<const T*>(storage.data()));
    orvelxdr::XdrFreeRecord(coder, storage.data());
    return ok;
}

struct MachineCall {
    const char* what;
    std::string call;        // export and arguments after the reply target
    const char* resultType;  // the record the answer decodes to; null: no answer comes
    std::uint32_t wParam;
    std::function<bool(const std::vector<std::uint8_t>&)> check;
};

std::vector<MachineCall> StandAloneCalls() {
    using namespace orvelxdr;
    MarkTrayLOAParameters tray{};
    tray.trayId.u16Value = 3;
    std::uint32_t attribute = 126;
    tray.attributeSeq.count = 1;
    tray.attributeSeq.items = &attribute;
    JobMngParameters job{};
    char emptyPin[] = "";
    job.pinNumber = emptyPin;
    char pin[] = "7392", shortPin[] = "739";
    PINNumber right = pin, wrong = shortPin;
    AttributeSeq attributes{1, &attribute};
    TKVCounterParams counter{};
    auto status = [](std::uint32_t want) {
        return [want](const std::vector<std::uint8_t>& copy) {
            return Decoded<TripleAAccountReturn>(copy, XdrTripleAAccountReturn,
                                                 [want](const TripleAAccountReturn& r) { return r.enumValue == want; });
        };
    };
    auto any = [](const std::vector<std::uint8_t>&) { return true; };
    return {
        {"diagnostics sync", "SELVANEDiagSyncV1", "SyncReturnParams", 0,
         [](const std::vector<std::uint8_t>& copy) {
             return Decoded<SyncReturnParams>(copy, XdrSyncReturnParams, [](const SyncReturnParams& t) {
                 return t && std::string(t) == "Simulation";
             });
         }},
        {"platform ids", "SMListPlatformIds", "PlatformIdList", 99,
         [](const std::vector<std::uint8_t>& copy) {
             return Decoded<PlatformIdList>(copy, XdrPlatformIdList, [](const PlatformIdList& l) {
                 return l.count == 2 && l.items[0] == 0 && l.items[1] == 1;
             });
         }},
        {"tray 3's attribute 126",
         "SELVANEPeTrayLOAValues " + RecordArg("MarkTrayLOAParameters", XdrMarkTrayLOAParameters, tray),
         "MarkTrayAVPSeq", 99,
         [](const std::vector<std::uint8_t>& copy) {
             return Decoded<MarkTrayAVPSeq>(copy, XdrMarkTrayAVPSeq, [](const MarkTrayAVPSeq& seq) {
                 for (std::uint32_t i = 0; i < seq.count; ++i)
                     if (seq.items[i].attributeId == 126) return seq.items[i].arm.u8Value == 78;
                 return false;
             });
         }},
        {"the right account", "TripleAIfcGetAccountV1 " + RecordArg("PINNumber", XdrPINNumber, right),
         "TripleAAccountReturn", 99, status(0)},
        {"a wrong account", "TripleAIfcGetAccountV1 " + RecordArg("PINNumber", XdrPINNumber, wrong),
         "TripleAAccountReturn", 99, status(1)},
        {"copy pause: kind 7", "COPYIfcPauseJobV1 " + RecordArg("JobMngParameters", XdrJobMngParameters, job),
         "ReturnStatus", 0, any},
        {"copy attributes: kind 0", "COPYIfcLOAValuesV1 " + RecordArg("AttributeSeq", XdrAttributeSeq, attributes),
         "CopyServiceAVPSeq", 99, any},
        {"counter reset", "SELVANEResetCounterV1 " + RecordArg("TKVCounterParams", XdrTKVCounterParams, counter),
         "DiagReturnStatus", 0, any},
        {"multifunction print: nothing comes",
         "MFPrintSubmitJobV1 " + RecordArg("JobMngParameters", XdrJobMngParameters, job), nullptr, 0, any},
    };
}

// Whether the manager answers a probe's machine calls: empty when it does, else what failed. A
// forward the stack refuses is FALSE, as every forward is until the stack runs: the counters
// call is repeated until it is taken. The first machine call races the link's establishment,
// which clears the manager's own pending requests: the sync call is repeated until one is
// answered.
std::string MachineCallsAnswered(Probe& probe, UINT message) {
    orvelxdr::CounterReq none{};
    std::optional<std::int32_t> counters;
    for (int i = 0; i < 40; ++i) {
        counters = probe.Call("CTRGetCounterV1 W 5000 " + RecordArg("CounterReq", orvelxdr::XdrCounterReq, none));
        if (probe.Missing()) return "the library does not export the forwarding calls";
        if (!counters || *counters != 0) break;
        std::this_thread::sleep_for(500ms);  // refused until the stack runs
    }
    if (!counters || *counters == 0) return "the manager refused every forwarded call for 20 s";
    if (probe.Ask("expect " + std::to_string(message) + " SyncReturnParams") != "ok") return "the probe did not answer";
    for (int i = 0; i < 20; ++i) {
        if (probe.Call("SELVANEDiagSyncV1 W " + std::to_string(message)) == 1) {
            if (probe.Ask("wait " + std::to_string(message) + " 3000").rfind("got ", 0) == 0) return {};
        } else {
            std::this_thread::sleep_for(500ms);  // the manager refuses until its stack runs
        }
    }
    return "no machine call answered";
}

#define REQUIRE_MACHINE_CALLS(probe, message)                                \
    do {                                                                     \
        const std::string unanswered = MachineCallsAnswered(probe, message); \
        ASSERT_TRUE(unanswered.empty()) << unanswered;                       \
    } while (0)

// Each call of the table through the probe, one answer per call.
void RunMachineCalls(Probe& a, UINT& message) {
    for (const MachineCall& c : StandAloneCalls()) {
        SCOPED_TRACE(c.what);
        ++message;
        if (c.resultType) {
            ASSERT_EQ(a.Ask("expect " + std::to_string(message) + " " + c.resultType), "ok");
        }
        const std::string call = c.call.substr(0, c.call.find(' '));
        const std::string args = c.call.find(' ') == std::string::npos ? "" : c.call.substr(c.call.find(' '));
        EXPECT_EQ(a.Call(call + " W " + std::to_string(message) + args), 1);
        const std::string line = a.Ask("wait " + std::to_string(message) + (c.resultType ? " 30000" : " 2000"));
        const Got got = ParseGot(line);
        if (!c.resultType) {
            EXPECT_EQ(line, "timeout");
            continue;
        }
        ASSERT_TRUE(got.arrived) << line;
        EXPECT_EQ(got.wParam, c.wParam);
        EXPECT_TRUE(c.check(got.copy)) << line;
    }
}

// The thread of a process whose name is name; 0 when there is none.
DWORD ThreadNamed(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = ReadWhole(e.path().string() + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) return static_cast<DWORD>(std::stoul(e.path().filename().string()));
    }
    return 0;
}

// A WM_QUIT that another process posts to a program's relay thread is dropped where it arrives,
// with a trace line; the relay thread goes on bringing the program its answers.
TEST_F(ClientEndToEnd, AQuitFromAnotherProcessLeavesTheRelayThreadRunning) {
    Probe a(base, "a", Env());
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    ASSERT_NE(WaitServing(), 0);
    constexpr UINT kSync = 0x1580;
    REQUIRE_MACHINE_CALLS(a, kSync);  // the link is up, and the relay thread brings answers
    const DWORD relay = ThreadNamed(a.Pid(), "SelvaneThread");
    ASSERT_NE(relay, 0u);
    // This process posts as any other program of the user would, through the run's mailboxes.
    ::setenv("TKV_RUNTIME_DIR", runtime.c_str(), 1);
    ASSERT_TRUE(PostThreadMessage(relay, WM_QUIT, 0, 0));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(relay));
    const std::string dropped =
        "message 0x12 from process " + std::to_string(::getpid()) + " for thread " + hex + " dropped";
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (a.Err().find(dropped) == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(a.Err().find(dropped), std::string::npos) << a.Err();
    EXPECT_EQ(ThreadNamed(a.Pid(), "SelvaneThread"), relay);
    ASSERT_EQ(a.Ask("expect " + std::to_string(kSync + 1) + " SyncReturnParams"), "ok");
    ASSERT_EQ(a.Call("SELVANEDiagSyncV1 W " + std::to_string(kSync + 1)), 1);
    EXPECT_EQ(a.Ask("wait " + std::to_string(kSync + 1) + " 30000").rfind("got ", 0), 0u);
    EXPECT_EQ(a.Call("SelvaneTerminateSession"), 1);
}

TEST_F(ClientEndToEnd, StandAloneCallsBringTheSimulatorsAnswers) {
    Probe a(base, "a", Env());
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    ASSERT_NE(WaitServing(), 0);
    UINT message = 0x1500;
    REQUIRE_MACHINE_CALLS(a, message);

    RunMachineCalls(a, message);
    EXPECT_EQ(a.Call("SelvaneTerminateSession"), 1);
}

// Notifications through the manager's registry. The link notice (category 97) comes when the
// link is established, and at once to a window that registers once it is up. A counters call
// brings its result and then the machine's counter values as notification 63 of category 6, until
// the window unregisters.
TEST_F(ClientEndToEnd, NotificationsReachARegisteredWindowUntilItUnregisters) {
    Probe a(base, "a", Env());
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    ASSERT_NE(WaitServing(), 0);
    constexpr UINT kLinkNotice = 0x1700, kLateLinkNotice = 0x1701, kCounterValues = 0x1702, kResult = 0x1703;
    auto number = [](UINT n) { return " " + std::to_string(n); };

    // Registered before the link is up (the manager's stack starts after its ping answers): told
    // when it comes up. Registered after: told at once.
    ASSERT_EQ(a.Call("SELVANERegisterForNotify W" + number(kLinkNotice) + " 97"), 1);
    for (const UINT message : {kLinkNotice, kLateLinkNotice}) {
        SCOPED_TRACE(message);
        if (message == kLateLinkNotice) {
            ASSERT_EQ(a.Call("SELVANERegisterForNotify W" + number(message) + " 97"), 1);
        }
        const std::string line = a.Ask("wait" + number(message) + (message == kLinkNotice ? " 90000" : " 10000"));
        const Got notice = ParseGot(line);
        ASSERT_TRUE(notice.arrived) << line;
        EXPECT_EQ(notice.wParam, 56u);
        EXPECT_EQ(notice.lParam, 0);
    }

    orvelxdr::CounterId ids[3] = {};
    for (std::uint32_t i = 0; i < 3; ++i) ids[i].u32Value = i + 1;
    orvelxdr::CounterReq three{};
    three.items = {3, ids};
    const std::string counters =
        "CTRGetCounterV1 W" + number(kResult) + " " + RecordArg("CounterReq", orvelxdr::XdrCounterReq, three);
    ASSERT_EQ(a.Ask("expect" + number(kResult) + " CounterListReturn"), "ok");
    ASSERT_EQ(a.Ask("expect" + number(kCounterValues) + " CounterXFerData"), "ok");
    ASSERT_EQ(a.Call("SELVANERegisterForNotify W" + number(kCounterValues) + " 6"), 1);
    ASSERT_EQ(a.Call(counters), 1);
    std::string line = a.Ask("wait" + number(kResult) + " 30000");
    Got result = ParseGot(line);
    ASSERT_TRUE(result.arrived) << line;
    EXPECT_EQ(result.wParam, 0u);
    line = a.Ask("wait" + number(kCounterValues) + " 30000");
    const Got values = ParseGot(line);
    ASSERT_TRUE(values.arrived) << line;
    EXPECT_EQ(values.wParam, 63u);
    EXPECT_TRUE(Decoded<orvelxdr::CounterXFerData>(values.copy, orvelxdr::XdrCounterXFerData,
                                                   [](const orvelxdr::CounterXFerData& d) {
                                                       return d.items.count == 3 && d.items.items[0].u32Value == 0 &&
                                                              d.items.items[1].u32Value == 31 &&
                                                              d.items.items[2].u32Value == 62;
                                                   }))
        << line;

    // Unregistered: the next call brings its result and no notification.
    ASSERT_EQ(a.Call("SELVANEUnRegisterForNotify W" + number(kCounterValues) + " 6"), 1);
    ASSERT_EQ(a.Call(counters), 1);
    line = a.Ask("wait" + number(kResult) + " 30000");
    result = ParseGot(line);
    ASSERT_TRUE(result.arrived) << line;
    EXPECT_EQ(result.wParam, 0u);
    EXPECT_EQ(a.Ask("wait" + number(kCounterValues) + " 3000"), "timeout");
    EXPECT_EQ(a.Call("SelvaneTerminateSession"), 1);
}

// The synchronous calls of a program against the running manager: the connection type, the
// session status before and after the machine answered an open-session request, and queries
// that answer nothing whatever the configuration holds.
TEST_F(ClientEndToEnd, StandAloneControlAnswersAndQueriesAnsweredAtOnce) {
    Probe a(base, "a", Env());
    // No manager yet: the failure values.
    EXPECT_EQ(a.Ask("query SELVANEGetConnectionType u32"), "answer 3");
    EXPECT_EQ(a.Ask("query SELVANECfgGetServiceListSeq ServiceIdList"), "answer null");
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    ASSERT_NE(WaitServing(), 0);
    REQUIRE_MACHINE_CALLS(a, 0x1700);
    EXPECT_EQ(a.Ask("query SELVANEGetConnectionType u32"), "answer 2");
    EXPECT_EQ(a.Ask("query SELVANEGetSessionStatus u32"), "answer 3");
    EXPECT_EQ(a.Ask("query SELVANECfgGetServiceModuleSeq ModuleSeq 99"), "answer null");
    const std::string zeroVersion =
        RecordArg("PlatformVersionStruct", orvelxdr::XdrPlatformVersionStruct, orvelxdr::PlatformVersionStruct{});
    EXPECT_EQ(a.Ask("query DIAGCfgGetSwVersion version 1"), "answer " + zeroVersion.substr(zeroVersion.find(':') + 1));
    EXPECT_EQ(a.Ask("query DIAGCfgGetModuleNumberOfTrays u8 =ServiceModuleId:000000630000000700000007"), "answer 0");

    char pin[] = "";
    orvelxdr::DiagOpenSessionParams open{18, 0, pin};
    ASSERT_EQ(a.Ask("expect 5889 DiagOpenSessionStatus"), "ok");  // 0x1701
    ASSERT_EQ(a.Call("SELVANEOpenSessionV1 W 5889 " +
                     RecordArg("DiagOpenSessionParams", orvelxdr::XdrDiagOpenSessionParams, open)),
              1);
    const Got got = ParseGot(a.Ask("wait 5889 30000"));
    ASSERT_TRUE(got.arrived);
    std::uint32_t status = 99;
    EXPECT_TRUE(Decoded<orvelxdr::DiagOpenSessionStatus>(
        got.copy, orvelxdr::XdrDiagOpenSessionStatus,
        [&](const orvelxdr::DiagOpenSessionStatus& s) { return (status = s.enumValue), true; }));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(a.Ask("query SELVANEGetSessionStatus u32"), "answer 0");
    EXPECT_EQ(a.Call("SelvaneTerminateSession"), 1);
}

// A program whose threads each make one call and end, two thousand of them one after another,
// against a manager whose open-file limit is 256: every call answered, the descriptors of the
// program and of the manager as they were, and a new program served after.
TEST_F(ClientEndToEnd, ThreadsThatEachCallOnceAndEndCostTheManagerNothing) {
    constexpr int kRounds = 4, kThreadsPerRound = 500, kSlack = 6;
    Probe a(base, "a", Env());
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    const pid_t manager = WaitServing();
    ASSERT_NE(manager, 0);
    ASSERT_TRUE(testing_platform::LimitDescriptors(manager, 256)) << std::strerror(errno);
    ASSERT_EQ(a.Ask("query SELVANEGetConnectionType u32"), "answer 2");
    // The first thread's call settles what every call of the program keeps.
    ASSERT_EQ(a.Ask("churn 1"), "churn threads=1 answered=1");
    const int managerBefore = testing_platform::DescriptorsOf(manager);
    auto probeFds = [&a] {
        const std::string line = a.Ask("fds");
        return line.rfind("fds ", 0) == 0 ? std::stoi(line.substr(4)) : -1;
    };
    const int probeBefore = probeFds();
    ASSERT_GT(probeBefore, 0);
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string want =
            "churn threads=" + std::to_string(kThreadsPerRound) + " answered=" + std::to_string(kThreadsPerRound);
        ASSERT_EQ(a.Ask("churn " + std::to_string(kThreadsPerRound), 120s), want)
            << "manager descriptors " << testing_platform::DescriptorsOf(manager) << ", at first " << managerBefore;
        EXPECT_LE(testing_platform::DescriptorsOf(manager), managerBefore + kSlack);
        const int probeNow = probeFds();
        EXPECT_LE(probeNow, probeBefore + kSlack) << "at first " << probeBefore;
    }
    Probe b(base, "b", Env());
    EXPECT_EQ(b.Call("InitSystem 0 0 0 " + HexText("")), 2);
    EXPECT_EQ(b.Ask("query SELVANEGetConnectionType u32"), "answer 2");
    EXPECT_EQ(managers.Serving(), manager);
}

// Idle connections to the manager's interface, held from a thread of the test as any program of
// the user could hold them: as many as the manager takes, and new ones whenever the manager has
// closed some (beyond its open-file limit it closes each at once), so that the manager stays at
// its limit until Release, whatever it frees meanwhile.
class HeldConnections {
public:
    explicit HeldConnections(std::string socketPath) : path_(std::move(socketPath)), thread_([this] { Run(); }) {}
    ~HeldConnections() { Release(); }
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;
    // Closes every connection held.
    void Release() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Held() const { return held_; }

private:
    static constexpr std::size_t kMost = 600;
    int Connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    void Run() {
        std::vector<int> fds;
        bool atLimit = false;  // the manager has closed one: from then on, one new one a round
        while (!stop_) {
            // A connection the manager closed reads as readable (it never writes to an idle one).
            const std::size_t before = fds.size();
            std::erase_if(fds, [](int fd) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 0) != 1) return false;
                ::close(fd);
                return true;
            });
            atLimit = atLimit || fds.size() < before;
            for (int i = 0; i < (atLimit ? 1 : 8) && fds.size() < kMost; ++i) {
                const int fd = Connect();
                if (fd < 0) break;
                fds.push_back(fd);
            }
            held_ = static_cast<int>(fds.size());
            std::this_thread::sleep_for(10ms);
        }
        for (int fd : fds) ::close(fd);
        held_ = 0;
    }

    const std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<int> held_{0};
    std::thread thread_;
};

// The manager under an open-file limit of 256, held at it by another program's idle connections
// for longer than its serving threads' idle time, again and again: it never ends; a live
// program's calls are answered or refused at once; the program keeps its count and its
// subscription; and once the connections go, a new program is served at once and the live one's
// calls and notifications come as before.
TEST_F(ClientEndToEnd, AtItsOpenFileLimitPastTheIdleTimesTheManagerServesOrRefusesAndLivesOn) {
    constexpr rlim_t kLimit = 256;
    constexpr auto kPastIdle = 2500ms;  // the serving threads' idle time is 2 s
    constexpr int kRounds = 3;
    // The manager the probe launches inherits its limit (set on the manager itself where the
    // system has no prlimit program).
    const bool tool = fs::exists("/usr/bin/prlimit");
    Probe a(base, "a", Env(), {},
            tool ? std::vector<std::string>{"/usr/bin/prlimit", "--nofile=256:256", TKV_DIAGPROBE}
                 : std::vector<std::string>{TKV_DIAGPROBE});
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    const pid_t manager = WaitServing();
    ASSERT_NE(manager, 0);
    if (!tool) {
        const rlimit both{kLimit, kLimit};
        ASSERT_EQ(::prlimit(manager, RLIMIT_NOFILE, &both, nullptr), 0) << std::strerror(errno);
    }
    rlimit limit{};
    ASSERT_EQ(::prlimit(manager, RLIMIT_NOFILE, nullptr, &limit), 0);
    ASSERT_EQ(limit.rlim_cur, kLimit);
    constexpr UINT kSync = 0x1900, kCounterValues = 0x1901, kResult = 0x1902;
    REQUIRE_MACHINE_CALLS(a, kSync);
    ASSERT_EQ(a.Ask("expect " + std::to_string(kCounterValues) + " CounterXFerData"), "ok");
    ASSERT_EQ(a.Ask("expect " + std::to_string(kResult) + " CounterListReturn"), "ok");
    ASSERT_EQ(a.Call("SELVANERegisterForNotify W " + std::to_string(kCounterValues) + " 6"), 1);

    HeldConnections holder(runtime + "/" + platform::rpc::SocketFileName(trellan::TrellanRpcInterface()));
    const auto limitEnd = std::chrono::steady_clock::now() + 30s;
    while (a.Err().find("cannot accept") == std::string::npos && std::chrono::steady_clock::now() < limitEnd)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(a.Err().find("cannot accept"), std::string::npos) << "the manager never reached its limit";

    // Each round past the idle time; every call answered, or refused at once.
    int answered = 0, refused = 0;
    const auto atOnce = [](auto start) { return std::chrono::steady_clock::now() - start < 5s; };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::this_thread::sleep_for(kPastIdle);
        ASSERT_FALSE(Gone(manager)) << "the manager ended at its limit";
        auto start = std::chrono::steady_clock::now();
        const std::optional<std::int32_t> ping = a.Call("PingTrellan", 10s);
        ASSERT_TRUE(ping.has_value());
        EXPECT_TRUE(atOnce(start));
        (*ping == 1 ? answered : refused)++;

        start = std::chrono::steady_clock::now();
        const std::string type = a.Ask("query SELVANEGetConnectionType u32", 10s);
        EXPECT_TRUE(type == "answer 2" || type == "answer 3") << type;
        EXPECT_TRUE(atOnce(start));
        (type == "answer 2" ? answered : refused)++;

        start = std::chrono::steady_clock::now();
        const std::optional<std::int32_t> sync = a.Call("SELVANEDiagSyncV1 W " + std::to_string(kSync), 10s);
        ASSERT_TRUE(sync.has_value());
        EXPECT_TRUE(atOnce(start));
        if (*sync == 1) {
            ++answered;
            EXPECT_EQ(a.Ask("wait " + std::to_string(kSync) + " 10000").rfind("got ", 0), 0u)
                << "a call taken, never answered";
        } else {
            ++refused;
        }
        EXPECT_GT(holder.Held(), 0);
    }
    EXPECT_FALSE(Gone(manager));
    std::fprintf(stderr, "at the limit: %d calls answered, %d refused\n", answered, refused);

    holder.Release();
    Probe b(base, "b", Env());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.Call("InitSystem 0 0 0 " + HexText("")), 2) << "the live program is still counted";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(b.Call("PingTrellan"), 1);
    EXPECT_EQ(managers.Serving(), manager);
    const std::string unanswered = MachineCallsAnswered(a, kSync + 3);
    EXPECT_TRUE(unanswered.empty()) << unanswered;
    // Its subscription: the counters' values come as notification 63 after a counters call.
    orvelxdr::CounterId ids[1] = {};
    ids[0].u32Value = 1;
    orvelxdr::CounterReq one{};
    one.items = {1, ids};
    ASSERT_EQ(a.Call("CTRGetCounterV1 W " + std::to_string(kResult) + " " +
                     RecordArg("CounterReq", orvelxdr::XdrCounterReq, one)),
              1);
    EXPECT_EQ(a.Ask("wait " + std::to_string(kResult) + " 30000").rfind("got ", 0), 0u);
    const Got values = ParseGot(a.Ask("wait " + std::to_string(kCounterValues) + " 30000"));
    EXPECT_TRUE(values.arrived) << "the subscription was lost";
    EXPECT_EQ(values.wParam, 63u);
    const std::string err = a.Err();
    EXPECT_EQ(err.find("process " + std::to_string(a.Pid()) + " has ended"), std::string::npos) << err;
    EXPECT_EQ(b.Call("SelvaneTerminateSession"), 1);
    EXPECT_EQ(a.Call("SelvaneTerminateSession"), 1);
    EXPECT_TRUE(WaitGone(manager));
}

std::string AccountCall(UINT message, const char* pin) {
    orvelxdr::PINNumber text = const_cast<char*>(pin);
    return "TripleAIfcGetAccountV1 W " + std::to_string(message) + " " +
           RecordArg("PINNumber", orvelxdr::XdrPINNumber, text);
}

bool AccountStatusIs(const std::string& line, std::uint32_t want) {
    const Got got = ParseGot(line);
    return got.arrived && got.wParam == 99 &&
           Decoded<orvelxdr::TripleAAccountReturn>(
               got.copy, orvelxdr::XdrTripleAAccountReturn,
               [want](const orvelxdr::TripleAAccountReturn& r) { return r.enumValue == want; });
}

TEST_F(ClientEndToEnd, TwoProgramsCallingOneServiceEachGetTheirOwnAnswers) {
    Probe a(base, "a", Env());
    Probe b(base, "b", Env());
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    ASSERT_EQ(b.Call("InitSystem 0 0 0 " + HexText("")), 2);
    REQUIRE_MACHINE_CALLS(a, 0x1600);
    constexpr int kCalls = 5;
    ASSERT_EQ(a.Ask("expect 5632 TripleAAccountReturn"), "ok");  // 0x1600
    ASSERT_EQ(b.Ask("expect 5632 TripleAAccountReturn"), "ok");
    // Interleaved: a's right account, b's wrong one, all queued before any answer is read.
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(a.Call(AccountCall(0x1600, "7392")), 1);
        EXPECT_EQ(b.Call(AccountCall(0x1600, "739")), 1);
    }
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(AccountStatusIs(a.Ask("wait 5632 30000"), 0));
        EXPECT_TRUE(AccountStatusIs(b.Ask("wait 5632 30000"), 1));
    }
    EXPECT_EQ(a.Ask("wait 5632 1000"), "timeout");
    EXPECT_EQ(b.Ask("wait 5632 1000"), "timeout");
}

TEST_F(ClientEndToEnd, AProgramKilledWhileItsAnswersAreUnderWayDisturbsNoneOfTheOthers) {
    Probe a(base, "a", Env());
    Probe b(base, "b", Env());
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    ASSERT_EQ(b.Call("InitSystem 0 0 0 " + HexText("")), 2);
    REQUIRE_MACHINE_CALLS(b, 0x1600);
    ASSERT_EQ(b.Ask("expect 5632 TripleAAccountReturn"), "ok");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Call(AccountCall(0x1600, "7392")), 1);
    EXPECT_EQ(b.Call(AccountCall(0x1600, "739")), 1);
    a.Kill();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Call(AccountCall(0x1600, i % 2 ? "7392" : "739")), 1);
    EXPECT_TRUE(AccountStatusIs(b.Ask("wait 5632 30000"), 1));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(AccountStatusIs(b.Ask("wait 5632 30000"), i % 2 ? 0 : 1));
    }
}

// A program started where the manager cannot show itself: the manager it launches says in a line
// what it needs and exits with status 1, and InitSystem fails as soon as it has, naming the file
// it ran and how it ended, long before the ping loop's 20 s.
TEST_F(ClientEndToEnd, AManagerThatCannotStartFailsInitSystemAtOnce) {
    struct Row {
        const char* name;
        const char* platform;  // QT_QPA_PLATFORM; null: not set
    };
    for (const Row row : {Row{"nodisplay", nullptr}, Row{"badplatform", "no-such-platform"}}) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> env;
        for (const std::string& e : Env())
            if (e.rfind("QT_QPA_PLATFORM=", 0) != 0 && e.rfind("DISPLAY=", 0) != 0 &&
                e.rfind("WAYLAND_DISPLAY=", 0) != 0)
                env.push_back(e);
        if (row.platform) env.push_back(std::string("QT_QPA_PLATFORM=") + row.platform);
        Probe a(base, row.name, env);
        ASSERT_GT(a.Pid(), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        const std::string err = a.Err();
        EXPECT_NE(
            err.find("Trellan32: it needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one"),
            std::string::npos)
            << err;
        // The line names the file that ran, and how it ended: an exit, not Qt's abort.
        EXPECT_NE(err.find("Selvane32: the manager started as \"" + fs::canonical(TKV_TRELLAN32).string() + "\""),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("ended with exit status 1 before it answered"), std::string::npos) << err;
        EXPECT_NE(err.find("Selvane32 Ping Failure"), std::string::npos) << err;
        EXPECT_EQ(a.Quit(), 0);
    }
}

// The descriptors a process holds open now.
std::size_t DescriptorCount(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A program that loads the library, starts a session, registers for the link notice and
// withdraws it, ends its session and unloads the library, a hundred times without a pause: its
// starts in the library's first seconds launch copies of the manager, which find the running one
// and end while the loads go on. No cycle crashes or goes unanswered, and the manager, kept by
// another program and posting each notice to the library's relay thread, holds no more
// descriptors after the loads than after the first.
TEST_F(ClientEndToEnd, AProgramThatLoadsAndUnloadsTheLibraryAgainAndAgain) {
    Probe holder(base, "holder", Env());
    ASSERT_EQ(holder.Call("InitSystem 0 0 0 " + HexText("")), 1);
    const pid_t manager = WaitServing();
    ASSERT_NE(manager, 0);
    REQUIRE_MACHINE_CALLS(holder, 0x1800);  // the link is up: a registration's notice comes at once

    Probe cycler(base, "cycler", Env(), {}, {TKV_LOADCYCLES, SELVANE_LIBRARY});
    ASSERT_GT(cycler.Pid(), 0);
    ASSERT_EQ(cycler.Ask("cycles 1"), "done 1 0");
    const std::size_t after1 = DescriptorCount(manager);
    EXPECT_EQ(cycler.Ask("cycles 99", 120s), "done 99 0");
    // The last session's connection closes on the manager's side a moment after the call. On a
    // loaded machine the launched copies' calls overlap the loads', and the manager may take a few
    // more descriptors once (a serving thread more, with a mailbox of its own): bounded, not a
    // cycle's. What a load kept would show as one more a cycle, 99 in all.
    constexpr std::size_t kSlack = 8;
    std::size_t after100 = DescriptorCount(manager);
    for (const auto end = std::chrono::steady_clock::now() + 10s;
         after100 > after1 + kSlack && std::chrono::steady_clock::now() < end; after100 = DescriptorCount(manager))
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(after100, after1 + kSlack) << "the manager's descriptors after 1 load: " << after1;
    EXPECT_EQ(cycler.Quit(), 0);
    EXPECT_EQ(holder.Call("PingTrellan"), 1) << "the manager answers after the loads";
    EXPECT_EQ(holder.Call("SelvaneTerminateSession"), 1);
    EXPECT_TRUE(WaitGone(manager));
}

// A program alone on the machine that loads the library, starts a session, makes one call and has
// its answer, ends its session and unloads the library, again and again: each end closes the
// manager, and the next start, which meets it closing, waits for it and starts the next one.
// Every cycle is answered.
TEST_F(ClientEndToEnd, AProgramAloneThatReloadsTheLibraryIsAnsweredEveryTime) {
    Probe cycler(base, "alone", Env(), {}, {TKV_LOADCYCLES, SELVANE_LIBRARY});
    ASSERT_GT(cycler.Pid(), 0);
    const std::string cycles = std::to_string(kReloadCycles);
    EXPECT_EQ(cycler.Ask("cycles " + cycles, std::chrono::seconds(3 * kReloadCycles)), "done " + cycles + " 0");
    EXPECT_EQ(cycler.Quit(), 0);
    for (pid_t pid; (pid = managers.Serving()) != 0;) ASSERT_TRUE(WaitGone(pid)) << "the last manager closes";
}

// Local: the machine peer at the far end of a new pseudo-terminal pair, COM1 mapped to its
// slave device; the same calls bring the same answers.
TEST_F(ClientEndToEnd, LocalCallsOverASerialLineBringTheSameAnswers) {
    Probe machine(base, "machine", Env(), {}, {TKV_MACHINEPEER, "--pc-address", "3"});
    ASSERT_GT(machine.Pid(), 0);
    const std::string slave = machine.Line();
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    std::string setup = ReadWhole(home + "/tkvsetup32.ini");
    const auto at = setup.find("ConnectionType=2");
    ASSERT_NE(at, std::string::npos);
    setup.replace(at, 16, "ConnectionType=0");
    std::ofstream(home + "/tkvsetup32.ini") << setup << "\n[COMPORTS]\nCOM1=" << slave << "\n";
    Probe a(base, "a", Env());
    ASSERT_EQ(a.Call("InitSystem 0 0 0 " + HexText("")), 1);
    ASSERT_NE(WaitServing(), 0);
    UINT message = 0x1500;
    REQUIRE_MACHINE_CALLS(a, message);
    RunMachineCalls(a, message);
    EXPECT_EQ(a.Ask("query SELVANEGetConnectionType u32"), "answer 0");
    EXPECT_EQ(a.Call("SelvaneTerminateSession"), 1);
}
}  // namespace
