#pragma once
// The tests' own library object and manager side in one process: a SelvaneLibrary made without
// its start-up thread, bound to the interface's socket and (unless told) installed so that the
// exports call through it; and a set of routines served on that socket by a thread of the test.
// Both are torn down in reverse order of their making.
#include <memory>

#include "SelvaneLibrary.h"
#include "TrellanDispatch.h"
#include "TrellanRpcInterface.h"
#include "platform/Rpc.h"
#include "platform/Thread.h"

namespace selvane_test {

class InstalledLibrary {
public:
    InstalledLibrary() = default;
    InstalledLibrary(const InstalledLibrary&) = delete;
    InstalledLibrary& operator=(const InstalledLibrary&) = delete;
    ~InstalledLibrary() { Reset(); }

    // Makes and binds the library, and installs it when install is set; false when it did not bind.
    bool Start(bool install = true) {
        selvane::SelvaneLibrary::Options o;
        o.runStartupThread = false;
        library_ = std::make_unique<selvane::SelvaneLibrary>(o);
        if (!library_->Bind()) return false;
        if (install) scoped_ = std::make_unique<selvane::ScopedLibrary>(*library_);
        return true;
    }
    // The exports then find no library.
    void Uninstall() { scoped_.reset(); }
    void Reset() {
        scoped_.reset();
        library_.reset();
    }
    selvane::SelvaneLibrary& operator*() { return *library_; }
    selvane::SelvaneLibrary* operator->() { return library_.get(); }

private:
    std::unique_ptr<selvane::SelvaneLibrary> library_;
    std::unique_ptr<selvane::ScopedLibrary> scoped_;
};

class ServedRoutines {
public:
    explicit ServedRoutines(trellan::TrellanRoutines& routines)
        : server_(trellan::TrellanRpcInterface(), trellan::TrellanDispatch(routines)) {}
    ServedRoutines(const ServedRoutines&) = delete;
    ServedRoutines& operator=(const ServedRoutines&) = delete;
    ~ServedRoutines() { Stop(); }

    bool Start() {
        return server_.Bind() && thread_.Start([this] { server_.Listen(); });
    }
    // Stops serving: calls then fail as with no manager.
    void Stop() {
        if (!thread_.Running()) return;
        server_.StopListening();
        thread_.Join();
    }

private:
    platform::rpc::RpcServer server_;
    platform::Thread thread_;
};

}  // namespace selvane_test
