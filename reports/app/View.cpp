/*
 * Runs logon and report generation as a state machine on the window's message queue. OnReport
 * starts a pass of finds and account reads, followed by account 0, the reset time, the database
 * tables and the print; OnReady then puts the form back. Two members steer it: running_ tells
 * whether a report is in progress, and waiting_ names the one reply that is accepted now. Handlers
 * test them first, because a posted message or a reply can still arrive after a link loss or a
 * timeout has ended the work.
 */
#include "View.h"

#include "LorrimMessages.h"
#include "LorrimTexts.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "platform/profile.h"

namespace lorrim {

namespace {

// Both account lists must contain 111: OnAccount compares the number and type it delivers with the
// account requested. Without it a reply would keep the defaults 0 and 0 and be dropped as stale
// for other accounts.
std::uint32_t kAdminList[] = {111, 70, 75, 113, 115, 114, 116, 117};
std::uint32_t kUsageList[] = {111, 75};
std::uint32_t kSerialList[] = {136};
std::uint32_t kResetList[] = {73};

// N is deduced from the array, so the count sent follows the list when an id is added or removed.
template <std::size_t N>
orvelxdr::AttributeSeq List(std::uint32_t (&ids)[N]) {
    return {static_cast<std::uint32_t>(N), ids};
}

void Warn(const std::string& text) { MessageBox(0, text.c_str(), text::kAppTitle, MB_OK | MB_ICONEXCLAMATION); }

}  // namespace

CLorrin32View::CLorrin32View(LorrimClient& client, CLorrin32Doc& doc, ViewUi& ui, std::string connect)
    : platform::Window("", "Lorrim View"), client_(client), doc_(doc), ui_(ui), db_(std::move(connect)) {
    // Read as a signed number so that zero and negative settings can be told apart and replaced by
    // the default of 30000 ms.
    const std::int32_t timeout = GetPrivateProfileInt(
        "LORRIM", "ReplyTimeout", static_cast<std::int32_t>(kDefaultReplyTimeoutMs), "tkvsetup32.ini");
    replyTimeoutMs_ = timeout > 0 ? static_cast<std::uint32_t>(timeout) : kDefaultReplyTimeoutMs;
}

// StopGuard leaves the window timer running, so it may still be armed here.
CLorrin32View::~CLorrin32View() { KillTimer(handle(), kViewGuardTimer); }

void CLorrin32View::Post(UINT message, WPARAM w, LPARAM l) { PostMessage(handle(), message, w, l); }

// Widening before the shift keeps the full 32-bit type, so equal numbers of different types get
// different keys: type 1, number 5 gives 65541, type 0, number 5 gives 5.
static std::uint64_t Key(std::uint32_t type, std::uint16_t number) { return std::uint64_t{type} << 16 | number; }

// A timer that is already armed is left alone and only the deadline moves. With a 30000 ms
// timeout, a wait begun at 0 and another at 10000 share the tick at 30000; OnGuardExpired then
// re-arms for the 10000 ms left until 40000.
void CLorrin32View::Await(Wait what) {
    waiting_ = what;
    deadline_ = platform::CurrentClock().NowMs() + replyTimeoutMs_;
    if (!guardArmed_) guardArmed_ = SetTimer(handle(), kViewGuardTimer, replyTimeoutMs_, nullptr) != 0;
}

// The wait ends; the timer, when armed, finds nothing waiting and stops.
void CLorrin32View::StopGuard() { waiting_ = Wait::None; }

void CLorrin32View::OnInitialUpdate() {
    client_.RegisterForNotify(handle(), kViewFound, kCategoryFound);
    client_.RegisterForNotify(handle(), kViewLinkState, kCategoryLink);
    ui_.EnableReport(false);
    ui_.EnableLogon(true);
    ui_.SizeFrameToForm();
    reportType_ = 1;
    ui_.SetReportType(1);
}

void CLorrin32View::OnDestroyView(bool closedByManager) {
    StopGuard();
    if (closedByManager) return;
    client_.UnRegisterForNotify(handle(), kViewFound, kCategoryFound);
    client_.UnRegisterForNotify(handle(), kViewLinkState, kCategoryLink);
}

// The logon counts as soon as the PIN dialog returns OK; the serial number is read afterwards and
// its absence does not undo it. A cancelled dialog goes through OnReady, which enables the logon
// again.
void CLorrin32View::OnLogon() {
    if (running_ || loggedOn_) return;
    const std::optional<bool> rights = ui_.RunPinDialog();
    if (!rights) {
        loggedOn_ = false;
        Post(kViewReady);
        return;
    }
    loggedOn_ = true;
    rights_ = *rights;
    ui_.SetStatus(text::kReadingSerial);
    Post(kViewReadSerial);
}

// Ignored during a run, because reportType_ selects both the attributes requested and the template
// printed. A change in between would print one report from the other one's data.
void CLorrin32View::OnReportType(int type) {
    if (running_) return;
    reportType_ = type;
    Post(kViewReady);
}

// Clears what an earlier run left behind before the first find is posted: read_ would otherwise
// end the new walk at its first known account, and an old reset time would reach the header if the
// machine sent none.
void CLorrin32View::OnReport() {
    if (running_ || !loggedOn_ || !linkUp_) return;
    running_ = true;
    ui_.EnableReport(false);
    ui_.SetWaitCursor(true);
    waitCursor_ = true;
    firstAccount_ = 0;
    doc_.accounts.clear();
    doc_.resetTime.reset();
    read_.clear();
    findAfterType1Sent_ = false;
    serviceId_ = client_.GetConnectionType() == 1 ? 34 : 18;
    Post(kViewFindNext, 0, 0);
}

// The wait is ended before the box opens, since a message box dispatches messages: a late reply or
// timer tick then finds nothing waiting. running_ stays set until OnReady, which keeps a second
// report from starting meanwhile.
void CLorrin32View::WalkFailed() {
    StopGuard();
    Warn(text::kWalkFailed);
    Post(kViewReady);
}

void CLorrin32View::EndWalk() {
    ui_.SetStatus(text::kRetrievingAccount0);
    Post(kViewReadAccount0);
}

// Finds run in a circle, and firstAccount_ holds the number that opened the current pass, 0 when
// none has. With type-0 accounts 5 and 9 the finds give 5, 9, 5; the second 5 closes the pass and
// posts a find from type 1, number 0. A find of number 0 before a pass has opened takes the same
// branch, and account 0 is read by the step after EndWalk.
void CLorrin32View::OnFound(const orvelxdr::TripleAFindReturnParams& found) {
    const std::uint32_t type = found.accountId.accountType;
    const std::uint16_t number = found.accountId.accountNumber;
    if (number == firstAccount_) {
        firstAccount_ = 0;
        // A type-0 wrap moves on to the type-1 accounts, once per walk.
        if (type != 0 || findAfterType1Sent_)
            EndWalk();
        else
            Post(kViewFindNext, 1, 0);
        return;
    }
    // Catches a circle that comes back to an account other than the one that opened the pass;
    // without this the walk would repeat until the account limit.
    if (read_.count(Key(type, number))) {
        EndWalk();
        return;
    }
    // Checked before the request, so the list stops growing at the limit of 196608, which is 3
    // times 65536. Account 0 is requested without passing this check.
    if (doc_.accounts.size() >= kMaxWalkAccounts) {
        WalkFailed();
        return;
    }
    if (firstAccount_ == 0) firstAccount_ = number;
    ui_.SetStatus(text::kRetrievingAccount + std::to_string(number));
    Post(kViewReadAccount, type, number);
}

// The wanted type and number are kept so that OnAccount can recognise the matching reply. The
// reply message also decides which wait is entered, so the two kinds of account reply cannot be
// confused.
void CLorrin32View::RequestAccount(std::uint32_t type, std::uint16_t number, UINT reply) {
    wantedType_ = type;
    wantedNumber_ = number;
    orvelxdr::TripleAAccountLOAParameters p{};
    p.accountId.accountType = type;
    p.accountId.accountNumber = number;
    p.attributeSeq = reportType_ == 0 ? List(kAdminList) : List(kUsageList);
    client_.TripleAIfcAccountLOAValuesV1(handle(), reply, p);
    Await(reply == kViewAccount ? Wait::Account : Wait::Account0);
}

// The record is decoded straight into the document's list and taken out again if it does not
// match; the reference is dead after pop_back. A null record is ignored and leaves the wait to the
// guard. Account 0 comes last and is not entered in read_, as no find follows it.
void CLorrin32View::OnAccount(const orvelxdr::TripleAAccountAVPSeq* seq, bool account0) {
    if (!running_ || waiting_ != (account0 ? Wait::Account0 : Wait::Account) || !seq) return;
    const CAccount& account = doc_.accounts.emplace_back(*seq);
    // A reply for another account is stale: the walk goes on waiting.
    if (account.type != wantedType_ || account.number != wantedNumber_) {
        doc_.accounts.pop_back();
        return;
    }
    StopGuard();
    if (account0) {
        ui_.SetStatus(text::kGettingReset);
        Post(kViewReadResetTime);
        return;
    }
    read_.insert(Key(account.type, static_cast<std::uint16_t>(account.number)));
    Post(kViewFindNext, account.type, static_cast<LPARAM>(account.number));
}

// Common end of logon, report and failure. It also drops the accounts read, which by then are in
// the tables if the run succeeded. Without rights the type is forced back to usage, whatever was
// selected.
void CLorrin32View::OnReady() {
    running_ = false;
    StopGuard();
    doc_.accounts.clear();
    ui_.EnableLogon(!loggedOn_);
    ui_.EnableReport(loggedOn_);
    ui_.SetStatus(text::kReady);
    if (!rights_) reportType_ = 1;
    if (reportType_ >= 0) ui_.SetReportType(reportType_);
    ui_.EnableRadios(true);
    if (waitCursor_) {
        ui_.SetWaitCursor(false);
        waitCursor_ = false;
    }
}

// Value 3 marks the link up and 2 marks it down; others are ignored. A repeated 2 returns early,
// so the registrations are swapped once per loss. While the link is down the view listens just for
// its return, and OnLinkBack restores the usual two registrations.
void CLorrin32View::OnLinkState(std::uint32_t value) {
    if (value == 3) {
        linkUp_ = true;
        return;
    }
    if (value != 2 || !linkUp_) return;
    linkUp_ = false;
    loggedOn_ = false;
    // A running walk ends: nothing more arrives for it. The engineer is told, once the view is
    // in its link-down state, and the status no longer names the account it was reading.
    const bool cut = running_;
    running_ = false;
    StopGuard();
    doc_.accounts.clear();
    if (waitCursor_) {
        ui_.SetWaitCursor(false);
        waitCursor_ = false;
    }
    ui_.EnableReport(false);
    ui_.EnableLogon(true);
    client_.UnRegisterForNotify(handle(), kViewFound, kCategoryFound);
    client_.UnRegisterForNotify(handle(), kViewLinkState, kCategoryLink);
    ui_.EnableView(false);
    client_.RegisterForNotify(handle(), kViewLinkBack, kCategoryLinkUp);
    if (cut) {
        ui_.SetStatus(text::kReady);
        // The error handler shows the box and then posts kViewReady; as loggedOn_ is already
        // false, that leaves Report disabled and Logon enabled.
        Post(kViewError, 0, kErrorWalkCut);
    }
}

// The logon is not restored: loggedOn_ was cleared when the link went down, so the PIN dialog has
// to be run again before a report.
void CLorrin32View::OnLinkBack() {
    client_.UnRegisterForNotify(handle(), kViewLinkBack, kCategoryLinkUp);
    client_.RegisterForNotify(handle(), kViewFound, kCategoryFound);
    client_.RegisterForNotify(handle(), kViewLinkState, kCategoryLink);
    linkUp_ = true;
    ui_.EnableView(true);
}

void CLorrin32View::OnGuardExpired() {
    const std::uint64_t now = platform::CurrentClock().NowMs();
    // A window timer repeats until killed, so it is stopped first and armed again below only if
    // the current wait still has time left.
    KillTimer(handle(), kViewGuardTimer);
    guardArmed_ = false;
    if (waiting_ == Wait::None) return;
    if (now < deadline_) {
        guardArmed_ = SetTimer(handle(), kViewGuardTimer, static_cast<UINT>(deadline_ - now), nullptr) != 0;
        return;
    }
    const Wait was = waiting_;
    StopGuard();
    // A missing serial number does not block reporting: the text becomes empty and the form
    // returns to ready, still logged on.
    if (was == Wait::Serial) {
        doc_.serialNumber.Set("");
        Post(kViewReady);
        return;
    }
    if (running_ && was != Wait::None) WalkFailed();
}

LRESULT CLorrin32View::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == kViewGuardTimer) OnGuardExpired();
            return 0;
        // The direct reply to a find is discarded; the account found arrives as kViewFound,
        // through the notification registered in OnInitialUpdate.
        case kViewFindReply: return 0;
        case kViewLinkState:
            if (lParam) OnLinkState(*reinterpret_cast<const std::uint32_t*>(lParam));
            return 0;
        case kViewLinkBack: OnLinkBack(); return 0;
        case kViewReadSerial:
            client_.SMServiceLOAValues(handle(), kViewSerial, List(kSerialList));
            Await(Wait::Serial);
            return 0;
        case kViewSerial: {
            if (waiting_ != Wait::Serial) return 0;
            StopGuard();
            std::string serial;
            // A null record, a missing attribute 136 or a null text leaves the serial number
            // empty. The null test matters because a std::string cannot be built from a null
            // pointer.
            if (const auto* seq = reinterpret_cast<const orvelxdr::SMServiceAVPSeq*>(lParam))
                for (std::uint32_t i = 0; i < seq->count; ++i)
                    if (seq->items[i].value.attributeId == 136) {
                        const char* s = seq->items[i].value.arm.serialNumberValue.serialNumber;
                        serial = s ? s : "";
                        break;
                    }
            doc_.serialNumber.Set(serial);
            Post(kViewReady);
            return 0;
        }
        // wParam and lParam carry the type and number to search from. Type 1 with number 0 opens
        // the second pass, and noting it here stops OnFound from posting it again.
        case kViewFindNext: {
            if (!running_) return 0;
            const auto type = static_cast<std::uint32_t>(wParam);
            const auto number = static_cast<std::uint16_t>(lParam);
            if (type == 1 && number == 0) findAfterType1Sent_ = true;
            orvelxdr::TripleAFindAccountParams p{};
            p.serviceId = serviceId_;
            p.rec.accountId.accountType = type;
            p.rec.accountId.accountNumber = number;
            p.rec.enumValue = 1;
            client_.TripleAIfcFindNextAccountV1(handle(), kViewFindReply, p);
            Await(Wait::Found);
            return 0;
        }
        case kViewFound: {
            if (!running_ || waiting_ != Wait::Found || !lParam) return 0;
            const auto& found = *reinterpret_cast<const orvelxdr::TripleAFindReturnParams*>(lParam);
            StopGuard();
            if (found.enumValue != 0)
                WalkFailed();
            else
                OnFound(found);
            return 0;
        }
        case kViewReadAccount:
            if (running_)
                RequestAccount(static_cast<std::uint32_t>(wParam), static_cast<std::uint16_t>(lParam), kViewAccount);
            return 0;
        case kViewAccount:
        case kViewAccount0:
            OnAccount(reinterpret_cast<const orvelxdr::TripleAAccountAVPSeq*>(lParam), message == kViewAccount0);
            return 0;
        case kViewReadAccount0:
            if (running_) RequestAccount(0, 0, kViewAccount0);
            return 0;
        case kViewReadResetTime:
            if (!running_) return 0;
            client_.TripleAIfcLOAValuesV1(handle(), kViewResetTime, List(kResetList));
            Await(Wait::ResetTime);
            return 0;
        case kViewResetTime: {
            if (!running_ || waiting_ != Wait::ResetTime) return 0;
            StopGuard();
            // Without attribute 73 the reset time stays empty, as OnReport left it, and the report
            // continues.
            if (const auto* seq = reinterpret_cast<const orvelxdr::TripleAServiceAVPSeq*>(lParam))
                for (std::uint32_t i = 0; i < seq->count; ++i)
                    if (seq->items[i].attributeId == 73) {
                        doc_.resetTime = DateTimeFromUnixSeconds(seq->items[i].arm.u32Value);
                        break;
                    }
            ui_.SetStatus(text::kLoadingDatabase);
            Post(kViewWriteDatabase);
            return 0;
        }
        case kViewWriteDatabase: {
            if (!running_) return 0;
            ui_.SetStatus(text::kLoadingDatabase);
            // The table rewrite runs inside this handler, so no paint message is handled until it
            // returns; the status has to be drawn now.
            ui_.RepaintStatus();
            CHeader header;
            header.serialNumber = doc_.serialNumber;
            header.resetTime = doc_.resetTime;
            header.secondTime = doc_.resetTime;
            if (!RewriteReportTables(db_, doc_.accounts, header)) {
                // For kViewError lParam selects the text, and with 2 wParam carries the print
                // engine's code.
                Post(kViewError, 0, 1);
                return 0;
            }
            ui_.SetStatus(text::kGeneratingReport);
            Post(kViewPrint);
            return 0;
        }
        case kViewPrint: {
            if (!running_) return 0;
            const bool admin = reportType_ == 0;
            const std::uint16_t code =
                doc_.Engine().PrintToWindow(admin ? text::kAdminTemplate : text::kUsageTemplate, 0, 1,
                                            admin ? text::kAdminTitle : text::kUsageTitle, 0, 0, 640, 480, 0, 0);
            if (code != 0) {
                Post(kViewError, code, 2);
                return 0;
            }
            doc_.reportPrinted = true;
            Post(kViewReady);
            return 0;
        }
        case kViewError:
            if (lParam == 1)
                Warn(text::kDatabaseError);
            else if (lParam == 2)
                Warn(EngineErrorText(static_cast<std::uint16_t>(wParam)));
            else if (lParam == kErrorWalkCut)
                Warn(text::kWalkFailed);
            Post(kViewReady);
            return 0;
        case kViewReady: OnReady(); return 0;
        default: return platform::Window::onMessage(message, wParam, lParam);
    }
}

}  // namespace lorrim
