// An NvmDialogCalls that records every call and answers the queries as the test sets them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/MessageBox.h>
#include <platform/Messages.h>

#include "NvmDialogCalls.h"

namespace trellan::test {

// Stands in for the service behind the NVM dialogs, so that a test can set the answers first and
// read afterwards what was sent. Enter, exit, action and register calls share log, which keeps
// their order relative to each other, and they report success. An action is also kept whole in
// actions, since its log line holds just the message number. The list, name and id queries answer
// from public fields and leave no log entry. Boxes and posts go to lists of their own and reach
// the platform only when their flags are set.
struct SentAction {
    HWND window;
    UINT reply;
    orvelxdr::DiagCommandParams record;  // by value; a byte array's bytes copied below
    std::vector<std::uint8_t> bytes;
};

class RecordingNvmCalls final : public NvmDialogCalls {
public:
    BOOL SELVANEEnterIntrusiveRoutineV1(HWND, UINT message, const orvelxdr::DiagActivityParams& a) override {
        log.push_back("enter " + std::to_string(message) + Activity(a));
        return TRUE;
    }
    BOOL SELVANEExitIntrusiveRoutineV1(HWND, UINT message, const orvelxdr::DiagActivityParams& a) override {
        log.push_back("exit " + std::to_string(message) + Activity(a));
        return TRUE;
    }
    BOOL SELVANEPerformActionV1(HWND window, UINT message, const orvelxdr::DiagCommandParams& r) override {
        SentAction sent{window, message, r, {}};
        // Both tags are checked before the arm is read, because the sequence is valid only for
        // code 5 with value type 9. The record copy is shallow: its items pointer still refers to
        // the caller's memory, which need not outlive the call, so tests should read bytes
        // instead. For other actions bytes stays empty.
        if (r.diagCommandUnion.code == 5 && r.diagCommandUnion.arm.arm5.nvmValue.valueType == 9) {
            const auto& seq = r.diagCommandUnion.arm.arm5.nvmValue.arm.arm9;
            sent.bytes.assign(seq.items, seq.items + seq.count);
        }
        actions.push_back(sent);
        // Pushed together with the entry in actions, so the nth "action" line in log belongs to
        // the nth element there.
        log.push_back("action " + std::to_string(message));
        return TRUE;
    }
    BOOL SELVANERegisterForNotify(HWND, UINT message, std::uint32_t category) override {
        log.push_back("register " + std::to_string(message) + " " + std::to_string(category));
        return TRUE;
    }
    BOOL SELVANEUnRegisterForNotify(HWND, UINT message, std::uint32_t category) override {
        log.push_back("unregister " + std::to_string(message) + " " + std::to_string(category));
        return TRUE;
    }
    std::optional<std::vector<std::uint32_t>> ServiceList() override { return services; }
    // The id is ignored: one list answers for whichever service is asked about. ModelModules does
    // the same with model.
    std::optional<std::vector<orvelxdr::ModuleEntry>> ServiceModules(std::uint32_t) override { return modules; }
    std::optional<std::vector<orvelxdr::ModuleEntry>> ModelModules(std::uint32_t) override { return model; }
    const void* GetNVMListReference() override {
        log.push_back("GetNVMListReference");
        return nullptr;
    }
    std::string ServiceName(std::uint32_t id) override {
        // A search by value through a map keyed by name. If two names had the same id, the
        // alphabetically first would be returned; an unknown id gives an empty string.
        for (auto& [name, value] : serviceIds)
            if (value == id) return name;
        return "";
    }
    std::string ModuleName(std::uint32_t kind) override {
        for (auto& [name, value] : moduleKinds)
            if (value == kind) return name;
        return "";
    }
    std::uint32_t ServiceIdFromString(const std::string& name) override {
        auto it = serviceIds.find(name);
        // The lookup is exact, case included, so "CopyService" does not find "copyservice". An
        // unknown name gives 0, which means a real entry with the value 0 could not be told from a
        // missing one.
        return it == serviceIds.end() ? 0 : it->second;
    }
    std::uint32_t ModuleEnumFromName(const std::string& name) override {
        auto it = moduleKinds.find(name);
        return it == moduleKinds.end() ? 0 : it->second;
    }
    void MessageBox(HWND owner, const std::string& text, bool error) override {
        boxes.push_back(text);
        // A box that is not an error fails the running test, yet the call goes on, so its text is
        // still in boxes for the checks that follow.
        EXPECT_TRUE(error);
        // The leading :: is needed, as the member of the same name would hide the platform
        // function.
        if (platformBoxes) ::MessageBox(owner, text.c_str(), "Trellan32", MB_OK | MB_ICONHAND);
    }
    void Post(HWND window, UINT message, WPARAM wParam) override {
        posts.push_back({message, wParam});
        // Off by default, so a posted message is noted but never handled. With the flag set it
        // reaches the window once messages are pumped, always with an lParam of 0.
        if (platformPosts) PostMessage(window, message, wParam, 0);
    }

    // An empty list is a successful answer without entries; nullopt means there is no answer at
    // all. services and modules start as the former, model as the latter.
    std::optional<std::vector<std::uint32_t>> services = std::vector<std::uint32_t>{};
    std::optional<std::vector<orvelxdr::ModuleEntry>> modules = std::vector<orvelxdr::ModuleEntry>{};
    std::optional<std::vector<orvelxdr::ModuleEntry>> model;
    std::map<std::string, std::uint32_t> serviceIds = {{"MarkService", 4}, {"DiagService", 2}, {"copyservice", 3}};
    std::map<std::string, std::uint32_t> moduleKinds = {{"HCF", 57}, {"F1IOT", 1}, {"OCT", 65}};
    std::vector<std::string> log;
    std::vector<SentAction> actions;
    std::vector<std::string> boxes;
    std::vector<std::pair<UINT, WPARAM>> posts;
    bool platformBoxes = false;  // the boxes go through the platform's handler too
    bool platformPosts = false;  // the posts reach the window too

private:
    // Gives the text that follows the message number in enter and exit lines. With service 4,
    // value 57, second service 2 and status values 0 and 1, the result is " {4,57,2,{0,1}}".
    static std::string Activity(const orvelxdr::DiagActivityParams& a) {
        return " {" + std::to_string(a.serviceId) + "," + std::to_string(a.enumValue) + "," +
               std::to_string(a.serviceId2) + ",{" + std::to_string(a.diagRequestStatus.enumValue) + "," +
               std::to_string(a.diagRequestStatus.enumValue2) + "}}";
    }
};

}  // namespace trellan::test
