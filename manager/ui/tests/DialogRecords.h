// Records for the dialogs' tests as the client library delivers them: built as the machine
// would send them, encoded and decoded by the real coder, freed at the end of the scope. l() is
// the lParam of the delivery.
#pragma once

#include <array>

#include <OrvelXdr.hpp>
#include <platform/Types.h>

namespace trellan::test {

template <class T>
class Coded {
public:
    Coded(XdrCoder coder, const T& value) : coder_(coder) {
        std::array<unsigned char, XdrBufferSize> buffer{};
        ok_ = orvelxdr::XdrEncodeChecked(coder, &value, buffer.data()).ok &&
              orvelxdr::XdrDecodeChecked(coder, &record_, buffer.data()).ok;
    }
    ~Coded() { orvelxdr::XdrFreeRecord(coder_, &record_); }
    Coded(const Coded&) = delete;
    Coded& operator=(const Coded&) = delete;
    LPARAM l() const { return reinterpret_cast<LPARAM>(&record_); }
    bool ok() const { return ok_; }
    const T& record() const { return record_; }

private:
    XdrCoder coder_;
    T record_{};
    bool ok_ = false;
};

// An all-jobs attribute change of a job (attribute 13 with a state and sub-state, 78 or 192).
inline orvelxdr::JobAttChngNotifyParams JobAttribute(std::uint32_t attribute, std::uint32_t value,
                                                     std::uint32_t second = 0) {
    orvelxdr::JobAttChngNotifyParams r{};
    r.jobId = {1, 7};
    r.jobAttNotifyUnion.attributeId = attribute;
    if (attribute == 13) {
        r.jobAttNotifyUnion.arm.attr13.kind = value;
        if (value == 3) r.jobAttNotifyUnion.arm.attr13.arm.enumValue = second;
    } else if (attribute == 78) {
        r.jobAttNotifyUnion.arm.u16Value = static_cast<std::uint16_t>(value);
    } else if (attribute == 192) {
        r.jobAttNotifyUnion.arm.essVideoPathTransferParams = {value, second};
    }
    return r;
}

// A job event: kind 1 with its pair, kind 28 with its enum.
inline orvelxdr::JobNotifyParams JobEvent(orvelxdr::JobId job, std::uint32_t kind, std::uint32_t a,
                                          std::uint32_t b = 0) {
    orvelxdr::JobNotifyParams r{};
    r.jobId = job;
    r.jobNotifyUnion.kind = kind;
    if (kind == 1) r.jobNotifyUnion.arm.essVideoPathTransferParams = {a, b};
    if (kind == 28) r.jobNotifyUnion.arm.enumValue = a;
    return r;
}

// A status change of event 27: kind, three numbers (after the module id for kinds 2, 4, 7),
// and the declaration flag (the last enum).
inline orvelxdr::StatusChngNotifyParams StatusChange(std::uint32_t kind, std::array<std::uint32_t, 3> n,
                                                     std::uint32_t flag, orvelxdr::ModuleId module = {}) {
    orvelxdr::StatusChngNotifyParams r{};
    r.rec = {0, 27};
    orvelxdr::StatusCode& c = r.statusEntry.statusCode;
    c.kind = kind;
    const orvelxdr::FaultCode f{n[0], n[1], n[2]};
    switch (kind) {
        case 1:
        case 3:
        case 5: c.arm.faultCode = f; break;
        case 2:
        case 4: c.arm.moduleFaultCode = {module, f}; break;
        case 6:
        case 8: c.arm.faultCodeEx = {f, 0}; break;
        case 7: c.arm.moduleFaultCodeEx = {module, f, 0}; break;
        default: break;
    }
    r.statusEntry.enumValue = 0;
    r.statusEntry.u32Value = 0;
    r.statusEntry.enumValue2 = flag;
    return r;
}

// A service state report with its condition (second member) and run state (fourth), the
// fourth member carrying detail entries {kind, first value word}.
struct DetailEntry {
    std::uint32_t kind;
    std::uint32_t value;
};
class ServiceState {
public:
    ServiceState(std::uint32_t condition, std::uint32_t runState, std::vector<DetailEntry> details = {})
        : details_(details.size()) {
        for (std::size_t i = 0; i < details.size(); ++i) {
            details_[i].stateDetail.kind = details[i].kind;
            details_[i].stateDetail.arm.u32Value = details[i].value;
            if (details[i].kind == 1) details_[i].stateDetail.arm.faultCode = {details[i].value, 0, 0};
        }
        record.stateReportEntry2.state = condition;
        record.stateReportEntry3.state = runState;
        record.stateReportEntry3.stateReportDetailSeq = {static_cast<std::uint32_t>(details_.size()), details_.data()};
    }
    orvelxdr::BJSStateChangedReport record{};

private:
    std::vector<orvelxdr::StateReportDetail> details_;
};

}  // namespace trellan::test
