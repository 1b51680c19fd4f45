/*
 * Turns decoded machine records into the text a status view shows, and keeps the list of statuses
 * now declared. Records come in through OnMessage, which flattens status records to nine words,
 * passes them to Update and then has Refill rebuild the lines; job, scanner and fault records
 * write their view fields directly. The vector of statuses holds the order of arrival and the set
 * beside it their keys, so Update must change the two together. Open has to run before messages
 * count, since the record handlers do nothing while the logic is not open, and Close ends that
 * state.
 */
#include "StatusLogic.h"

#include <ctime>
#include <optional>

#include <Ambrel32.h>
#include <OrvelXdr.hpp>
#include <platform/Win.h>

#include "DialogHelp.h"
#include "DialogTables.h"
#include "TrellanStrings.h"

namespace trellan {
namespace {

constexpr std::uint32_t kEventStatus = 27;
constexpr std::uint32_t kEventJob = 1;
constexpr std::uint32_t kServiceScanner = 20;

// The first half goes to the low 16 bits and the second to the high 16: the values 2 and 1 give
// 0x00010002.
std::uint32_t ModuleWord(const orvelxdr::ModuleId& m) {
    return static_cast<std::uint32_t>(m.u16Value) | (static_cast<std::uint32_t>(m.u16Value2) << 16);
}

// Month, day, time and year of the standard date text, in the C locale's names.
std::string DateText(std::uint32_t seconds) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The conversion is to UTC. The month is checked before it indexes the table of names; a
    // failure gives an empty text, so the fault line still appears, without its date.
    if (!gmtime_r(&t, &tm) || tm.tm_mon < 0 || tm.tm_mon > 11) return {};
    char text[32];
    // The day is padded to two places, so 0 seconds gives "Jan  1 00:00:00 1970", with two blanks
    // before the 1.
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d %d", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, tm.tm_year + 1900);
    return text;
}

}  // namespace

// All words start at 0 and a kind fills only those it carries, so the unused code words are 0. A
// kind outside 1 to 8 keeps just its kind and the last three words.
StatusWords ToStatusWords(const orvelxdr::StatusEntry& e) {
    StatusWords w{};
    const orvelxdr::StatusCode& c = e.statusCode;
    w[0] = c.kind;
    // Writes three neighbouring words, so a start of 1 fills w1-w3 and a start of 2 fills w2-w4.
    const auto fault = [&w](int from, const orvelxdr::FaultCode& f) {
        w[from] = f.u32Value;
        w[from + 1] = f.u32Value2;
        w[from + 2] = f.u32Value3;
    };
    switch (c.kind) {
        case 1:
        case 3:
        case 5: fault(1, c.arm.faultCode); break;
        case 2:
        case 4:
            // The module takes w1 and pushes the fault numbers one word on. This placing must
            // agree with the first word that StatusFamilyOf gives for the kind, or the comparisons
            // read the wrong words.
            w[1] = ModuleWord(c.arm.moduleFaultCode.moduleId);
            fault(2, c.arm.moduleFaultCode.faultCode);
            break;
        case 6:
        case 8:
            fault(1, c.arm.faultCodeEx.faultCode);
            w[4] = c.arm.faultCodeEx.enumValue;
            break;
        case 7:
            w[1] = ModuleWord(c.arm.moduleFaultCodeEx.moduleId);
            fault(2, c.arm.moduleFaultCodeEx.faultCode);
            w[5] = c.arm.moduleFaultCodeEx.enumValue;
            break;
        default: break;
    }
    w[6] = e.enumValue;
    w[7] = e.u32Value;
    w[8] = e.enumValue2;
    return w;
}

// A kind without a family equals nothing, not even an identical record. The module word and the
// extra enum word take no part in the comparison.
bool SameStatus(const StatusWords& a, const StatusWords& b) {
    const auto fa = StatusFamilyOf(a[0]), fb = StatusFamilyOf(b[0]);
    if (!fa || !fb || fa->family != fb->family) return false;
    const int first = fa->firstWord;
    return a[first] == b[first] && a[first + 1] == b[first + 1] && a[first + 2] == b[first + 2];
}

