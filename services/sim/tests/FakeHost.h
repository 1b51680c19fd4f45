// A host for the simulator and the simulated services without a stack: it keeps
// every call-back as its XDR bytes and a short description, runs the three window
// timers on a stepped clock, and queues the posted actions.
#pragma once

#include "MachineSimulator.h"
#include "SimHost.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simtest {

struct TkvCall {
    uint32_t routine;
    bool encoded;  // false when the record did not fit (the client would report a failure)
    std::vector<uint8_t> bytes;
    std::string text;
};

class FakeHost : public sim::SimHost {
public:
    void CallTkv(uint32_t routine, XdrCoder coder, void* record) override;
    void StartSimTimer(uint32_t id) override;
    void StopSimTimer(uint32_t id) override;
    void PostSimCommand(uint32_t action, intptr_t value) override { posted.push_back({action, value}); }
    void SendModeChange(const orvelxdr::PMSystemModeParams& p) override {
        modeChanges.push_back({p.enumValue, p.enumValue2});
    }
    void Trace(const std::string& line) override { traces.push_back(line); }
    void PostMessageBox(const std::string& text, const std::string& caption) override {
        boxes.push_back(text);
        (void)caption;
    }

    // Advances the stepped clock by ms, firing every timer that falls due, in due
    // time and then start order, into the simulator.
    void Advance(uint32_t ms, sim::MachineSimulator& simulator);
    // Hands the posted actions to the simulator in order, as the core window would.
    void RunPosted(sim::MachineSimulator& simulator);
    bool TimerRunning(uint32_t id) const { return timers_.count(id) != 0; }

    std::vector<std::string> Texts() const;
    void Clear() { calls.clear(); }

    std::vector<TkvCall> calls;
    std::vector<std::pair<uint32_t, intptr_t>> posted;
    std::vector<std::pair<uint32_t, uint32_t>> modeChanges;
    std::vector<std::string> traces;
    std::vector<std::string> boxes;
    std::vector<std::string> timerLog;  // "start 12", "stop 12"

private:
    struct Timer {
        uint64_t due;
        uint64_t order;
    };
    std::map<uint32_t, Timer> timers_;
    uint64_t now_ = 0;
    uint64_t starts_ = 0;
};

// Decodes bytes with a coder into a fresh record; the record is freed on scope exit.
template <class T>
struct Decoded {
    T record{};
    XdrCoder coder;
    bool ok;
    Decoded(XdrCoder c, const std::vector<uint8_t>& bytes) : coder(c) {
        std::vector<uint8_t> buffer(bytes);
        buffer.resize(XdrBufferSize);
        ok = orvelxdr::XdrDecodeChecked(c, &record, buffer.data(), static_cast<uint16_t>(bytes.size())).ok;
    }
    ~Decoded() { orvelxdr::XdrFreeRecord(coder, &record); }
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
};

}  // namespace simtest
