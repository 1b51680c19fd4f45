#pragma once
// The report tool's form view (DIALOG 101): the logon, the report type and the account walk. A
// platform window, so the client library can name it as reply window; every reply is read inside
// its handler (the record is valid only during the send). The widgets sit behind ViewUi.
//
// The walk is a chain of messages the view posts to itself. Each wait for an answer runs under
// the guard timer (setup key LORRIM ReplyTimeout, ms); an expired guard, a refused find or a walk
// that never ends tells the engineer and returns to the ready state without writing anything.
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <string>

#include "Document.h"
#include "LorrimClient.h"
#include "ReportDatabase.h"
#include "platform/Window.h"

namespace lorrim {

class ViewUi {
public:
    virtual ~ViewUi() = default;
    virtual void SetStatus(const std::string& text) = 0;
    // Repaints the status text now, letting nothing else run.
    virtual void RepaintStatus() = 0;
    virtual void EnableLogon(bool on) = 0;
    virtual void EnableReport(bool on) = 0;
    virtual void SetReportType(int type) = 0;  // 0 administration, 1 usage
    virtual void EnableRadios(bool on) = 0;
    virtual void EnableView(bool on) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    virtual void SizeFrameToForm() = 0;
    // Runs the PIN dialog: the rights flag when it closed with OK, none when cancelled.
    virtual std::optional<bool> RunPinDialog() = 0;
};

inline constexpr std::uint32_t kDefaultReplyTimeoutMs = 30000;
inline constexpr std::size_t kMaxWalkAccounts = 196608;

class CLorrin32View : public platform::Window {
public:
    CLorrin32View(LorrimClient& client, CLorrin32Doc& doc, ViewUi& ui, std::string connect = kDefaultConnect);
    ~CLorrin32View() override;

    // The first show: registrations, "Logon..." enabled, usage selected.
    void OnInitialUpdate();
    void OnLogon();
    void OnReport();
    void OnReportType(int type);
    // The shut-down of the view: unregisters 29 and 32 unless the manager closed the tool.
    void OnDestroyView(bool closedByManager);

    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    Database& ReportDatabase() { return db_; }
    int ReportType() const { return reportType_; }
    bool LoggedOn() const { return loggedOn_; }
    bool Rights() const { return rights_; }
    bool Running() const { return running_; }
    bool LinkUp() const { return linkUp_; }
    std::uint32_t ReplyTimeoutMs() const { return replyTimeoutMs_; }

private:
    enum class Wait { None, Serial, Found, Account, Account0, ResetTime };

    void Post(UINT message, WPARAM w = 0, LPARAM l = 0);
    void Await(Wait what);
    void StopGuard();
    void WalkFailed();
    void EndWalk();  // no more finds: account 0 next
    void OnFound(const orvelxdr::TripleAFindReturnParams& found);
    void RequestAccount(std::uint32_t type, std::uint16_t number, UINT reply);
    void OnAccount(const orvelxdr::TripleAAccountAVPSeq* seq, bool account0);
    void OnReady();
    void OnLinkState(std::uint32_t value);
    void OnLinkBack();
    void OnGuardExpired();

    LorrimClient& client_;
    CLorrin32Doc& doc_;
    ViewUi& ui_;
    Database db_;
    std::uint32_t replyTimeoutMs_ = kDefaultReplyTimeoutMs;

    int reportType_ = -1;
    std::uint16_t firstAccount_ = 0;
    bool linkUp_ = true;
    bool loggedOn_ = false;
    bool rights_ = false;
    bool running_ = false;
    bool waitCursor_ = false;

    // The walk in progress.
    Wait waiting_ = Wait::None;
    std::uint32_t serviceId_ = 18;
    std::uint32_t wantedType_ = 0;
    std::uint16_t wantedNumber_ = 0;
    bool findAfterType1Sent_ = false;
    std::unordered_set<std::uint64_t> read_;  // type << 16 | number
    // The guard: one window timer, re-armed only when it fires before the wait's deadline.
    std::uint64_t deadline_ = 0;
    bool guardArmed_ = false;
};

}  // namespace lorrim
