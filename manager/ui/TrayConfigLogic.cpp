/*
 * Reads the trays of the marking service into a table of records and a parallel list of display
 * rows. Refresh starts a read, NextModule picks a module and RequestTrays asks for its trays;
 * OnAnswer stores each reply and CountDown moves on after the last, until EndRead closes the read.
 * One timer watches the whole chain and moves it on when replies stay out. The registrations for
 * changes are held only between reads, and the index of a row is also the index of its record.
 */
#include "TrayConfigLogic.h"

#include <Ambrel32.h>
#include <platform/Messages.h>
#include <platform/Timer.h>
#include <platform/Window.h>

#include <utility>

#include "ConfigurationInfo.h"
#include "CoreTrace.h"
#include "DialogTables.h"

namespace trellan {
namespace x = orvelxdr;
namespace {

// None of these kinds is 0, which lets NextModule use a kind of 0 as its sign that no module is
// left.
constexpr std::uint32_t kTrayModuleKinds[] = {1, 5, 55, 57, 58};
// The attributes asked of each tray, in order.
constexpr std::uint32_t kTrayReadAttributes[] = {kAttrTrayId,     kAttrMediumSize,     kAttrMediumColor, kAttrWeight,
                                                 kAttrMediumType, kAttrTrayAssignment, kAttrPriority};
constexpr std::uint32_t kObjectKindTray = 6;
constexpr std::uint32_t kAttributeMedium = 101;

bool IsTrayModule(std::uint32_t kind) {
    for (std::uint32_t k : kTrayModuleKinds)
        if (k == kind) return true;
    return false;
}

// The module part of the answer's tray id (attribute 110); {0, 0} without one.
x::ModuleId TrayModuleOf(const x::MarkTrayAVPSeq& answer, bool* present = nullptr) {
    for (std::uint32_t i = 0; i < answer.count; ++i) {
        if (answer.items[i].attributeId == kAttrTrayId) {
            // The flag tells an answer without a tray id from one whose module really is {0, 0}.
            if (present) *present = true;
            return answer.items[i].arm.trayId.moduleId;
        }
    }
    if (present) *present = false;
    return {};
}

}  // namespace

TrayConfigLogic::TrayConfigLogic(TrayCalls& calls, TrayTable& table, SysCfgLookup lookup)
    : calls_(calls), table_(table), lookup_(std::move(lookup)) {}

TrayConfigLogic::~TrayConfigLogic() {
    // Only the timer is stopped here; withdrawing the registrations is the work of Destroyed,
    // which has to come first.
    if (window_) KillTimer(window_, kTrayTimerId);
}

void TrayConfigLogic::SetCompletionTarget(HWND window, UINT message) {
    completionWindow_ = window;
    completionMessage_ = message;
}

void TrayConfigLogic::ClearCompletionTarget() {
    completionWindow_ = 0;
    completionMessage_ = 0;
}

void TrayConfigLogic::Created(HWND window) {
    window_ = window;
    // Posted rather than called, so the read starts from the message loop, after the creating code
    // has returned.
    PostMessage(window_, kRefresh, 0, 0);
}

// The window handle is cleared last because Clear needs it to withdraw the registrations. A second
// call finds it 0 and does nothing.
void TrayConfigLogic::Destroyed() {
    if (!window_) return;
    KillTimer(window_, kTrayTimerId);
    Clear();
    reading_ = false;
    window_ = 0;
}

bool TrayConfigLogic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window_) return false;
    switch (message) {
        case kRefresh: Refresh(); return true;
        case kTrayAnswer: OnAnswer(reinterpret_cast<const x::MarkTrayAVPSeq*>(lParam)); return true;
        case kAttributeChanged: {
            const auto* changed = reinterpret_cast<const x::MarkServiceObjectUnion*>(lParam);
            // Only a change of kind 0 starts a new read; other kinds are taken without effect.
            if (changed && changed->kind == 0) Refresh();
            return true;
        }
        case kServiceEvent: return true;
        case WM_TIMER:
            if (wParam != kTrayTimerId) return false;
            KillTimer(window_, kTrayTimerId);
            // The timer ran out with answers still due. If a module of 4 trays answered once, 3
            // are added to the missing count and the walk goes on with the next module.
            if (reading_ && outstanding_ > 0) {
                CoreTrace("tray read: %u answers of module %u given up", unsigned(outstanding_),
                          unsigned(current_.moduleKind));
                traysMissing_ += outstanding_;
                outstanding_ = 0;
                NextModule();
            }
            return true;
        default: return false;
    }
}

// Drops the rows but not the records: those are overwritten as answers arrive, and EndRead empties
// the rest. The flag keeps each withdrawal paired with one registration.
void TrayConfigLogic::Clear() {
    rows_.clear();
    if (registered_) {
        calls_.SELVANEUnregForSrvObjAttChngEventV1(window_, kAttributeChanged, kServiceMark, kObjectKindTray,
                                                   kAttributeMedium);
        calls_.SELVANEUnregisterForServiceEventV1(window_, kServiceEvent, kServiceMark);
        registered_ = false;
    }
}

void TrayConfigLogic::Refresh() {
    Clear();
    KillTimer(window_, kTrayTimerId);
    // The module list is fetched once per read, and the walk uses this copy to its end.
    modules_ = calls_.SELVANECfgGetServiceModuleSeq(kServiceMark);
    moduleIndex_ = 0;
    traysRead_ = 0;
    traysMissing_ = 0;
    outstanding_ = 0;
    reading_ = true;
    NextModule();
}

