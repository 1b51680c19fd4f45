// The logic tests' fakes: a client that records every call as one line, the windows' UIs that
// record their state, a print engine that answers a set code, and a pump for this thread's
// window messages under a virtual clock.
#pragma once

#include <map>
#include <sstream>

#include "Fixtures.h"
#include "Frame.h"
#include "LorrimClient.h"
#include "PinDlg.h"
#include "View.h"
#include "platform/Clock.h"
#include "platform/Messages.h"

namespace lorrim::test {

// Logs requests as text and answers 1 at once. It posts nothing to the windows, so a test has to
// deliver the replies itself, for instance with the reply structs below.
class RecordingClient : public LorrimClient {
public:
    std::vector<std::string> calls;
    std::int32_t connectionType = 0;
    // Readable names for window handles, filled by the test; a window without a name is logged by
    // its number.
    std::map<HWND, std::string> names;

    std::string Name(HWND w) const {
        auto it = names.find(w);
        return it == names.end() ? std::to_string(w) : it->second;
    }
    // Hands over the log and empties it, so each Take shows just the calls since the one before.
    // The explicit clear is needed because a moved-from vector has no guaranteed content.
    std::vector<std::string> Take() {
        auto c = std::move(calls);
        calls.clear();
        return c;
    }
    // Identifiers 73 and 75 give "[73,75]"; an empty list gives "[]".
    static std::string Ids(const orvelxdr::AttributeSeq& l) {
        std::string s = "[";
        for (std::uint32_t i = 0; i < l.count; ++i) s += (i ? "," : "") + std::to_string(l.items[i]);
        return s + "]";
    }
    // Only the load type and the text are logged: 2 and "abc" give "InitSystem 2 'abc'". The text
    // must not be null.
    std::int32_t InitSystem(std::int32_t, std::int32_t, std::int32_t loadType, const char* text) override {
        calls.push_back("InitSystem " + std::to_string(loadType) + " '" + text + "'");
        return 1;
    }
    std::int32_t RegisterToTrellan() override {
        calls.push_back("RegisterToTrellan");
        return 1;
    }
    std::int32_t SelvaneTerminateSession() override {
        calls.push_back("SelvaneTerminateSession");
        return 1;
    }
    // Answers with the value the test set and, unlike the requests, leaves no line in the log.
    std::int32_t GetConnectionType() override { return connectionType; }
    std::int32_t RegisterForNotify(HWND w, UINT m, std::uint32_t c) override {
        calls.push_back("Register " + Name(w) + " " + std::to_string(m) + " " + std::to_string(c));
        return 1;
    }
    std::int32_t UnRegisterForNotify(HWND w, UINT m, std::uint32_t c) override {
        calls.push_back("UnRegister " + Name(w) + " " + std::to_string(m) + " " + std::to_string(c));
        return 1;
    }
    std::int32_t SMServiceLOAValues(HWND w, UINT m, const orvelxdr::AttributeSeq& l) override {
        calls.push_back("SMServiceLOAValues " + Name(w) + " " + std::to_string(m) + " " + Ids(l));
        return 1;
    }
    std::int32_t TripleAIfcGetAccountV1(HWND w, UINT m, const char* pin) override {
        calls.push_back("GetAccount " + Name(w) + " " + std::to_string(m) + " " + pin);
        return 1;
    }
    // The account stands in braces as type, then number: a window named dlg, message 1030, account
    // type 1, number 42 and attributes 70 and 111 give "AccountLOAValues dlg 1030 {1,42}
    // [70,111]".
    std::int32_t TripleAIfcAccountLOAValuesV1(HWND w, UINT m, const orvelxdr::TripleAAccountLOAParameters& p) override {
        calls.push_back("AccountLOAValues " + Name(w) + " " + std::to_string(m) + " {" +
                        std::to_string(p.accountId.accountType) + "," + std::to_string(p.accountId.accountNumber) +
                        "} " + Ids(p.attributeSeq));
        return 1;
    }
    // The service comes before the braces and the enumeration value after them, as in "FindNext
    // dlg 1030 5 {1,42} 0".
    std::int32_t TripleAIfcFindNextAccountV1(HWND w, UINT m, const orvelxdr::TripleAFindAccountParams& p) override {
        calls.push_back("FindNext " + Name(w) + " " + std::to_string(m) + " " + std::to_string(p.serviceId) + " {" +
                        std::to_string(p.rec.accountId.accountType) + "," +
                        std::to_string(p.rec.accountId.accountNumber) + "} " + std::to_string(p.rec.enumValue));
        return 1;
    }
    std::int32_t TripleAIfcLOAValuesV1(HWND w, UINT m, const orvelxdr::AttributeSeq& l) override {
        calls.push_back("LOAValues " + Name(w) + " " + std::to_string(m) + " " + Ids(l));
        return 1;
    }
};

class FakeEngine : public PrintEngineApi {
public:
    std::uint16_t code = 0;
    bool opens = true;
    std::vector<std::string> printed;
    bool Open() override { return opens; }
    void Close() override {}
    // Records the arguments in order, separated by blanks, even when code is set to an error. The
    // file and title must not be null, as they are streamed as C strings.
    std::uint16_t PrintToWindow(const char* file, int toPrinter, int toWindow, const char* title, int left, int top,
                                int width, int height, std::uint32_t style, HWND parent) override {
        std::ostringstream s;
        s << file << " " << toPrinter << " " << toWindow << " " << title << " " << left << " " << top << " " << width
          << " " << height << " " << style << " " << parent;
        printed.push_back(s.str());
        return code;
    }
};

class FakeViewUi : public ViewUi {
public:
    std::string status;
    // The full sequence of status texts, for tests that care about intermediate ones; status keeps
    // just the latest.
    std::vector<std::string> statuses;
    // The radios and the view start enabled, the rest off, so a test can see a change only when
    // the logic moves a flag away from its start value.
    bool logon = false, report = false, radios = true, view = true, wait = false;
    int type = -1;
    int repaints = 0;
    // What RunPinDialog returns at once, with no dialog shown; none unless the test sets it.
    std::optional<bool> pinAnswer;
    void SetStatus(const std::string& t) override {
        status = t;
        statuses.push_back(t);
    }
    void RepaintStatus() override { ++repaints; }
    void EnableLogon(bool on) override { logon = on; }
    void EnableReport(bool on) override { report = on; }
    void SetReportType(int t) override { type = t; }
    void EnableRadios(bool on) override { radios = on; }
    void EnableView(bool on) override { view = on; }
    void SetWaitCursor(bool on) override { wait = on; }
    void SizeFrameToForm() override {}
    std::optional<bool> RunPinDialog() override { return pinAnswer; }
};

// Handles every message posted to this thread's windows so far, and those they post in turn.
inline void Pump() {
    // PeekMessage returns at once when the queue is empty, which ends the loop. A handler that
    // posts a new message every time it runs would keep this going forever.
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

// Decoded replies built by hand.
struct SerialReply {
    // A null serial makes a reply with no entries, while "" makes one entry with an empty serial.
    // The sequence points at this object's own item and text, so the object must outlive the
    // message's handling and must not be copied: a copy would still point into the original.
    explicit SerialReply(const char* serial) : text(serial ? serial : "") {
        std::memset(&item, 0, sizeof item);
        // The identifier is stored twice, in the entry and in the value inside it, and both are
        // set alike.
        item.attributeId = 136;
        item.value.attributeId = 136;
        item.value.arm.serialNumberValue.serialNumber = text.data();
        seq = {serial ? 1u : 0u, &item};
    }
    LPARAM L() { return reinterpret_cast<LPARAM>(&seq); }
    std::string text;
    orvelxdr::SMServiceAVP item;
    orvelxdr::SMServiceAVPSeq seq;
};

// Holds the result by value; L() gives its address, so the object must live until the message is
// handled.
struct Found {
    Found(std::uint32_t status, std::uint32_t type, std::uint16_t number) : r{status, {type, number}} {}
    LPARAM L() { return reinterpret_cast<LPARAM>(&r); }
    orvelxdr::TripleAFindReturnParams r;
};

// No seconds gives an empty sequence, whereas 0 seconds gives one entry of value 0, so the two
// cases stay distinct. As with SerialReply, the sequence points into the object itself.
struct ResetReply {
    explicit ResetReply(std::optional<std::uint32_t> seconds) {
        std::memset(&item, 0, sizeof item);
        item.attributeId = 73;
        item.arm.u32Value = seconds.value_or(0);
        seq = {seconds ? 1u : 0u, &item};
    }
    LPARAM L() { return reinterpret_cast<LPARAM>(&seq); }
    orvelxdr::TripleAServiceUnion item;
    orvelxdr::TripleAServiceAVPSeq seq;
};

}  // namespace lorrim::test
