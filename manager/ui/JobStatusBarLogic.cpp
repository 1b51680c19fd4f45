/*
 * Turns the messages of the bar's window into the pane texts and LED colours of view_, and carries
 * out the menu's service commands. Initialize opens the bar and Unregister closes it; after that,
 * late link, job, service and fault messages are swallowed without effect. Job and service
 * messages store the latest states, and Compose rebuilds pane 0 from them. A confirmed mode change
 * runs from OnCommand through ModeChange, then its answer and its notice or timeout, to
 * SystemOperation. Boxes raised while a record is being handled are posted to the window as kBox
 * and shown later.
 */
#include "JobStatusBarLogic.h"

#include <OrvelXdr.hpp>
#include <platform/MessageBox.h>
#include <platform/Win.h>

#include "DialogHelp.h"
#include "QzMsg.h"

namespace trellan {
namespace {

// Initialize registers with these numbers and Unregister withdraws with the same ones; the pairs
// must stay matched.
constexpr std::uint32_t kCategoryLink = 22;
constexpr std::uint32_t kCategoryMode = 33;
constexpr std::uint32_t kEventFault = 27;
constexpr std::uint32_t kEventNotice = 28;
constexpr std::uint32_t kEventJob = 1;
constexpr std::uint32_t kServiceMarking = 4;
constexpr UINT kIconError = MB_ICONHAND;

bool g_retryQuestionOpen = false;  // GUI thread only

// The first member of an answer record (its status).
std::uint32_t FirstWord(LPARAM lParam) { return lParam ? *reinterpret_cast<const std::uint32_t*>(lParam) : ~0u; }

}  // namespace

bool JobStatusBarLogic::RetryQuestionOpen() { return g_retryQuestionOpen; }

// Stops the timer only. The registrations are withdrawn by Unregister, which has to run while the
// window still exists.
JobStatusBarLogic::~JobStatusBarLogic() {
    if (timerRunning_ && window_) KillTimer(window_, kModeTimer);
}

std::string JobStatusBarLogic::Misc(int key) const { return QzMsgText(kQzMiscMsg, key); }

void JobStatusBarLogic::Initialize(HWND window, HWND owner) {
    window_ = window;
    owner_ = owner;
    closed_ = false;
    for (int k = 0; k < 6; ++k) menuTexts_[k] = QzMsgText(kQzStatusBarMenu, k);
    // Clears the texts only; the LED colours keep their values.
    view_.panes = {};
    calls_.SELVANERegisterForNotify(window_, kLinkNotice, kCategoryLink);
    calls_.SELVANERegisterForEvent(window_, kFaultEvent, kEventFault);
    calls_.SELVANERegisterForEvent(window_, kNoticeEvent, kEventNotice);
    calls_.SELVANERegisterForEvent(window_, kJobEvent, kEventJob);
    RegisterJobProgress(calls_, window_, kJobAttribute);
    calls_.SELVANERegisterForServiceEventV1(window_, kServiceEvent, kServiceMarking);
    registered_ = true;
    caption_ = Misc(100);
}

// closed_ starts out true, so a call before Initialize does nothing, and neither does a second
// call.
void JobStatusBarLogic::Unregister() {
    if (closed_) return;
    if (timerRunning_) KillTimer(window_, kModeTimer);
    timerRunning_ = false;
    if (registered_) {
        calls_.SELVANEUnRegisterForNotify(window_, kLinkNotice, kCategoryLink);
        calls_.SELVANEUnRegisterForEvent(window_, kFaultEvent, kEventFault);
        calls_.SELVANEUnRegisterForEvent(window_, kNoticeEvent, kEventNotice);
        calls_.SELVANEUnRegisterForEvent(window_, kJobEvent, kEventJob);
        UnregisterJobProgress(calls_, window_, kJobAttribute);
        calls_.SELVANEUnregisterForServiceEventV1(window_, kServiceEvent, kServiceMarking);
        registered_ = false;
    }
    // Withdraws the mode notice registration too, if a mode change is still waiting for its
    // outcome.
    EndModeChange();
    closed_ = true;
}

std::array<MenuItem, 6> JobStatusBarLogic::Menu() const {
    std::array<MenuItem, 6> items{};
    const auto commands = StatusBarMenuCommands();
    // Text k belongs to command k, so StatusBarMenuCommands and the order of the menu's message
    // keys must agree.
    for (int k = 0; k < 6; ++k) items[k] = {commands[k], menuTexts_[k].c_str()};
    return items;
}

// Flips a pane between the two colours; any colour other than kRed becomes kRed. Pane 2 starts red
// and pane 3 green, so a first right-click leaves them green and red.
void JobStatusBarLogic::Toggle(int pane) {
    if (closed_) return;
    COLORREF& c = view_.colours[pane];
    c = c == kRed ? kGreen : kRed;
}

void JobStatusBarLogic::OnRightClick() {
    Toggle(2);
    Toggle(3);
}

// Replaces the text only in job state 3 and only for a sub-state that has a text; otherwise the
// text already composed stays.
void JobStatusBarLogic::ApplySubState() {
    if (jobState_ != 3) return;
    if (const char* text = SubStateText(subState_)) stateText_ = text;
}

// The literals repeat those in Compose and the sub-states are those expected to have a text. A
// text added there but not here is not counted when the width of pane 0 is reserved.
std::vector<std::string> JobStatusBarLogic::StateTexts() {
    std::vector<std::string> texts{"Ready",       "Job Is PreProcessing", "Job Is Processing", "IOT Stopping",
                                   "IOT Stopped", "Job Completed",        "IOT Fault"};
    for (std::int64_t subState : {0, 3, 9, 12})
        if (const char* text = SubStateText(subState)) texts.emplace_back(text);
    return texts;
}

// The order of the tests is the priority: a later match overwrites an earlier one, and with no
// match the previous text stays. For example, condition_ 0 with jobState_ 3 first gives "Ready",
// then "Job Is Processing" or the sub-state's text; runState_ 2 then turns that into "IOT
// Stopping". A condition_ of 1 or 2 wins over everything.
void JobStatusBarLogic::Compose() {
    if (condition_ == 0) stateText_ = "Ready";
    if (jobState_ == 0) stateText_ = "Job Is PreProcessing";
    if (jobState_ == 3) {
        stateText_ = "Job Is Processing";
        ApplySubState();
    }
    if (runState_ == 2) stateText_ = "IOT Stopping";
    // While a job is in state 3 a stop shows the job's sub-state instead of "IOT Stopped"; without
    // a sub-state text, whatever the steps above chose remains.
    if (condition_ == 3 || runState_ == 3) {
        if (jobState_ == 3)
            ApplySubState();
        else
            stateText_ = "IOT Stopped";
    }
    if (jobState_ == 7) stateText_ = "Job Completed";
    if (condition_ == 1 || condition_ == 2) stateText_ = "IOT Fault";
    view_.panes[0] = stateText_;
}

// Messages of the bar return true even when they are ignored, because the bar is closed or the
// record is null. False is left for unknown messages and foreign timers.
bool JobStatusBarLogic::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kLinkNotice: {
            if (closed_) return true;
            // The value itself is in lParam, not a pointer to it. 0 and 2 toggle pane 2, 1 and 3
            // toggle pane 3, and other values do nothing.
            const auto value = static_cast<std::uint32_t>(lParam);
            if (value == 0)
                Toggle(2);
            else if (value == 1)
                Toggle(3);
            else if (value == 2 || value == 3)
                Toggle(static_cast<int>(value));
            return true;
        }
        case kJobAttribute: {
            if (closed_ || !lParam) return true;
            const auto& r = *reinterpret_cast<const orvelxdr::JobAttChngNotifyParams*>(lParam);
            view_.panes[2].clear();
            const std::uint32_t attribute = r.jobAttNotifyUnion.attributeId;
            if (attribute == 13) {
                const orvelxdr::Attr13& a = r.jobAttNotifyUnion.arm.attr13;
                jobState_ = a.kind;
                // The union arm holds a sub-state only when kind is 3, so it is read only then; -1
                // stands for none.
                subState_ = a.kind == 3 ? static_cast<std::int64_t>(a.arm.enumValue) : -1;
                // The table's text is a starting value; it survives only if no case in Compose
                // matches.
                stateText_ = QzMsgText(kQzJobStates, JobStatesKey(jobState_));
                Compose();
                // A job in state 3 starts with an empty progress pane, so old progress text does
                // not linger.
                if (jobState_ == 3) view_.panes[1].clear();
            } else if (attribute == 78 || attribute == 192) {
                const std::uint32_t n = attribute == 78 ? r.jobAttNotifyUnion.arm.u16Value
                                                        : r.jobAttNotifyUnion.arm.essVideoPathTransferParams.u32Value;
                // Only the low 16 bits are shown: a 32-bit value of 65541 appears as 5.
                view_.panes[1] = std::to_string(n & 0xFFFF) + " " + Misc(0) + " 991";
            }
            return true;
        }
        case kJobEvent: {
            if (closed_ || !lParam) return true;
            const auto& r = *reinterpret_cast<const orvelxdr::JobNotifyParams*>(lParam);
            if (r.jobNotifyUnion.kind == 1) {
                const auto& pair = r.jobNotifyUnion.arm.essVideoPathTransferParams;
                view_.panes[1] = std::to_string(pair.u32Value) + " of " + std::to_string(pair.u32Value2);
            }
            return true;
        }
        case kServiceEvent: {
            if (closed_ || !lParam) return true;
            const auto& r = *reinterpret_cast<const orvelxdr::BJSStateChangedReport*>(lParam);
            // Both values are stored before Compose runs, since it weighs them together with the
            // job state left by the last job attribute message.
            condition_ = r.stateReportEntry2.state;
            runState_ = r.stateReportEntry3.state;
            Compose();
            return true;
        }
        case kFaultEvent: {
            if (closed_ || !lParam) return true;
            const auto& r = *reinterpret_cast<const orvelxdr::StatusChngNotifyParams*>(lParam);
            const orvelxdr::StatusCode& code = r.statusEntry.statusCode;
            // The fault code sits directly in the arm for kinds 1 and 5 and inside the module
            // fault for kind 4. Other kinds carry none and leave f null, which ends the handling.
            const orvelxdr::FaultCode* f = nullptr;
            if (code.kind == 1 || code.kind == 5)
                f = &code.arm.faultCode;
            else if (code.kind == 4)
                f = &code.arm.moduleFaultCode.faultCode;
            if (!f || r.statusEntry.enumValue2 != 1) return true;
            // All three numbers must match: 22, 504, 4 posts the box with text 5, while 22, 504, 3
            // does nothing.
            const std::array<std::uint32_t, 3> n{f->u32Value, f->u32Value2, f->u32Value3};
            if (n == std::array<std::uint32_t, 3>{22, 504, 4})
                PostBox(kIconError, 5);
            else if (n == std::array<std::uint32_t, 3>{22, 511, 4})
                PostBox(kIconError, 8);
            else if (n == std::array<std::uint32_t, 3>{9, 580, 0})
                PostMessage(window_, kRetryQuestion, 0, 0);
            return true;
        }
        case kNoticeEvent: {
            if (closed_ || !lParam) return true;
            const auto& r = *reinterpret_cast<const orvelxdr::JobNotifyParams*>(lParam);
            if (r.jobNotifyUnion.kind == 28 && r.jobNotifyUnion.arm.enumValue != 25) PostBox(0, 1);
            return true;
        }
        case kSysOperationAnswer:
            // Shown after the answer returns: the answer is sent from the library's relay thread.
            if (FirstWord(lParam) != 0) PostBox(0, 2);
            return true;
        case kModeAnswer: {
            // An answer that comes after the mode change has ended is dropped.
            if (!modeChange_) return true;
            const std::uint32_t status = FirstWord(lParam);
            if (status == 0) {
                EndModeChange();
                // The change is ended first, so a mode notice still on its way cannot start the
                // operation a second time.
                SystemOperation();
            } else if (status == 1) {
                // Status 1 means waiting for the mode notice. The registration stays, and the
                // timer limits the wait to 60 seconds.
                SetTimer(window_, kModeTimer, kModeTimeoutMs, nullptr);
                timerRunning_ = true;
            } else {
                EndModeChange();
                PostBox(0, 4);
            }
            return true;
        }
        case kModeNotice: {
            if (!modeChange_ || !lParam) return true;
            const auto& r = *reinterpret_cast<const orvelxdr::SystemModeChangedParams*>(lParam);
            // Ended before the outcome is examined, because ModeChange(1) below registers anew for
            // its own round. The record in r stays readable until this message returns.
            EndModeChange();
            if (r.enumValue2 != 0)
                PostBox(0, 4);
            else if (r.enumValue == 0 && modeRequest_ == 1)
                ModeChange(1);
            else if (r.enumValue == 1)
                SystemOperation();
            return true;
        }
        case WM_TIMER:
            if (wParam != kModeTimer) return false;
            // A window timer repeats until it is killed, so it is stopped at the first tick.
            KillTimer(window_, kModeTimer);
            timerRunning_ = false;
            PostMessage(window_, kModeExpired, 0, 0);
            return true;
        case kModeExpired:
            // The mode notice may have been handled between the posting of this message and its
            // arrival; then there is nothing left to expire.
            if (!modeChange_) return true;
            // Must come before the box: the box keeps dispatching messages, and a late notice
            // handled meanwhile would otherwise act alongside the user's answer.
            EndModeChange();
            if (MessageBox(owner_, Misc(9).c_str(), caption_.c_str(), MB_YESNO) == IDYES) SystemOperation();
            return true;
        case kBox: ShowBox(static_cast<UINT>(wParam), static_cast<int>(lParam)); return true;
        case kRetryQuestion: AskRetry(); return true;
        default: return false;
    }
}

