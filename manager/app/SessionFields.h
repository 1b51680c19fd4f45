#pragma once
// The session fields: what the frame knows about the machine session and what the RPC
// routines read of it (core-ready, connection type, TkvServiceId, link state, session id,
// open-session status, system mode, the redial text, the kept
// file-transfer command).
//
// On Windows these were members of the main frame. Here the application owns them from before
// the server thread starts until after it has ended, because the exit order keeps the server
// answering for over a second after the frame is gone and its routines still read them. Every
// field is read and written under the manager lock (ManagerLock.h), one access at a time; the
// accessors below take it themselves, so callers never hold it across anything else.
#include <cstdint>
#include <optional>
#include <string>

#include "ManagerLock.h"
#include "platform/Types.h"

namespace trellan {

inline constexpr std::int32_t kLinkUp = 3;
inline constexpr std::int32_t kLinkLost = 2;
inline constexpr std::int32_t kNoConnection = 3;  // TKVConnectionType before the stack starts
inline constexpr std::int32_t kConnectionRemote = 1;
inline constexpr std::int32_t kConnectionStandAlone = 2;
inline constexpr std::int32_t kServiceIdLocal = 18;
inline constexpr std::int32_t kServiceIdRemote = 34;

// A file-transfer command kept for WM_TRELLAN_FTP_COMMAND 2, as the record's fields.
struct KeptFtpCommand {
    std::uint32_t flag = 0;
    std::string text, text2, text3;
    std::uint32_t flag2 = 0;
};

struct SessionValues {
    std::int32_t coreReady = 0;
    std::int32_t connectionType = kNoConnection;
    std::int32_t tkvServiceId = kServiceIdLocal;
    std::int32_t linkState = kLinkUp;
    std::int32_t sessionId = 0;
    std::int32_t openSessionStatus = 3;
    std::int32_t systemMode = 3;
    std::string redialText;
    std::optional<KeptFtpCommand> ftpCommand;
};

class SessionFields {
public:
    // A copy of every field, taken under the lock.
    SessionValues Snapshot() const {
        ManagerLock::Hold hold;
        return values_;
    }
    // Changes the fields under the lock; f must do nothing but assign.
    template <class F>
    void Update(F&& f) {
        ManagerLock::Hold hold;
        f(values_);
    }
    template <class F>
    auto Read(F&& f) const {
        ManagerLock::Hold hold;
        return f(values_);
    }

private:
    SessionValues values_;
};

}  // namespace trellan
