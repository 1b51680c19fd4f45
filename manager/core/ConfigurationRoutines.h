#pragma once
// The configuration query (procedure 31) and the session control (procedure 32): each a table
// of rows, one per sub-operation (argument coder, look-up or effect, answer coder, result rule).
// The argument is decoded from the record array's first byte and the answer encoded over it;
// where nothing is answered, the array goes back as it came.
//
// The rule it keeps: a query looks up and copies under the manager lock and encodes outside
// it; a control call posts to the frame or calls the stack only after the lock is released, on
// the procedure's own RPC thread. An argument that does not decode gets FALSE and a trace line,
// and nothing is done.
#include <cstdint>
#include <optional>
#include <string>

#include "ConfigurationInfo.h"
#include "OrvelXdr.hpp"
#include "TrellanRoutines.h"

namespace trellan {

// The Paper Tray Configuration dialog's look-ups, each answering a copy of one tray record's
// attributes (the caller frees it with the coder), or nothing when none matches.
class TrayLookups {
public:
    virtual ~TrayLookups() = default;
    virtual bool ByTrayId(const orvelxdr::TrayId& id, orvelxdr::MarkTrayAVPSeq& out) = 0;
    virtual bool ByMediumSize(const orvelxdr::MediumSize& size, orvelxdr::MarkTrayAVPSeq& out) = 0;
};

// Stand-in until the dialog exists: no tray matches.
class NoTrays final : public TrayLookups {
public:
    bool ByTrayId(const orvelxdr::TrayId&, orvelxdr::MarkTrayAVPSeq&) override { return false; }
    bool ByMediumSize(const orvelxdr::MediumSize&, orvelxdr::MarkTrayAVPSeq&) override { return false; }
};

// What the control rows act on: the frame's fields and posts, the Diag queue and the stack's
// calls. Each is called without the manager lock.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    virtual std::int32_t ConnectionType() = 0;
    virtual std::int32_t OpenSessionStatus() = 0;
    // WM_TRELLAN_RECONNECT (sub-operation 2 or 3) with an owned copy of the text.
    virtual void Reconnect(std::uint16_t subOperation, const std::string& redialText) = 0;
    // Keeps the command and posts WM_TRELLAN_FTP_COMMAND 2 with an owned copy of it.
    virtual void FtpCommand(const orvelxdr::FtpCommand& command) = 0;
    // WM_TRELLAN_UI_COMMAND (0, 3, 4, 5) or WM_TRELLAN_STARTUP 3.
    virtual void PostUiCommand(WPARAM command) = 0;
    virtual void PostRestartCommunications() = 0;
    // Detaches the oldest live Diag request.
    virtual void DropOldestDiagRequest() = 0;
    virtual void RetryV1() = 0;
    virtual void SetDatalinkPing(bool on) = 0;
    virtual void SetSerialPort(bool open) = 0;
    virtual void ResyncUIClient() = 0;
    virtual void AccessRuntime() = 0;
};

class ConfigurationRoutines final : public TrellanRoutines {
public:
    ConfigurationRoutines(MachineModel& model, TrayLookups& trays, ControlTarget& target)
        : model_(model), trays_(trays), target_(target) {}

    bool QueryConfiguration(const platform::rpc::Caller& caller, ReplyRecord& record,
                            std::uint16_t subOperation) override;
    bool Control(const platform::rpc::Caller& caller, ReplyRecord& record, std::uint16_t subOperation) override;

private:
    MachineModel& model_;
    TrayLookups& trays_;
    ControlTarget& target_;
};

}  // namespace trellan
