// What the two NVM dialogs ask outside themselves: the client library's calls in loopback to the
// manager's own interface (the intrusive routine, perform-action requests, registrations and the
// configuration queries), the utilities' name tables, the manager's current configuration model
// and the message box. LoopbackNvmDialogCalls makes them in the program; tests record them.
//
// Called on the GUI thread from the dialogs' handlers, never with a lock held. Records are only
// read and may go when the call returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform/Types.h>

#include "OrvelXdr.hpp"

namespace trellan {

class NvmDialogCalls {
public:
    virtual ~NvmDialogCalls() = default;
    virtual BOOL SELVANEEnterIntrusiveRoutineV1(HWND window, UINT message,
                                                const orvelxdr::DiagActivityParams& record) = 0;
    virtual BOOL SELVANEExitIntrusiveRoutineV1(HWND window, UINT message,
                                               const orvelxdr::DiagActivityParams& record) = 0;
    virtual BOOL SELVANEPerformActionV1(HWND window, UINT message, const orvelxdr::DiagCommandParams& record) = 0;
    virtual BOOL SELVANERegisterForNotify(HWND window, UINT message, std::uint32_t category) = 0;
    virtual BOOL SELVANEUnRegisterForNotify(HWND window, UINT message, std::uint32_t category) = 0;
    // SELVANECfgGetServiceListSeq; none when the query fails.
    virtual std::optional<std::vector<std::uint32_t>> ServiceList() = 0;
    // SELVANECfgGetServiceModuleSeq; none when the query fails.
    virtual std::optional<std::vector<orvelxdr::ModuleEntry>> ServiceModules(std::uint32_t service) = 0;
    // The module sequence of a service in the manager's current model (none: absent).
    virtual std::optional<std::vector<orvelxdr::ModuleEntry>> ModelModules(std::uint32_t service) = 0;
    // GetNVMListReference: never a list.
    virtual const void* GetNVMListReference() = 0;
    // The utilities' look-ups.
    virtual std::string ServiceName(std::uint32_t serviceId) = 0;
    virtual std::string ModuleName(std::uint32_t kind) = 0;
    virtual std::uint32_t ServiceIdFromString(const std::string& name) = 0;
    virtual std::uint32_t ModuleEnumFromName(const std::string& name) = 0;
    // A box with the error icon (error) or an OK box.
    virtual void MessageBox(HWND owner, const std::string& text, bool error) = 0;
    // A post to the dialog's own window.
    virtual void Post(HWND window, UINT message, WPARAM wParam) = 0;
};

// The activity record of both dialogs: {18, 0, diagnostics service 2, {5, 1}}.
orvelxdr::DiagActivityParams NvmDialogActivity();

// A field's text as one whole decimal integer within [low, high] (blanks around it allowed); none
// otherwise.
std::optional<std::int64_t> NvmField(const std::string& text, std::int64_t low, std::int64_t high);

// A perform-action request to a service: {0 (the manager fills it in), 0, service, status, code}.
orvelxdr::DiagCommandParams NvmCommand(std::uint32_t service, std::uint32_t code, orvelxdr::DiagRequestStatus status);

// A decimal integer read as atoi reads it: leading blanks and a sign, then digits up to the first
// other character; 0 without a digit.
std::int64_t NvmDecimal(const std::string& text);

}  // namespace trellan