void JobStatusBarLogic::OnCommand(int command) {
    switch (command) {
        case kCmdStatus: calls_.ShowSystemStatusDialog(); break;
        case kCmdJobQueue: calls_.ShowJobQueueDialog(); break;
        case kCmdModeChange:
            if (MessageBox(owner_, Misc(2).c_str(), caption_.c_str(), MB_YESNO) == IDYES) {
                // Read later by the kModeNotice handler and passed on by SystemOperation, so it is
                // set before the first request goes out.
                modeRequest_ = 1;
                ModeChange(0);
            }
            break;
        case kCmdHelp: OpenDialogHelp(kHelpContext); break;
        case kCmdReInit:
            if (MessageBox(owner_, Misc(6).c_str(), caption_.c_str(), MB_OKCANCEL) == IDOK)
                calls_.SELVANEReInitCommunications();
            break;
        case kCmdAbout: ShowBox(kIconError, 99); break;
        default: break;
    }
}

// Registers for the notice before sending the request, so that a quick notice is not missed. If a
// change is already running, its registration is reused, which keeps one registration to withdraw.
void JobStatusBarLogic::ModeChange(std::uint32_t mode) {
    if (closed_) return;
    if (!modeChange_) calls_.SELVANERegisterForNotify(window_, kModeNotice, kCategoryMode);
    modeChange_ = true;
    calls_.ChangeSystemMode(window_, kModeAnswer, RequestingService(calls_.SELVANEGetConnectionType()), mode);
}

