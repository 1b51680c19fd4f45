#pragma once
// An event like the Windows one. A manual-reset event stays signalled until Reset and releases
// every waiter; an auto-reset event releases one waiter and resets itself as it does.
#include <atomic>

#include "platform/Export.h"
#include "platform/Types.h"
#include "platform/Wait.h"

namespace platform {

class PLATFORM_API Event final : public Waitable {
public:
    enum class ResetMode { Manual, Auto };
    explicit Event(ResetMode mode, bool initiallySet = false);

    void Set();
    void Reset();
    bool IsSet() const { return set_.load(); }
    // Serving wait: WAIT_OBJECT_0 or WAIT_TIMEOUT.
    DWORD Wait(DWORD timeoutMs = INFINITE);

    bool TryConsume() override;

private:
    const bool manual_;
    std::atomic<bool> set_;  // written under StateLock()
};

}  // namespace platform
