// The setup-file calls: the platform's profile functions on the current setup file.
#include "Ambrel32.h"
#include "platform/profile.h"

#include <mutex>
#include <string>

namespace {

// Allocated once and never deleted, so setup-file calls made while static objects are being
// destroyed still find a live lock.
std::mutex& NameLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Hands out a reference to the shared name, so hold NameLock while using it.
std::string& Name() {
    static std::string* name = new std::string("tkvsetup32.ini");
    return *name;
}

// Returns a copy, so the lock is free during file access and a call keeps its file when another
// thread changes the name.
std::string CurrentName() {
    std::lock_guard<std::mutex> guard(NameLock());
    return Name();
}

}  // namespace

extern "C" {

// Affects later calls only; null keeps the present name.
AMBREL_API void SetTkvIniName(const char* name) {
    if (!name) return;
    std::lock_guard<std::mutex> guard(NameLock());
    Name() = name;
}

AMBREL_API uint32_t GetTkvProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                        uint32_t size) {
    return GetPrivateProfileString(section, key, defaultValue, buffer, size, CurrentName().c_str());
}

AMBREL_API int32_t WriteTkvProfileString(const char* section, const char* key, const char* value) {
    return WritePrivateProfileString(section, key, value, CurrentName().c_str());
}

AMBREL_API int32_t GetTkvProfileInt(const char* section, const char* key, int32_t defaultValue) {
    return GetPrivateProfileInt(section, key, defaultValue, CurrentName().c_str());
}

}  // extern "C"