// Loops rather than calling itself, so modules without trays are passed over in turn. With kinds
// 3, 5 (no trays) and 55 (4 trays), the first is not a tray module, the second is skipped and the
// third is asked for 4 trays.
void TrayConfigLogic::NextModule() {
    while (true) {
        current_ = {};
        while (moduleIndex_ < modules_.size()) {
            // The index moves on before the entry is tested, so the next call resumes behind the
            // module chosen here.
            const x::ModuleEntry& entry = modules_[moduleIndex_++];
            if (IsTrayModule(entry.moduleKind)) {
                current_ = entry;
                break;
            }
        }
        if (current_.moduleKind == 0) {
            EndRead();
            return;
        }
        const std::int32_t trays = calls_.DIAGCfgGetModuleNumberOfTrays(kServiceMark, current_.moduleId);
        if (trays <= 0) continue;
        // The answers are counted in 8 bits; a module reports far fewer trays than that.
        outstanding_ = static_cast<std::uint8_t>(trays > 255 ? 255 : trays);
        RequestTrays();
        return;
    }
}

void TrayConfigLogic::RequestTrays() {
    // Armed before the first request, so even a module whose calls all fail is given up in time.
    SetTimer(window_, kTrayTimerId, kTrayTimeoutMs, nullptr);
    // Taken as a copy because the outstanding count falls with each answer, while every tray from
    // 1 up must still be asked.
    const int count = outstanding_;
    for (int tray = 1; tray <= count; ++tray) {
        x::AttributeSeq ids{static_cast<std::uint32_t>(std::size(kTrayReadAttributes)),
                            const_cast<std::uint32_t*>(kTrayReadAttributes)};
        x::MarkTrayLOAParameters request{{current_.moduleId, static_cast<std::uint16_t>(tray)}, ids};
        if (!window_) return;  // the window went during a call
        calls_.SELVANEPeTrayLOAValues(window_, kTrayAnswer, request);
    }
}

std::string TrayConfigLogic::ModuleName(std::uint32_t kind) const {
    char name[261] = {};
    GetModuleNameFromId(static_cast<std::int32_t>(kind), name, sizeof name);
    return name;
}

void TrayConfigLogic::OnAnswer(const x::MarkTrayAVPSeq* answer) {
    if (!reading_ || outstanding_ == 0 || !answer) return;
    // A late answer of a module given up is not one of the current module's.
    bool present = false;
    const x::ModuleId module = TrayModuleOf(*answer, &present);
    // An answer that names no tray id passes this test and counts for the current module.
    if (present && !SameModule(module, current_.moduleId)) {
        CoreTrace("tray read: an answer for another module dropped");
        return;
    }
    // Setting the same timer id restarts it, so the limit runs from the latest answer and not from
    // the request.
    SetTimer(window_, kTrayTimerId, kTrayTimeoutMs, nullptr);
    if (traysRead_ < TrayTable::kRecords) {
        const std::uint32_t kind = calls_.DIAGCfgGetModuleType(kServiceMark, module);
        CTrayInfo record = TrayFromAnswer(*answer, kind, ModuleName(current_.moduleKind), lookup_);
        Row row;
        row.cells = {{record.trayTypeText},
                     {record.trayNumberText},
                     {record.lengthText},
                     {record.widthText},
                     {record.weightText}};
        row.cells.push_back({record.colorText, MediumColorFill(record.mediumColorId), 0, true});
        row.cells.push_back({record.mediumTypeText, 0xC0C0C0, MediumTypeBitmap(record.mediumTypeId), true});
        // The cells above have copied their texts by now; the record is moved here and must not be
        // read afterwards. Storing and adding the row under one index keeps the two lists in step.
        table_.Store(traysRead_, std::move(record));
        rows_.push_back(std::move(row));
        ++traysRead_;
    }
    CountDown();
}

void TrayConfigLogic::CountDown() {
    // The count must be above 0 on entry, which OnAnswer checks: it is an unsigned byte and would
    // wrap from 0 to 255.
    if (--outstanding_ == 0) {
        KillTimer(window_, kTrayTimerId);
        NextModule();
    }
}

void TrayConfigLogic::EndRead() {
    KillTimer(window_, kTrayTimerId);
    // After 6 trays were read, the records from index 6 on are emptied, so none of an earlier,
    // longer read remains.
    table_.EmptyFrom(traysRead_);
    reading_ = false;
    readDone_ = true;
    // Registering only now means a change message cannot restart a read that is still running on
    // account of these registrations.
    if (!registered_) {
        calls_.SELVANERegForSrvObjAttChngEventV1(window_, kAttributeChanged, kServiceMark, kObjectKindTray,
                                                 kAttributeMedium);
        calls_.SELVANERegisterForServiceEventV1(window_, kServiceEvent, kServiceMark);
        registered_ = true;
    }
    // Posted at the end of each read, also one that gave up on trays.
    if (completionWindow_) PostMessage(completionWindow_, completionMessage_, 0, 0);
}

std::optional<CTrayInfo> TrayConfigLogic::RecordForModify(int row) const {
    // Nothing chosen opens nothing: the dialog it opens writes to the tray it is given.
    if (rows_.empty() || row < 0) return std::nullopt;
    return table_.At(row);
}

}  // namespace trellan
