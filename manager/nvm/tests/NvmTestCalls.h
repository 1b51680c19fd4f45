// A recording stand-in for the calls of the NVM load: the client library's calls, the posts,
// the frame timer, the profile values and the box, each kept in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nvm/NvmCsvFile.h"
#include "nvm/NvmLoader.h"
#include "nvm/NvmValueLoad.h"
#include "platform/profile.h"

#include <gtest/gtest.h>

namespace nvmtest {

// The load's owner (the frame), its requester's window and progress message in the tests.
constexpr HWND kOwner = 0x1001;
// Differs from kOwner so that progress and end notices can be told apart by window.
constexpr HWND kRequester = 0x2002;
constexpr UINT kProgress = 1500;

// The parts of a command record that vary, laid flat so that a test can write one as a short list
// of numbers and compare whole vectors.
struct Request {
    uint32_t service = 0;
    uint32_t kind = 0;
    // Sixteen bits wide, as a module id is a pair of short values.
    uint16_t id1 = 0, id2 = 0;
    uint32_t start = 0, end = 0;
    UINT reply = 0;
    bool operator==(const Request&) const = default;
};

struct Posted {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Serves the loader and the location calls with one object. Calls are noted and answered from the
// fields below; none is passed on or calls the engine back, so the test decides when an answer or
// a timer arrives.
class RecordingCalls : public nvm::NvmLoaderCalls, public nvm::NvmLocationCalls {
public:
    // NvmLoaderCalls
    std::string ProfileString(const char* section, const char* key, const char* defaultValue, uint32_t) override {
        // Looks up "section/key" as one string, for example "NVM/MAXPRINTENGINERANGE". The size is
        // ignored, so values are not cut here.
        auto it = setup.find(std::string(section) + "/" + key);
        return it == setup.end() ? defaultValue : it->second;
    }
    BOOL EnterIntrusiveRoutine(HWND, UINT message, const orvelxdr::DiagActivityParams& a) override {
        log.push_back("enter " + std::to_string(message) + Activity(a));
        // Counted before the answer is given, so refused calls count as well.
        ++enters;
        return enterTaken;
    }
    BOOL ExitIntrusiveRoutine(HWND, UINT message, const orvelxdr::DiagActivityParams& a) override {
        log.push_back("exit " + std::to_string(message) + Activity(a));
        ++exits;
        return TRUE;
    }
    BOOL PerformAction(HWND, UINT message, const orvelxdr::DiagCommandParams& p) override {
        const orvelxdr::DiagCmd3Params& c = p.diagCommandUnion.arm.diagCmd3Params;
        // The job id's two values carry the first and last index of the run, and the message is
        // the number its answer will come back with.
        Request r{p.serviceId2,
                  c.moduleEntry.moduleKind,
                  c.moduleEntry.moduleId.u16Value,
                  c.moduleEntry.moduleId.u16Value2,
                  c.jobId.u32Value,
                  c.jobId.u32Value2,
                  message};
        requests.push_back(r);
        log.push_back("request");
        // The record's fixed parts.
        EXPECT_EQ(p.diagRequestStatus.enumValue, 4u);
        EXPECT_EQ(p.diagRequestStatus.enumValue2, 2u);
        EXPECT_EQ(p.diagCommandUnion.code, 4u);
        EXPECT_EQ(c.serviceId, 18u);
        // The service stands in the outer record and in the command, and both must agree.
        EXPECT_EQ(c.serviceId2, p.serviceId2);
        return TRUE;
    }
    BOOL RegisterForNotify(HWND window, UINT message, uint32_t category) override {
        log.push_back("register " + std::to_string(window) + " " + std::to_string(message) + " " +
                      std::to_string(category));
        ++registers;
        return TRUE;
    }
    BOOL UnRegisterForNotify(HWND window, UINT message, uint32_t category) override {
        log.push_back("unregister " + std::to_string(window) + " " + std::to_string(message) + " " +
                      std::to_string(category));
        ++unregisters;
        return TRUE;
    }
    BOOL Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        // Posts are kept and not delivered; they do not appear in the log, so their order against
        // the client calls is not recorded.
        posts.push_back({window, message, wParam, lParam});
        return TRUE;
    }
    void StartTimer(HWND, std::uintptr_t id, UINT ms) override {
        timerRunning = true;
        timerId = id;
        timerMs = ms;
    }
    // The id and time stay as they were, so a test can still read them after the stop.
    void StopTimer(HWND, std::uintptr_t) override { timerRunning = false; }
    void Trace(const std::string& line) override { traces.push_back(line); }

