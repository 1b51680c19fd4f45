/*
 * Reads and changes single NVM values of the print engine or one of its modules by diagnostic
 * commands. The selection, index and length in view_ are checked and packed into a command; the
 * call's reply and the machine's notifications then arrive as window messages, which OnMessage()
 * hands on to fill view_ or report a failure. A single-location read is guarded by a timer, with
 * awaiting_ telling whether its answer is still due. Open() must come first and Close() last, as
 * they enter and leave the intrusive routine around the work.
 */
#include "NvmApiLogic.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <platform/Messages.h>
#include <platform/Timer.h>

#include "nvm/ModuleKinds.h"

namespace trellan {

namespace {

constexpr std::uint32_t kTkvClient = 18;
constexpr std::uint32_t kMarkingService = 4;
constexpr std::uint32_t kSuccess = 1;

std::string Number(long long v) { return std::to_string(v); }

orvelxdr::DiagCommandParams Command(std::uint32_t code, orvelxdr::DiagRequestStatus status) {
    return NvmCommand(kMarkingService, code, status);
}

}  // namespace

std::string NvmApiLogic::ModuleKindText(std::uint32_t kind) {
    const char* name = nvm::ModuleKindName(kind);
    return name ? name : "Unknown Module";
}

void NvmApiLogic::Open(HWND window) {
    window_ = window;
    // A failed query leaves an empty list, and the engine can still be chosen.
    modules_ = calls_.ModelModules(kMarkingService).value_or(std::vector<orvelxdr::ModuleEntry>{});
    // The leading entry shifts the rest by one: location i belongs to modules_[i - 1]. A module
    // with ids 3 and 1 is listed as "3,1".
    view_.moduleLocations = {"None"};
    for (const orvelxdr::ModuleEntry& e : modules_)
        view_.moduleLocations.push_back(Number(e.moduleId.u16Value) + "," + Number(e.moduleId.u16Value2));
    orvelxdr::DiagActivityParams activity = NvmDialogActivity();
    calls_.SELVANEEnterIntrusiveRoutineV1(window_, 0, activity);
}

void NvmApiLogic::Close() {
    // Makes a second Close() do nothing, so the routine is left once for each Open().
    if (!window_) return;
    KillTimer(window_, kReadTimerId);
    awaiting_ = false;
    calls_.SELVANEExitIntrusiveRoutineV1(window_, 0, NvmDialogActivity());
    // Both registrations are dropped whether or not a read made them. window_ is zeroed after
    // these calls because they need the handle.
    calls_.SELVANEUnRegisterForNotify(window_, kNotifyMessage, 3);
    calls_.SELVANEUnRegisterForNotify(window_, kShortNotify, 2);
    window_ = 0;
}

void NvmApiLogic::SelectionChanged() {
    const int i = view_.selection;
    if (i < 0 || i >= static_cast<int>(view_.moduleLocations.size())) return;
    // Entry 0, listed as "None", stands for the print engine.
    view_.module = i == 0 ? "PrintEngine" : ModuleKindText(modules_[static_cast<std::size_t>(i - 1)].moduleKind);
}

void NvmApiLogic::ReadRangeToggled() { view_.lengthEnabled = view_.readRange; }

// Zero ids address the engine. Callers check the upper bound of the selection first; it is not
// checked here.
orvelxdr::ModuleEntry NvmApiLogic::Entry() const {
    const int i = view_.selection;
    if (i <= 0) return {0, {0, 0}};
    return modules_[static_cast<std::size_t>(i - 1)];
}

// Both fields must be valid even for a single read or a modify, which do not use the length. On
// failure index_ and length_ keep their former values.
bool NvmApiLogic::TakeData() {
    const auto index = NvmField(view_.index, 0, 0xFFFFFFFFll);
    const auto length = NvmField(view_.length, 0, 0xFFFFFFFFll);
    if (!index || !length) {
        calls_.MessageBox(window_, "Please enter an integer between 0 and 4294967295.", true);
        return false;
    }
    index_ = static_cast<std::uint32_t>(*index);
    length_ = static_cast<std::uint32_t>(*length);
    return true;
}

void NvmApiLogic::ReadLocation() {
    if (view_.selection < 0 || view_.selection >= static_cast<int>(view_.moduleLocations.size())) return;
    if (!TakeData()) return;
    const orvelxdr::ModuleEntry entry = Entry();
    if (!view_.readRange) {
        // The single-location read, answered by the machine's NVM notification on 1125. The values
        // of the location read before go: a Modify must not send them back as this one's.
        view_.name.clear();
        view_.current.clear();
        view_.nominal.clear();
        view_.minimum.clear();
        view_.maximum.clear();
        // The wait is set up before the command is sent, so that an answer or failure coming
        // quickly finds something to stop.
        awaiting_ = true;
        SetTimer(window_, kReadTimerId, kReadTimeoutMs, nullptr);
        calls_.SELVANERegisterForNotify(window_, kNotifyMessage, 3);
        orvelxdr::DiagCommandParams p = Command(3, {3, 2});
        // The same index as start and end makes the range one location.
        p.diagCommandUnion.arm.diagCmd3Params = {kTkvClient, kMarkingService, entry, {index_, index_}};
        calls_.SELVANEPerformActionV1(window_, kActionReply, p);
        return;
    }
    calls_.SELVANERegisterForNotify(window_, kShortNotify, 2);
    const bool engine = view_.selection == 0;
    // The end is worked out differently for the two targets: index 100 with length 10 gives 109
    // for the engine and 110 for a module.
    const std::uint32_t end = engine ? index_ + length_ - 1 : index_ + length_;
    orvelxdr::DiagCommandParams p = Command(4, {4, 2});
    p.diagCommandUnion.arm.diagCmd3Params = {kTkvClient, kMarkingService, entry, {index_, end}};
    // A range read starts no timer. The engine's reply goes to the message that reports failures,
    // a module's to one that OnMessage() accepts without looking at it.
    calls_.SELVANEPerformActionV1(window_, engine ? kActionReply : kModuleReply, p);
}

void NvmApiLogic::ModifyLocation() {
    if (view_.selection < 0 || view_.selection >= static_cast<int>(view_.moduleLocations.size())) return;
    if (!TakeData()) return;
    orvelxdr::DiagCommandParams p = Command(5, {5, 1});
    orvelxdr::DiagCommandUnion_Arm5& c = p.diagCommandUnion.arm.arm5;
    c.serviceId = kTkvClient;
    c.serviceId2 = kMarkingService;
    c.moduleEntry = Entry();
    c.u32Value = index_;
    // The value goes out as type 5 in the 32-bit arm, whatever type the location was read as.
    c.nvmValue.valueType = 5;
    // The cast keeps the low 32 bits, so a decimal of -1 is sent as 4294967295, the reverse of the
    // signed display in OnNotify().
    c.nvmValue.arm.u32Value = static_cast<std::uint32_t>(NvmDecimal(view_.current));
    calls_.SELVANEPerformActionV1(window_, kActionReply, p);
}

void NvmApiLogic::DisplayList(int clientWidth) {
    view_.list.clear();
    // The extent is wider than the client area: 300 gives 320.
    view_.listExtent = clientWidth + 20;
    calls_.GetNVMListReference();  // never a list: nothing more is shown
}

void NvmApiLogic::OnActionAnswer(std::uint32_t status) {
    // Success only means that the command was accepted, so a pending read goes on waiting for its
    // notification.
    if (status == kSuccess) return;
    // Stopping the timer before the box opens keeps one failed read from being reported twice.
    StopWaiting();
    calls_.MessageBox(window_, "NVM Operation Failed", true);
}

void NvmApiLogic::StopWaiting() {
    if (!awaiting_) return;
    awaiting_ = false;
    KillTimer(window_, kReadTimerId);
}

void NvmApiLogic::OnNotify(const orvelxdr::DiagNVMNotifyParameters* record) {
    // An empty record is no answer: the wait goes on and the timer can still expire.
    if (!record || record->nvmItemSeq.count == 0 || !record->nvmItemSeq.items) return;
    StopWaiting();
    // Only the first item is shown, however many the record carries.
    const orvelxdr::NVMItem& item = record->nvmItemSeq.items[0];
    view_.name = item.text ? item.text : "";
    const orvelxdr::NVMRangeValue& v = item.nvmRangeValue;
    std::string values[4];
    // The type says which arm of the union holds the values. Each case fills them in the order
    // current, nominal, minimum, maximum.
    switch (v.valueType) {
        case 1:
            values[0] = Number(v.arm.arm1.s16Value), values[1] = Number(v.arm.arm1.s16Value2);
            values[2] = Number(v.arm.arm1.s16Value3), values[3] = Number(v.arm.arm1.s16Value4);
            break;
        case 2:
            // Each as a signed decimal of its own width.
            values[0] = Number(static_cast<std::int16_t>(v.arm.arm2.u16Value));
            values[1] = Number(static_cast<std::int16_t>(v.arm.arm2.u16Value2));
            values[2] = Number(static_cast<std::int16_t>(v.arm.arm2.u16Value3));
            values[3] = Number(static_cast<std::int16_t>(v.arm.arm2.u16Value4));
            break;
        case 7:
            // This arm has two values, so the minimum and maximum are shown as 0.
            values[0] = Number(static_cast<std::int32_t>(v.arm.boolPair.boolValue));
            values[1] = Number(static_cast<std::int32_t>(v.arm.boolPair.boolValue2));
            values[2] = values[3] = "0";
            break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 8:
        case 10:
        case 11:
        case 12:
            // Unsigned values are shown signed here too: 4294967295 appears as -1.
            values[0] = Number(static_cast<std::int32_t>(v.arm.arm3.u32Value));
            values[1] = Number(static_cast<std::int32_t>(v.arm.arm3.u32Value2));
            values[2] = Number(static_cast<std::int32_t>(v.arm.arm3.u32Value3));
            values[3] = Number(static_cast<std::int32_t>(v.arm.arm3.u32Value4));
            break;
        default:
            // A type without a case, 9 for example, shows dashes, since no arm is known to be
            // valid.
            for (std::string& s : values) s = "-";
            break;
    }
    view_.current = values[0];
    view_.nominal = values[1];
    view_.minimum = values[2];
    view_.maximum = values[3];
}

// This record brings a value without name or limits, so a fixed text and dashes replace what an
// earlier read left there. It does not end a single read's wait, which OnNotify() does.
void NvmApiLogic::OnShortNotify(const orvelxdr::DiagNVMShortNotifyParameters* record) {
    if (!record || record->nvmValueSeq.count == 0 || !record->nvmValueSeq.items) return;
    const orvelxdr::NVMValue& v = record->nvmValueSeq.items[0];
    view_.name = "No Name in Current Sequence";
    switch (v.valueType) {
        case 1: view_.current = Number(v.arm.s16Value); break;
        case 2: view_.current = Number(static_cast<std::int16_t>(v.arm.u16Value)); break;
        case 7: view_.current = Number(static_cast<std::int32_t>(v.arm.boolValue)); break;
        case 3:
        case 4:
        case 5:
        case 6:
        case 8:
        case 10:
        case 11:
        case 12: view_.current = Number(static_cast<std::int32_t>(v.arm.u32Value)); break;
        default: view_.current = "-"; break;
    }
    view_.minimum = view_.maximum = view_.nominal = "-";
}

bool NvmApiLogic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kActionReply:
            // A reply without a status is taken but changes nothing; a pending read is then left
            // to its notification or the timer.
            if (lParam) OnActionAnswer(*reinterpret_cast<const std::uint32_t*>(lParam));
            return true;
        case kNotifyMessage: OnNotify(reinterpret_cast<const orvelxdr::DiagNVMNotifyParameters*>(lParam)); return true;
        case kShortNotify:
            OnShortNotify(reinterpret_cast<const orvelxdr::DiagNVMShortNotifyParameters*>(lParam));
            return true;
        case kModuleReply: return true;
        case WM_TIMER:
            if (static_cast<std::uintptr_t>(wParam) != kReadTimerId) return false;
            // A timer repeats until it is killed, and this one is meant to fire once.
            KillTimer(window_, kReadTimerId);
            // A timer message may already be queued when the answer arrives; the flag, cleared by
            // StopWaiting(), keeps it from reporting a failure. It is cleared here before the box
            // opens, so that the wait is over by then.
            if (awaiting_) {
                awaiting_ = false;
                calls_.MessageBox(window_, "NVM Operation Failed", true);
            }
            return true;
        default: return false;
    }
}

}  // namespace trellan
