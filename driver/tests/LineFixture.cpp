/*
 * Test support that runs the driver against a simulated far end, keeping its settings,
 * notifications and dialogs under the test's control. The fixture installs its hooks, then writes
 * a setup file that maps the COM ports to the peer's terminal, and only then initializes the
 * driver with the notify window's handle. The driver's messages arrive on that window's thread,
 * where they are copied into mutex-guarded lists that the test thread polls with bounded waits.
 * Teardown stops the driver before the window and the peer go away.
 */
#include "tests/LineFixture.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <platform/Clock.h>
#include <platform/Messages.h>

#include <cstdio>

#include "Corbelink.h"

namespace corbel::test {

TempSuite::TempSuite() {
    // Under the test process's own temporary folder (TMPDIR), which goes with the process.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tkv-driver-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
    const char* d = mkdtemp(tmpl.data());
    root_ = d ? d : "/tmp";
    home_ = root_ + "/home";
    mkdir(home_.c_str(), 0700);
    mkdir((root_ + "/data").c_str(), 0700);
    mkdir((root_ + "/run").c_str(), 0700);
    // The environment belongs to the whole process, so two live suites would overwrite each
    // other's folders; the destructor unsets the variables rather than restoring earlier values.
    setenv("TKV_HOME", home_.c_str(), 1);
    setenv("TKV_DATA_DIR", (root_ + "/data").c_str(), 1);
    setenv("TKV_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
}

TempSuite::~TempSuite() {
    unsetenv("TKV_HOME");
    unsetenv("TKV_DATA_DIR");
    unsetenv("TKV_RUNTIME_DIR");
    const std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

void TempSuite::WriteSetup(const std::map<std::string, std::map<std::string, std::string>>& sections) {
    // Truncation makes each call replace the whole file: keys from an earlier setup do not carry
    // over.
    std::ofstream f(home_ + "/tkvsetup32.ini", std::ios::trunc);
    for (auto& [section, keys] : sections) {
        f << "[" << section << "]\n";
        for (auto& [key, value] : keys) f << key << "=" << value << "\n";
    }
}

namespace {
constexpr UINT kRunFn = WM_USER + 900;
constexpr UINT kQuit = WM_USER + 901;
}  // namespace

class NotifyThread::Sink : public platform::Window {
public:
    explicit Sink(NotifyThread& owner) : owner_(owner) {}
    LRESULT onMessage(UINT message, WPARAM w, LPARAM l) override {
        switch (message) {
            case WM_DRIVER_PACKET:
            case WM_DRIVER_STATUS: owner_.Record(message, w, l); return 0;
            case kRunFn: {
                // Takes back the function that Post boxed, so it is freed even if the call throws.
                std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(l));
                (*fn)();
                return 0;
            }
            case kQuit: PostQuitMessage(0); return 0;
            default: return platform::Window::onMessage(message, w, l);
        }
    }

private:
    NotifyThread& owner_;
};

NotifyThread::NotifyThread() {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    thread_.Start([&, this] {
        Sink sink(*this);
        {
            // Notified under the lock: the constructor's cv is gone as soon as it sees `ready`.
            std::lock_guard<std::mutex> lock(m);
            // Stored before `ready` is set, under the same lock, so the constructor sees the
            // handle once its wait succeeds.
            hwnd_ = sink.handle();
            ready = true;
            cv.notify_all();
        }
        MSG msg;
        while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
        DestroyWindow(sink.handle());
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, 10s, [&] { return ready; });
}

NotifyThread::~NotifyThread() {
    // PostQuitMessage ends the loop of the thread that calls it, so the request has to be handled
    // on the window's thread.
    PostMessage(hwnd_, kQuit, 0, 0);
    thread_.Join(INFINITE);
}

void NotifyThread::Record(UINT message, WPARAM w, LPARAM l) {
    Bytes packet;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (message == WM_DRIVER_PACKET) {
            // For a packet, w is the byte count and l the address; the bytes are copied before the
            // message returns.
            const auto* p = reinterpret_cast<const std::uint8_t*>(l);
            packet.assign(p, p + w);
            packets_.push_back(packet);
        } else {
            statuses_.emplace_back(w, l);
        }
    }
    changed_.notify_all();
    // Called after mu_ is released, so the callback may itself use Packets() or Count(), which
    // lock it.
    if (message == WM_DRIVER_PACKET && onPacket) onPacket(packet);
}

void NotifyThread::Post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    if (!PostMessage(hwnd_, kRunFn, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

bool NotifyThread::Run(std::function<void()> fn, std::chrono::milliseconds timeout) {
    // Shared with the posted function, which may still run after a time-out, when this frame is
    // gone. Whatever fn captures by reference must live that long too. Called on the window's own
    // thread, this can only time out, since fn waits for that thread's loop.
    auto done = std::make_shared<std::atomic<bool>>(false);
    Post([fn = std::move(fn), done] {
        fn();
        done->store(true);
    });
    return WaitUntil([&] { return done->load(); }, timeout);
}

std::vector<Bytes> NotifyThread::Packets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_;
}

std::vector<std::pair<std::uintptr_t, std::intptr_t>> NotifyThread::Statuses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
}

int NotifyThread::Count(std::uintptr_t w, std::intptr_t l) const {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (auto& s : statuses_) n += s.first == w && s.second == l;
    return n;
}

bool NotifyThread::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate runs without mu_, because Count() and Packets() take it. Waking every 10 ms
    // covers a notification missed in between and conditions that changed_ does not signal, such
    // as the peer's state. Even a zero timeout tests the predicate once.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait_for(lock, 10ms);
    }
    return true;
}