    // NvmLocationCalls
    std::string ProfileString(const char* section, const char* key, const char* defaultValue, uint32_t size,
                              const char* fileName) override {
        // Without a file name the value comes from the setup map; with one, the real profile
        // reader runs on that file.
        if (!fileName) return ProfileString(section, key, defaultValue, size);
        return RealProfile(section, key, defaultValue, size, fileName);
    }
    int32_t ServiceNumberOfModules(uint32_t service) override {
        // Both module calls add to this one list, so a service asked for its count and its
        // sequence appears twice.
        queried.push_back(service);
        return moduleCount;
    }
    const orvelxdr::ModuleSeq* ServiceModuleSeq(uint32_t service) override {
        queried.push_back(service);
        return modules;
    }
    void MessageBox(const std::string& text) override { boxes.push_back(text); }

    static std::string RealProfile(const char* section, const char* key, const char* defaultValue, uint32_t size,
                                   const char* fileName) {
        // Filled with zeros, so it reads as an empty string if nothing is written. The size must
        // be at least 1, because the buffer is read back as text.
        std::vector<char> buffer(size);
        GetPrivateProfileString(section, key, defaultValue, buffer.data(), size, fileName);
        return buffer.data();
    }

    // The progress values posted to one window with one message.
    std::vector<WPARAM> Progress(HWND window, UINT message) const {
        std::vector<WPARAM> values;
        for (const Posted& p : posts)
            if (p.window == window && p.message == message) {
                values.push_back(p.wParam);
                // Checks in passing that progress messages carry their value in wParam alone.
                EXPECT_EQ(p.lParam, 0);
            }
        return values;
    }
    int Count(HWND window, UINT message) const {
        int n = 0;
        // The comparison is a bool and adds 1 for a match, 0 otherwise.
        for (const Posted& p : posts) n += p.window == window && p.message == message;
        return n;
    }
    // The index in the log of the first line starting with the text (-1: none).
    int First(const std::string& text) const {
        // A search allowed to match at position 0 alone is a prefix test, so "register" does not
        // find an "unregister" line.
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(text, 0) == 0) return static_cast<int>(i);
        return -1;
    }

    std::map<std::string, std::string> setup;  // "section/key" -> value
    // One line for each enter, exit, request, register and unregister, in call order across the
    // kinds, which the separate lists cannot show.
    std::vector<std::string> log;
    std::vector<Request> requests;
    std::vector<Posted> posts;
    std::vector<std::string> traces;
    std::vector<std::string> boxes;
    std::vector<uint32_t> queried;
    int enters = 0, exits = 0, registers = 0, unregisters = 0;
    BOOL enterTaken = TRUE;  // what the Enter call answers (FALSE: refused at once)
    bool timerRunning = false;
    std::uintptr_t timerId = 0;
    UINT timerMs = 0;
    int32_t moduleCount = 0;
    // Not owned: the test keeps the sequence alive while it is in use.
    const orvelxdr::ModuleSeq* modules = nullptr;

private:
    // Writes the record as in " {18,0,2,{5,1}}": service, enum value, second service, then the
    // status pair. The leading blank lets it follow the message number directly.
    static std::string Activity(const orvelxdr::DiagActivityParams& a) {
        return " {" + std::to_string(a.serviceId) + "," + std::to_string(a.enumValue) + "," +
               std::to_string(a.serviceId2) + ",{" + std::to_string(a.diagRequestStatus.enumValue) + "," +
               std::to_string(a.diagRequestStatus.enumValue2) + "}}";
    }
};

}  // namespace nvmtest
