/*
 * Stands in for the stack so that a test can see what the simulator sends and decide when time
 * passes. A record goes through its XDR coder and is decoded again for its text, so the texts show
 * what would travel and not what the caller filled in. Timers and posted actions only run when the
 * test calls Advance or RunPosted, which call back into the simulator.
 */
#include "FakeHost.h"

#include <algorithm>
#include <sstream>

namespace simtest {

using namespace orvelxdr;

namespace {

std::string Fault(const FaultCode& f) {
    std::ostringstream s;
    s << "{" << f.u32Value << "," << f.u32Value2 << "," << f.u32Value3 << "}";
    return s.str();
}

// A one-line description of a call-back, enough to compare sequences.
std::string Describe(uint32_t routine, const std::vector<uint8_t>& bytes) {
    std::ostringstream s;
    s << routine;
    switch (routine) {
        case 255: {
            Decoded<IImageJobAttNotifyParams> d(XdrIImageJobAttNotifyParams, bytes);
            const IImageJobAttUnion& u = d.record.iImageJobAttUnion;
            s << " job{" << d.record.jobId.u32Value << "," << d.record.jobId.u32Value2 << "}";
            // Attribute 13 carries a nested union, so its kind is printed; other attributes are
            // read as a 16-bit value, as in "78:3".
            if (u.attributeId == 13)
                s << " 13:" << u.arm.attr13.kind;
            else
                s << " " << u.attributeId << ":" << u.arm.u16Value;
            break;
        }
        case 292: {
            Decoded<DiagServiceEventUnion> d(XdrDiagServiceEventUnion, bytes);
            if (d.record.kind == 15) {
                const DiagResultReport& r = d.record.arm.diagResultReport;
                s << " k15 sub" << r.enumValue << " obj" << r.enumValue2 << " st" << r.enumValue3 << " res"
                  << r.items.count << " faults" << r.faultCodeSeq.count;
            } else {
                const DiagFaultReport& r = d.record.arm.diagFaultReport;
                s << " k16 sub" << r.enumValue << " svc" << r.rec.serviceId << " " << Fault(r.rec.faultCode) << " a"
                  << r.rec.enumValue << " b" << r.rec.enumValue2 << " c" << r.rec.u32Value;
            }
            break;
        }
        case 232: {
            Decoded<ScanServiceUnion> d(XdrScanServiceUnion, bytes);
            s << " attr" << d.record.attributeId << ":" << d.record.arm.enumValue;
            break;
        }
        default: break;
    }
    return s.str();
}

}  // namespace

void FakeHost::CallTkv(uint32_t routine, XdrCoder coder, void* record) {
    std::vector<uint8_t> buffer(XdrBufferSize);
    XdrResult r = XdrEncodeChecked(coder, record, buffer.data());
    // A record that fails to encode is still logged, with no bytes, so tests can count it.
    buffer.resize(r.ok ? r.used : 0);
    calls.push_back({routine, r.ok != 0, buffer, r.ok ? Describe(routine, buffer) : "encode failed"});
}

void FakeHost::StartSimTimer(uint32_t id) {
    // Starting a running timer again replaces its entry: a full period to wait and a new place
    // among ties.
    timers_[id] = {now_ + sim::kSimTimerPeriodMs, starts_++};
    timerLog.push_back("start " + std::to_string(id));
}

void FakeHost::StopSimTimer(uint32_t id) {
    timers_.erase(id);
    timerLog.push_back("stop " + std::to_string(id));
}

void FakeHost::Advance(uint32_t ms, sim::MachineSimulator& simulator) {
    uint64_t end = now_ + ms;
    for (;;) {
        // The next timer due by the end, earliest first, then in start order.
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.due > end) continue;
            if (next == timers_.end() || it->second.due < next->second.due ||
                (it->second.due == next->second.due && it->second.order < next->second.order))
                next = it;
        }
        if (next == timers_.end()) break;
        uint32_t id = next->first;
        now_ = next->second.due;
        // The due time moves on before the call because OnTimer may stop this timer, which erases
        // the entry and leaves the iterator invalid. The order number stays, so timers due
        // together keep firing in start order.
        next->second.due += sim::kSimTimerPeriodMs;
        simulator.OnTimer(id);
    }
    now_ = end;
}

void FakeHost::RunPosted(sim::MachineSimulator& simulator) {
    // Taking the list out first lets an action post again without disturbing the loop; the new one
    // waits for the next RunPosted.
    auto actions = std::move(posted);
    posted.clear();
    for (auto& [action, value] : actions) simulator.OnSimCommand(action, value);
}

std::vector<std::string> FakeHost::Texts() const {
    std::vector<std::string> t;
    for (const TkvCall& c : calls) t.push_back(c.text);
    return t;
}

}  // namespace simtest