std::string FaultLine(std::uint32_t first, std::uint32_t second, std::uint32_t third, std::uint32_t time,
                      std::uint32_t count) {
    // Zeroed beforehand, so the buffer reads as an empty text if nothing is written to it.
    char id[AMBREL_TEXT_SIZE] = {};
    GetIdString(first, second, third, id, sizeof id);
    return "(" + std::string(id) + ") " + DateText(time) + "\t" + std::to_string(count);
}

void StatusLogic::Open(HWND window, HWND owner) {
    window_ = window;
    owner_ = owner;
    open_ = true;
    // The registrations come before the request for the list, so a change between the two is not
    // missed; a status that then arrives both ways is listed once, because Update drops the
    // second.
    calls_.SELVANERegisterForEvent(window_, kStatusEvent, kEventStatus);
    calls_.SELVANERegisterForEvent(window_, kJobEvent, kEventJob);
    RegisterJobProgress(calls_, window_, kJobAttribute);
    calls_.SELVANERegisterForServiceEventV1(window_, kScannerEvent, kServiceScanner);
    calls_.SMListStatuses(window_, kStatusList, 10);
    view_.faultsShown = false;
}

void StatusLogic::Close() {
    if (!open_) return;
    // Cleared first: a second Close returns at the test above, and records still queued for the
    // window are ignored by OnMessage.
    open_ = false;
    calls_.SELVANEUnRegisterForEvent(window_, kStatusEvent, kEventStatus);
    calls_.SELVANEUnRegisterForEvent(window_, kJobEvent, kEventJob);
    UnregisterJobProgress(calls_, window_, kJobAttribute);
    calls_.SELVANEUnregisterForServiceEventV1(window_, kScannerEvent, kServiceScanner);
    if (owner_) PostMessage(owner_, kClosedToOwner, 0, 0);
}

namespace {

// What makes statuses the same: none for kinds outside 1 to 8, which are never the same.
std::optional<std::array<std::uint32_t, 4>> SameKey(const StatusWords& s) {
    const auto f = StatusFamilyOf(s[0]);
    if (!f) return std::nullopt;
    const int w = f->firstWord;
    // The family leads the key, so equal fault numbers of different families stay apart. A kind 2
    // status with 10, 20, 30 in w2-w4 gives {family, 10, 20, 30}.
    return std::array<std::uint32_t, 4>{static_cast<std::uint32_t>(f->family), s[w], s[w + 1], s[w + 2]};
}

}  // namespace

void StatusLogic::Update(StatusWords s) {
    // Works on the copy passed in: the ordering word received is replaced, so it is the same in
    // every listed status.
    s[7] = 1;
    const auto key = SameKey(s);
    // A flag of 1 declares the status and another value withdraws it. A repeated declaration
    // leaves the list as it is, with the first record in its old place.
    if (s[8] == 1) {
        if (key && !listed_.insert(*key).second) return;
        statuses_.push_back(s);
    } else if (key && listed_.erase(*key)) {
        // The set admits one status per key, so the first match is the only one. Returning at once
        // also matters because the erase invalidates the iterator.
        for (auto it = statuses_.begin(); it != statuses_.end(); ++it)
            if (SameStatus(*it, s)) {
                statuses_.erase(it);
                return;
            }
    }
}

void StatusLogic::Refill() {
    view_.statusLines.clear();
    for (const StatusWords& s : statuses_) {
        int32_t id[9];
        for (int i = 0; i < 9; ++i) id[i] = static_cast<int32_t>(s[i]);
        char text[AMBREL_TEXT_SIZE] = {};
        StatusCodeToString(id, text, sizeof text);
        view_.statusLines.emplace_back(text);
    }
    // The placeholder is a line of the view only; the list of statuses itself stays empty.
    if (statuses_.empty()) view_.statusLines.emplace_back("<None>");
}

void StatusLogic::SetCompleted(std::string text) {
    // Cuts by bytes: a text of 35 keeps its first 30.
    if (text.size() > kCompletedLimit) text.resize(kCompletedLimit);
    view_.completed = std::move(text);
}

