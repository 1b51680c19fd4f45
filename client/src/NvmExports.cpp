// The NVM download exports, defined from their rows (Exports.def).
#include <cstdint>
#include <cstring>

#include "Forwarding.h"
#include "HostPosts.h"
#include "Selvane32.h"
#include "SelvaneLibrary.h"
#include "TrellanRpcInterface.h"
#include "platform/MessageBox.h"
#include "platform/profile.h"

namespace {

constexpr std::size_t kLoadMethodMax = 260;
constexpr std::uint32_t kLoadByTransfer = 2;

// Clearing the whole struct first also ends the text: strncpy writes at most sizeof r.text - 1
// bytes, so the last byte stays zero and a longer text is cut.
NvmOperationResult Result(std::int32_t code, const char* text) {
    NvmOperationResult r;
    std::memset(&r, 0, sizeof r);
    r.code = code;
    std::strncpy(r.text, text, sizeof r.text - 1);
    return r;
}

// Asks the manager to load the machine's NVM values: by file transfer when the setup says
// "Ftp" (case matters) or the caller asks for method 2, else through the diagnostics service.
void LoadNvmValues(const char* exportName, std::uint32_t method, std::uint32_t window, std::uint32_t message) noexcept {
    try {
        // One byte longer than the size given to the read, and zeroed, so the text is terminated
        // even if all 260 bytes are filled.
        char setting[kLoadMethodMax + 1] = {};
        GetPrivateProfileString("OSTRAND", "LoadMethod", "", setting, kLoadMethodMax, selvane::kSetupFile);
        selvane::ForwardRequest r;
        r.exportName = exportName;
        r.procedure = trellan::kTrellanLoadNvmValues;
        r.replyWindow = window;
        r.replyMessage = message;
        // Either condition alone gives 1: "Ftp" with method 0 gives 1, "FTP" with method 0 gives
        // 0, and method 2 gives 1 whatever the setting.
        r.subOperation = std::strcmp(setting, "Ftp") == 0 || method == kLoadByTransfer ? 1 : 0;
        // The load's progress comes posted from the manager's process.
        if (r.subOperation == 0) selvane::ExpectNvmProgress(window, message);
        // Comes after the reply target is noted, since progress may be posted as soon as the
        // manager has the request. The Boolean is dropped, so an NVM_START export returns code 0
        // whatever became of the call.
        selvane::Forward(r);
    } catch (...) {
    }
}

void ShowUnavailable(const char* text) noexcept {
    try {
        MessageBox(0, text, selvane::kLibraryCaption, MB_OK);
    } catch (...) {
    }
}

}  // namespace

// NVM_FIXED pastes its F argument onto this prefix, so a row selects its parameter list by writing
// NONE or FOUR.
#define SELVANE_NVM_PARAMS_NONE void
#define SELVANE_NVM_PARAMS_FOUR uint32_t, uint32_t, uint32_t, uint32_t
#define NVM_LOAD(name)                                                          \
    SELVANE_API void name(uint32_t method, uint32_t window, uint32_t message) { \
        LoadNvmValues(#name, method, window, message);                          \
    }
#define NVM_START(name)                                                                       \
    SELVANE_API NvmOperationResult name(uint32_t method, uint32_t window, uint32_t message) { \
        LoadNvmValues(#name, method, window, message);                                        \
        return Result(0, "");                                                                 \
    }
// Answers code 0 at once, without a call to the manager.
#define NVM_DONE(name) \
    SELVANE_API NvmOperationResult name(uint32_t, uint32_t, uint32_t) { return Result(0, ""); }
// The text is used twice: whole in the message box, then in the result, cut to fit, with code 1.
#define NVM_UNAVAILABLE(name, text)                                     \
    SELVANE_API NvmOperationResult name(uint32_t, uint32_t, uint32_t) { \
        ShowUnavailable(text);                                          \
        return Result(1, text);                                         \
    }
#define NVM_FIXED(name, value, F) \
    SELVANE_API int32_t name(SELVANE_NVM_PARAMS_##F) { return value; }
#define NVM_NO_LIST(name) \
    SELVANE_API void* name(void) { return nullptr; }
#include "Exports.def"
