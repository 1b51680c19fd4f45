// libFuzzer target: the modem's answers as the Remote Connection dialog's logic reads them. The
// input is a script of steps: feed answer bytes, let 200 ms ticks pass, press Call Remote or Hang
// Up. Whatever the modem answers, the logic writes nothing to the line but its own commands
// (the number it dials is dialable), logs each answer line whole without its line end, stays in
// one of its states and ends at most once.
#include "RemoteConnectionLogic.h"

#include <platform/MessageBox.h>
#include <platform/profile.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

using namespace corbel::ui;

namespace {

class ScriptedLine : public ModemLine {
public:
    void CloseDatalinkPort() override {}
    void SetLinkHeld(bool) override {}
    bool OpenLine() override { return true; }
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
        std::size_t n = 0;
        while (n < max && !input.empty()) {
            buffer[n++] = std::uint8_t(input.front());
            input.pop_front();
        }
        return n;
    }
    bool Write(const std::uint8_t* bytes, std::size_t n) override {
        written.emplace_back(reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    void ArmCarrierWatch() override {}
    void SetPingMiss(int) override {}
    void PurgeInputAndOutput() override {}
    std::deque<char> input;
    std::vector<std::string> written;
};

// A suite directory of this process's own, with auto-answer on and a second initialisation.
void Setup() {
    static bool done = [] {
        char dir[] = "/tmp/modem_fuzz.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        static std::string home = dir;
        std::atexit([] { std::filesystem::remove_all(home); });
        setenv("TKV_HOME", dir, 1);
        WritePrivateProfileString("MODEM", "TvkAutoAnswer", "1", "tkvsetup32.ini");
        WritePrivateProfileString("MODEM", "InitString", "ATS0=0", "tkvsetup32.ini");
        platform::SetMessageBoxHandler([](HWND, const std::string&, const std::string&, UINT) { return IDOK; });
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    if (size == 0) return 0;
    static const char* const kNumbers[] = {"", "555-0100", "9,(555) 0199 W*#", "555;ATH"};
    ScriptedLine line;
    std::deque<MSG> posts;
    int ends = 0;
    RemoteConnectionLogic::Hooks hooks;
    hooks.post = [&posts](UINT m, WPARAM w, LPARAM l) { posts.push_back({0, m, w, l, 0}); };
    hooks.end = [&ends](bool) { ++ends; };
    RemoteConnectionLogic logic(line, hooks, kNumbers[data[0] & 3]);
    if (!logic.Open()) std::abort();
    auto pump = [&] {
        for (int n = 0; !posts.empty(); ++n) {
            if (n > 1000) std::abort();  // the logic's messages never feed themselves
            MSG m = posts.front();
            posts.pop_front();
            logic.OnMessage(m.message, m.wParam, m.lParam);
        }
    };
    pump();
    for (size_t at = 1; at < size && !logic.ended();) {
        const uint8_t step = data[at++];
        const size_t n = step >> 2;
        switch (step & 3) {
            case 0:
                for (size_t i = 0; i < n && at < size; ++i) line.input.push_back(char(data[at++]));
                break;
            case 1:
                // Up to a minute and a half of ticks: long enough for every time-out.
                for (size_t i = 0; i < (n + 1) * 8 && !logic.ended(); ++i) {
                    logic.Tick();
                    pump();
                }
                break;
            case 2:
                if (logic.callRemoteEnabled()) logic.CallRemote();
                pump();
                break;
            case 3:
                logic.HangUp();
                pump();
                break;
        }
        const int state = logic.state();
        static const std::set<int> kStates = {0, 1, 2, 4, 5, 6, 7, 9, 10};
        if (!kStates.count(state) || ends > 1) std::abort();
    }

    const std::set<std::string> commands = {
        "+++", "ATZ\r", "ATH0\r", "ATA\r", logic.modemInit() + "\r", logic.extraInit() + "\r"};
    for (const std::string& w : line.written) {
        if (commands.count(w)) continue;
        if (w.rfind("ATDT", 0) != 0 || w.back() != '\r' || !IsDialableNumber(w.substr(4, w.size() - 5))) {
            std::fprintf(stderr, "not a command of ours: [%s]\n", w.c_str());
            std::abort();
        }
    }
    for (const std::string& entry : logic.log()) {
        if (entry.size() <= 3 || entry.find_first_of("\r\n") != std::string::npos) std::abort();
        if (entry.rfind("<< ", 0) != 0 && entry.rfind(">> ", 0) != 0) std::abort();
    }
    return 0;
}