// Can be called at any time: each half acts only if its flag is set. Every end of a mode change
// passes through here, so the timer and the registration go together.
void JobStatusBarLogic::EndModeChange() {
    if (timerRunning_) KillTimer(window_, kModeTimer);
    timerRunning_ = false;
    if (!modeChange_) return;
    modeChange_ = false;
    calls_.SELVANEUnRegisterForNotify(window_, kModeNotice, kCategoryMode);
}

void JobStatusBarLogic::SystemOperation() { calls_.SMInitiateSysOperation(window_, kSysOperationAnswer, modeRequest_); }

// Lets the current handler return before a box opens; a box shown directly would hold up the
// sender of the message until the user closes it.
void JobStatusBarLogic::PostBox(UINT style, int key) { PostMessage(window_, kBox, style, key); }

void JobStatusBarLogic::ShowBox(UINT style, int key) { MessageBox(owner_, Misc(key).c_str(), caption_.c_str(), style); }

void JobStatusBarLogic::AskRetry() {
    // The flag is shared by all bars. While the question is open its message loop can deliver
    // further kRetryQuestion messages, and these are dropped instead of stacking boxes.
    if (g_retryQuestionOpen) return;
    g_retryQuestionOpen = true;
    const int answer = MessageBox(owner_, Misc(7).c_str(), caption_.c_str(), kIconError | MB_YESNO);
    g_retryQuestionOpen = false;
    if (answer == IDYES) calls_.SELVANEPeRetry();
}

}  // namespace trellan