CorbelDialogs::Choice TestDialogs::SelectConnection(int) {
    ++selections;
    return answer;
}

bool TestDialogs::RemoteConnection(CorbelApp& app, const std::string&) {
    ++remoteRuns;
    if (redialInside) innerResult = app.DialPhoneNumberEx("999");
    SerialDriver* driver = app.driver();
    // Held before the line opens and released only on success, so both failing returns leave the
    // link held.
    driver->SetLinkHeld(true);
    if (!driver->OpenLine(19200)) return false;
    if (modemCommands)
        for (const char* command : {"+++", "ATZ\r", "ATH0\r"})
            app.port()->Write(reinterpret_cast<const std::uint8_t*>(command), std::strlen(command));
    // Tested after the modem commands, so a failed dial has already written them to the line.
    if (!connect) return false;
    if (armCarrier) app.port()->ArmCarrierWatch();
    driver->SetLinkHeld(false);
    driver->SetPingMiss(0);
    app.port()->PurgeInput();
    app.port()->PurgeOutput();
    return true;
}

namespace {
// TKV_TEST_TRACE=1 writes the driver's trace lines to standard error.
class StderrTrace : public tkv::TraceWindowLink {
public:
    std::uint32_t FindTraceWindow() override { return 1; }
    int TraceMode(std::uint32_t) override { return tkv::kTraceVerbose; }
    bool PostLine(std::uint32_t, tkv::TraceLine* line) override {
        std::fprintf(stderr, "%u %s\n", GetTickCount(), line->text.c_str());
        delete line;
        return true;
    }
};
// Static, so it outlives each fixture whose hooks point to it.
StderrTrace stderrTrace;
}  // namespace

LineTest::LineTest() {
    CorbelHooks hooks;
    if (std::getenv("TKV_TEST_TRACE")) hooks.traceLink = &stderrTrace;
    hooks.dialogs = &dialogs;
    hooks.modemLines = &modem;
    SetAppHooks(hooks);
    ui = std::make_unique<NotifyThread>();
}

LineTest::~LineTest() {
    // The driver holds the window's handle and pointers to this fixture's members through the
    // hooks, so it ends first, then the hooks are cleared.
    ShutdownCorbel();
    CorbelLibraryEnd();
    SetAppHooks({});
    ui.reset();
    peer.reset();
}

void LineTest::Setup(const std::map<std::string, std::string>& tkvcore, const std::string& com1) {
    std::map<std::string, std::string> keys = {{"CancelCommDlg", "1"}};
    // The caller's keys win over the default: passing CancelCommDlg=0 replaces the 1.
    for (auto& [k, v] : tkvcore) keys[k] = v;
    std::map<std::string, std::map<std::string, std::string>> sections = {{"TKVCORE", keys}};
    std::string device = com1;
    // An explicit device takes precedence over the peer's; with neither, no COMPORTS section is
    // written.
    if (device.empty() && peer) device = peer->slavePath();
    if (!device.empty()) {
        sections["COMPORTS"] = {{"COM1", device}, {"COM2", device}};
    }
    suite.WriteSetup(sections);
}

int LineTest::Start(const std::map<std::string, std::string>& tkvcore) {
    // A peer the test made beforehand is kept. It must exist before Setup, which reads its path.
    if (!peer) peer = std::make_unique<tkvpeer::DatalinkPeer>(peerOptions);
    EXPECT_TRUE(peer->ok());
    Setup(tkvcore);
    return InitializeCorbel(ui->hwnd());
}

Bytes LineTest::Payload(std::size_t n, int seed) {
    Bytes b(n);
    // The cast keeps the value modulo 256: with seed 1 the bytes begin 31, 44, 57, and index 18
    // gives 265, stored as 9. The same arguments give the same bytes, so tests can compare whole
    // packets.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 13);
    return b;
}

}  // namespace corbel::test
