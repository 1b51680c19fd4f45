// The current service session's record (read from the registry store) and the
// session trail written into the session's folder.
#pragma once

#include "boxes.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace ambrel {

class CSessionData {
public:
    static constexpr size_t kFieldCount = 15;

    // Reads the record from the current user's key (the key path from the setup file
    // plus "\SessionData"). A missing key leaves the record as it is; a value that
    // cannot be read is reported through the sink and leaves its field unchanged;
    // values that are not text are skipped.
    void Read(const BoxSink& sink);

    bool IsSession() const { return id[0] != '\0'; }
    std::string PhoneNumber() const;

    char createDate[16] = {};
    char closeDate[16] = {};
    char status[30] = {};
    char product[50] = {};
    char machineSerialNumber[50] = {};
    char activity[10] = {};
    char customerName[256] = {};
    char problem[256] = {};
    char id[16] = {};
    char employeeNumber[16] = {};
    char machinePhonePrefix[20] = {};
    char machinePhoneNumber[20] = {};
    char machinePhoneSuffix[20] = {};
    char remarks[256] = {};
    char path[260] = {};
};

// Trail result codes.
enum TrailCode : int32_t {
    kTrailOk = 0,
    kTrailAccess = 1,
    kTrailBadPath = 2,
    kTrailDiskFull = 3,
    kTrailNotFound = 4,
    kTrailHardware = 5,
    kTrailLock = 6,
    kTrailSharing = 7,
    kTrailTooManyFiles = 8,
    kTrailOff = 9,
};

// The trail code for the errno of a failed open or write.
int32_t TrailCodeFromErrno(int err);

// The text of a trail code.
std::string TrailCodeText(int32_t code);

// "Wed Dec 16 02:47:38 2026": the 24-character date text of the local time.
std::string DateText(std::time_t when);

class CSessionTrail {
public:
    using Clock = std::function<std::time_t()>;

    CSessionTrail();

    // On with a file name: keep the folder and the name with ".txt", switch on. On
    // with an empty name: report the missing name through the sink and switch off.
    // Off: switch off, keeping folder and name.
    void SetLoggerWithDirectory(bool on, const std::string& folder, const std::string& name, const BoxSink& sink);
    bool IsOn() const { return on_; }

    // The folder, "\" and the file name (the folder alone when there is no name).
    std::string FullPath() const;

    // Appends one entry: an empty line, the date text, then the three texts joined
    // by tabs. Returns a trail code; a failed write is reported, not hidden.
    int32_t Add(const std::string& a, const std::string& b, const std::string& c);

    // Appends the eight-line summary of the record to the file.
    static int32_t WriteSummary(const std::string& path, const CSessionData& record);

    void SetClock(Clock clock) { clock_ = std::move(clock); }

private:
    std::string folder_;
    std::string fullPath_;
    std::string last_[3];
    std::string fileName_;
    bool on_ = false;
    Clock clock_;
};

}  // namespace ambrel
