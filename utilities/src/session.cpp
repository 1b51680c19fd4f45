/*
 * Loads the current session's record from the registry into fixed-size character arrays and
 * appends text to trail files. A trail entry is written after the trail has been switched on with
 * a file name; a summary takes its path from the caller and does not depend on that switch. Both
 * writers share two helpers, one that opens the file and one that writes and closes it, so
 * failures of open, write and close come back as trail codes. Registry value names and code texts
 * are found by adding an index to a first string number, so fields and codes must keep the order
 * of the string table.
 */
#include "session.h"

#include "Ambrel32.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "string_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ambrel {
namespace {

// Opens for appending, creating the file when missing. -1 with errno set on failure.
int OpenAppend(const std::string& windowsPath) {
    std::string path = platform::TranslatePath(windowsPath);
    // O_APPEND moves to the current end of the file before a write, so earlier entries stay even
    // when another process adds to the same file.
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Writes all of text in one append, then closes; the trail code of the outcome.
int32_t WriteAndClose(int fd, const std::string& text) {
    int32_t code = kTrailOk;
    size_t done = 0;
    // A write may take just a part of the text, and done marks where the next one resumes: with
    // 100 bytes to write and 60 taken, the second call gets the last 40.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // A signal interrupted the call before it wrote anything, so the same part is tried
            // again.
            if (errno == EINTR) continue;
            code = TrailCodeFromErrno(errno);
            break;
        }
        // No progress and no error counts as a full disk; going round again could loop without
        // end.
        if (n == 0) {
            code = kTrailDiskFull;
            break;
        }
        done += size_t(n);
    }
    // close can report a late write error, but it must not replace the code of an earlier failure.
    if (close(fd) != 0 && code == kTrailOk) code = TrailCodeFromErrno(errno);
    return code;
}

}  // namespace

void CSessionData::Read(const BoxSink& sink) {
    char keyPath[AMBREL_TEXT_SIZE];
    GetTkvProfileString("SETTINGS", "SessionDataKey", "Software\\QUILLON TVK Applications\\Brimley32", keyPath,
                        sizeof keyPath);
    auto key = platform::RegistryKey::Open(platform::kCurrentUser, std::string(keyPath) + "\\SessionData");
    if (!key) return;

    struct Field {
        char* data;
        size_t size;
    };
    // The rows must follow the string numbers from kIdsSessionValueFirst on: row 8 is id because
    // 61269 + 8 = 61277, the number of "Id". A moved row would put a value into the wrong field.
    const Field fields[kFieldCount] = {
        {createDate, sizeof createDate},
        {closeDate, sizeof closeDate},
        {status, sizeof status},
        {product, sizeof product},
        {machineSerialNumber, sizeof machineSerialNumber},
        {activity, sizeof activity},
        {customerName, sizeof customerName},
        {problem, sizeof problem},
        {id, sizeof id},
        {employeeNumber, sizeof employeeNumber},
        {machinePhonePrefix, sizeof machinePhonePrefix},
        {machinePhoneNumber, sizeof machinePhoneNumber},
        {machinePhoneSuffix, sizeof machinePhoneSuffix},
        {remarks, sizeof remarks},
        {path, sizeof path},
    };
    for (size_t i = 0; i < kFieldCount; ++i) {
        char value[AMBREL_TEXT_SIZE];
        // The query gets size by pointer, so it is set to the full buffer again for each value.
        uint32_t size = sizeof value, type = 0;
        int32_t error = key->QueryValue(LoadString(uint32_t(kIdsSessionValueFirst + i)), &type, value, &size);
        if (error != platform::kErrorSuccess) {
            if (sink)
                sink({BoxRequest::Kind::Captioned, platform::SystemErrorText(error), "Read Session Data Error",
                      kStyleInformation});
            continue;
        }
        if (type != platform::kRegSz && type != platform::kRegExpandSz) continue;
        // Registry text can be stored without its terminator, so one is forced before strncpy
        // reads the buffer.
        value[sizeof value - 1] = '\0';
        // Longer text is cut to the field: id has 16 bytes, so a 20-character value keeps its
        // first 15. strncpy adds no terminator when it cuts, which is why the next line does.
        std::strncpy(fields[i].data, value, fields[i].size - 1);
        fields[i].data[fields[i].size - 1] = '\0';
    }
}

