// What the NVM fuzz targets share: a scratch file per process, and a field-by-field comparison
// of two locations' stored values.
#pragma once

#include "nvm/NvmLoc.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace nvmfuzz {

// The scratch folder, removed when the run ends.
inline std::string& ScratchDir() {
    static std::string dir;
    return dir;
}

inline std::string ScratchPath(const char* name) {
    static const std::string dir = [] {
        char d[] = "/tmp/nvm_fuzz.XXXXXX";
        if (!mkdtemp(d)) std::abort();
        ScratchDir() = d;
        std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
        return std::string(d);
    }();
    return dir + "/" + name;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (size && write(fd, data, size) != ssize_t(size)) std::abort();
    close(fd);
}

// Every stored field (word2 and the owned bytes are not part of the stored form).
inline bool SameStored(const CNVMLoc& a, const CNVMLoc& b) {
    return a.name == b.name && a.serviceId == b.serviceId && uint16_t(a.moduleKind) == uint16_t(b.moduleKind) &&
           a.moduleId == b.moduleId && a.index == b.index && a.valueType == b.valueType &&
           std::memcmp(a.values, b.values, sizeof a.values) == 0 && a.text1 == b.text1 && a.text2 == b.text2 &&
           a.text3 == b.text3 && a.word1 == b.word1;
}

}  // namespace nvmfuzz
