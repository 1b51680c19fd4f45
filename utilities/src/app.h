// The library's one process-wide object: the four lookup tables, the session
// record and trail, the user count. Created on first use and never destroyed by a
// static destructor; tests replace it with ResetForTests.
#pragma once

#include "lookup_tables.h"
#include "session.h"

#include <array>
#include <mutex>
#include <shared_mutex>

namespace ambrel {

class CAmbrelApp {
public:
    static CAmbrelApp& Instance();
    // Drops the current object and starts a fresh one (tests only).
    static void ResetForTests();

    // Loads the tables still missing, reads the session record and starts the trail
    // when a session is open. Boxes are shown after the locks are released.
    int32_t InitAmbrelDLL();
    void Terminate();
    int32_t Users() const;
    bool Initialised() const;

    std::string FaultText(int32_t first, int32_t second, int32_t third) const;
    std::string StatusText(const int32_t id[6]) const;
    int32_t ServiceId(const std::string& name) const;
    std::string ServiceName(int32_t id) const;
    int32_t ModuleEnum(const std::string& name) const;
    std::string ModuleName(int32_t moduleEnum) const;

    // The record and the trail, under their lock.
    template <typename F>
    auto WithSession(F&& f) {
        std::lock_guard<std::mutex> guard(sessionLock_);
        return f(session_, trail_);
    }

    enum TableIndex { kFault, kStatus, kService, kModule };
    const CLookupTable& Holder(TableIndex i) const { return tables_[i]; }

private:
    mutable std::shared_mutex tablesLock_;
    std::array<CLookupTable, 4> tables_;
    mutable std::mutex sessionLock_;
    CSessionData session_;
    CSessionTrail trail_;
    mutable std::mutex countLock_;
    bool initialised_ = false;
    int32_t users_ = 0;
};

}  // namespace ambrel