std::string CSessionData::PhoneNumber() const {
    return std::string(machinePhonePrefix) + machinePhoneNumber + machinePhoneSuffix;
}

int32_t TrailCodeFromErrno(int err) {
    switch (err) {
        // The trail files are opened with O_CREAT, so ENOENT points to a missing folder on the way
        // and not to a missing file.
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG: return kTrailBadPath;
        case ENOSPC:
        case EDQUOT: return kTrailDiskFull;
        case EIO: return kTrailHardware;
        case EMFILE:
        case ENFILE: return kTrailTooManyFiles;
        default: return kTrailAccess;
    }
}

std::string TrailCodeText(int32_t code) {
    // The ten texts are numbered in the order of the codes: code 3 gives 62216 + 3 = 62219, the
    // disk full text. Negative codes and those above 10 end at the general error below.
    if (code >= 0 && code <= 9) return LoadString(uint32_t(kIdsTrailCodeFirst + code));
    if (code == 10) return LoadString(kIdsTrailCheckPath);
    return LoadString(kIdsTrailOtherError);
}

std::string DateText(std::time_t when) {
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!localtime_r(&when, &tm)) return "Thu Jan  1 00:00:00 1970";
    char text[64];
    // The day is padded to keep the width fixed: the 5th prints as "Dec  5", the 16th as "Dec 16".
    // The names come from the tables above, so the locale does not change them. tm_year counts
    // from 1900, so 126 prints as 2026.
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
    return text;
}

CSessionTrail::CSessionTrail() : clock_([] { return std::time(nullptr); }) {}

void CSessionTrail::SetLoggerWithDirectory(bool on, const std::string& folder, const std::string& name,
                                           const BoxSink& sink) {
    if (!on) {
        on_ = false;
        return;
    }
    // Folder and file name are assigned after this check, so a call without a name switches the
    // trail off but leaves the earlier path in place.
    if (name.empty()) {
        if (sink) sink({BoxRequest::Kind::Standard, LoadString(kIdsTrailNoFileName), {}, kStyleStop});
        on_ = false;
        return;
    }
    folder_ = folder;
    fileName_ = name + LoadString(kIdsTrailExtension);
    on_ = true;
}

std::string CSessionTrail::FullPath() const { return fileName_.empty() ? folder_ : folder_ + "\\" + fileName_; }

int32_t CSessionTrail::Add(const std::string& a, const std::string& b, const std::string& c) {
    // While the trail is off no file is touched, and the caller can tell this from a failed write
    // by the code.
    if (!on_) return kTrailOff;
    last_[0] = a;
    last_[1] = b;
    last_[2] = c;
    fullPath_ = FullPath();
    int fd = OpenAppend(fullPath_);
    if (fd < 0) return TrailCodeFromErrno(errno);
    // The file is opened and closed for each entry, so nothing stays open between calls and a
    // changed folder takes effect with the next entry. Joining the texts first lets the entry
    // normally go out in a single write.
    return WriteAndClose(fd, "\n" + DateText(clock_()) + "\n" + a + "\t" + b + "\t" + c + "\n");
}

// Being static, it ignores the on switch and the trail's own path. Empty fields still get their
// label, so the number of lines stays the same.
int32_t CSessionTrail::WriteSummary(const std::string& path, const CSessionData& r) {
    int fd = OpenAppend(path);
    if (fd < 0) return TrailCodeFromErrno(errno);
    std::string text;
    text += std::string("Session ID: ") + r.id + "\n";
    text += std::string("Serial Number: ") + r.machineSerialNumber + "\n";
    text += std::string("Status: ") + r.status + "\n";
    text += "Phone: " + r.PhoneNumber() + "\n";
    text += std::string("Name: ") + r.customerName + "\n";
    text += std::string("Employee No.: ") + r.employeeNumber + "\n";
    text += std::string("Create Date: ") + r.createDate + "\n";
    text += std::string("Close Date: ") + r.closeDate + "\n";
    return WriteAndClose(fd, text);
}

}  // namespace ambrel