// The message number alone decides which record type lParam is read as, so the sender's type must
// match it. True means the message was one of these, even when it was ignored for a null record or
// a closed dialog.
bool StatusLogic::OnMessage(UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
        case kStatusEvent:
            if (!open_ || !lParam) return true;
            Update(ToStatusWords(reinterpret_cast<const orvelxdr::StatusChngNotifyParams*>(lParam)->statusEntry));
            Refill();
            return true;
        case kStatusList: {
            if (!open_ || !lParam) return true;
            const auto& list = *reinterpret_cast<const orvelxdr::StatusList*>(lParam);
            for (std::uint32_t i = 0; i < list.count; ++i) Update(ToStatusWords(list.items[i]));
            // One refill after the last: the lines are those a refill after each would leave.
            Refill();
            return true;
        }
        case kJobAttribute: {
            if (!open_ || !lParam) return true;
            const auto& u = reinterpret_cast<const orvelxdr::JobAttChngNotifyParams*>(lParam)->jobAttNotifyUnion;
            if (u.attributeId == 13) {
                view_.systemStatus = JobStateText(u.arm.attr13.kind);
                // State 3 also wipes the progress text, so the count of the job before does not
                // linger.
                if (u.arm.attr13.kind == 3) SetCompleted("");
            } else if (u.attributeId == 78 || u.attributeId == 192) {
                // The attribute id selects the valid arm of the union. The mask keeps 16 bits of
                // either value, so a 32-bit 65537 would show as 1.
                const std::uint32_t n =
                    u.attributeId == 78 ? u.arm.u16Value : u.arm.essVideoPathTransferParams.u32Value;
                SetCompleted(std::to_string(n & 0xFFFF) + LoadString(kStrOf) + "991");
            }
            return true;
        }
        case kJobEvent: {
            if (!open_ || !lParam) return true;
            const auto& u = reinterpret_cast<const orvelxdr::JobNotifyParams*>(lParam)->jobNotifyUnion;
            if (u.kind == 1)
                SetCompleted(std::to_string(u.arm.essVideoPathTransferParams.u32Value) + LoadString(kStrOf) +
                             std::to_string(u.arm.essVideoPathTransferParams.u32Value2));
            return true;
        }
        case kScannerEvent: {
            if (!open_ || !lParam) return true;
            const auto& r = *reinterpret_cast<const orvelxdr::BJSStateChangedReport*>(lParam);
            if (r.stateReportEntry2.state != 1) return true;
            const auto& details = r.stateReportEntry3.stateReportDetailSeq;
            for (std::uint32_t i = 0; i < details.count; ++i) {
                const orvelxdr::StateDetail& d = details.items[i].stateDetail;
                // Kind 1 carries its value as the first fault word, the other kinds as a plain
                // word; the test below then lets only kinds 0 and 1 count.
                const std::uint32_t value = d.kind == 1 ? d.arm.faultCode.u32Value : d.arm.u32Value;
                // Nothing here takes this text back: it stands until the next job state (attribute
                // 13) overwrites it.
                if ((d.kind == 0 || d.kind == 1) && value == 1) view_.systemStatus = "Scanner Is Calibrating";
            }
            return true;
        }
        case kFaults: {
            if (!open_ || !lParam) return true;
            const auto& faults = *reinterpret_cast<const orvelxdr::DiagSDFaultSeq*>(lParam);
            // An answer replaces the earlier lines rather than adding to them.
            view_.faultLines.clear();
            for (std::uint32_t i = 0; i < faults.count; ++i) {
                const auto& f = faults.items[i];
                // An entry is passed over only when all three fault words are 0; one non-zero word
                // is enough for a line.
                if (!f.faultCode.u32Value && !f.faultCode.u32Value2 && !f.faultCode.u32Value3) continue;
                view_.faultLines.push_back(FaultLine(f.faultCode.u32Value, f.faultCode.u32Value2, f.faultCode.u32Value3,
                                                     f.u32Value, f.u32Value2));
            }
            return true;
        }
        default: return false;
    }
}

void StatusLogic::OnCommand(int command) {
    switch (command) {
        // Only marks the view; the registrations stay until Close is called.
        case kCmdClose: view_.destroyed = true; break;
        case kCmdFaults:
            view_.faultsShown = !view_.faultsShown;
            // Asked on each toggle; the lines of the last answer remain until the new one arrives.
            calls_.ClientReadShutdownFaults(window_, kFaults);
            break;
        case kCmdHelp: OpenDialogHelp(kHelpContext); break;
        default: break;
    }
}

}  // namespace trellan
