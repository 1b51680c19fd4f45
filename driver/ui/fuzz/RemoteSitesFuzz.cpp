// libFuzzer target: the remote-sites list reader on arbitrary file images. A list it accepts
// encodes back to the bytes it was read from when those used the shortest count and length forms
// (the encoder writes no others), and always reads back as the same entries; a refused image
// gives no entries at all.
#include "RemoteSitesFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace corbel::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ListReadResult read = DecodeRemoteInformation(data, size);
    if (read.status != ListReadStatus::Ok) {
        if (!read.entries.empty()) std::abort();
        if ((read.status == ListReadStatus::Damaged) == read.detail.empty()) std::abort();
        return 0;
    }
    // Whether every count and length in the image took its shortest form, the only one written.
    bool shortest = true;
    auto u16 = [&](size_t at) { return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    size_t at = 4;
    std::uint32_t count = u16(at);
    at += 2;
    if (count == 0xFFFF) {
        count = u32(at);
        at += 4;
        shortest = shortest && count >= 0xFFFF;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t len = data[at++];
        if (len == 0xFF) {
            len = u16(at);
            at += 2;
            if (len == 0xFFFF) {
                len = u32(at);
                at += 4;
                shortest = shortest && len >= 0xFFFE;
            } else {
                shortest = shortest && len >= 0xFF && len < 0xFFFE;
            }
        }
        at += len;
    }
    const std::vector<std::uint8_t> again = EncodeRemoteInformation(read.entries);
    if (shortest && (again.size() != at || !std::equal(again.begin(), again.end(), data))) std::abort();
    const ListReadResult back = DecodeRemoteInformation(again.data(), again.size());
    if (back.status != ListReadStatus::Ok || back.entries != read.entries) std::abort();
    // Entries as typed (any UTF-8) are written as Windows-1252 and read back as their mapping.
    for (const std::string& e : read.entries)
        if (Utf8ToCp1252(Cp1252ToUtf8(Utf8ToCp1252(e))) != Utf8ToCp1252(e)) std::abort();
    return 0;
}
