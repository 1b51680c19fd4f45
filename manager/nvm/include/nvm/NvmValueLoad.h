// NvmValueLoad: the load of the machine's NVM values through the diagnostics service. Each
// request reads the location file anew (PATHSET csvPath followed directly by "nvmx.csv"): its
// "NVM Services" section names the services to load, kept in one list across loads without
// repeats; a new reader loads each named service's locations (the marking service's modules
// from the machine configuration) and the engine walks them.
//
// It owns the reader of the load in flight and the engine that walks it, engine last, so the
// engine never outlives its reader. GUI thread only; nothing here holds a lock while it calls
// out (the box and the client-library calls may run nested message loops).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OrvelXdr.hpp"
#include "nvm/NvmLoader.h"
#include "platform/Types.h"

class CNvmCsvFile;

namespace nvm {

inline constexpr uint32_t kMarkingService = 4;

// What the location load asks outside itself.
class NvmLocationCalls {
public:
    virtual ~NvmLocationCalls() = default;
    // A value of a profile file (fileName null: the setup file), as GetPrivateProfileString.
    virtual std::string ProfileString(const char* section, const char* key, const char* defaultValue, uint32_t size,
                                      const char* fileName) = 0;
    // The client library's configuration queries for a service.
    virtual int32_t ServiceNumberOfModules(uint32_t service) = 0;
    // Valid until the next query; null when there is none.
    virtual const orvelxdr::ModuleSeq* ServiceModuleSeq(uint32_t service) = 0;
    // An OK box, on the GUI thread.
    virtual void MessageBox(const std::string& text) = 0;
};

class NvmValueLoad {
public:
    NvmValueLoad(HWND owner, std::uintptr_t guardTimer, NvmLoaderCalls& engineCalls, NvmLocationCalls& calls);
    virtual ~NvmValueLoad();
    NvmValueLoad(const NvmValueLoad&) = delete;
    NvmValueLoad& operator=(const NvmValueLoad&) = delete;

    // A load for (replyWindow, replyMessage), from the first location.
    virtual void Load(HWND replyWindow, UINT replyMessage);

    // The engine's messages and its guard timer, as the owner receives them.
    virtual bool OnAnswer(UINT message) { return engine_->OnAnswer(message); }
    virtual void OnGuardTimer() { engine_->OnGuardTimer(); }

    const std::vector<std::string>& ServiceNames() const { return names_; }
    CNvmCsvFile* Reader() const { return reader_.get(); }
    CNvmLoader& Engine() { return *engine_; }

private:
    void ReadServiceNames(const std::string& path);

    NvmLocationCalls& calls_;
    std::vector<std::string> names_;
    std::unique_ptr<CNvmCsvFile> reader_;
    std::unique_ptr<CNvmLoader> engine_;
};

}  // namespace nvm
