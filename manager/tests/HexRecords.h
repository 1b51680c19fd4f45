#pragma once
// Records as the test client takes and prints them: encoded by the real coders, in hex.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OrvelXdr.hpp"

namespace trellan::test {

inline std::string Hex(const void* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

inline std::vector<std::uint8_t> Unhex(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

// A client's buffer argument: the record encoded, in hex.
template <class T>
std::string Encoded(XdrCoder coder, T record) {
    std::uint8_t buffer[XdrBufferSize] = {};
    const auto r = orvelxdr::XdrEncodeChecked(coder, &record, buffer);
    EXPECT_TRUE(r.ok);
    return Hex(buffer, r.used);
}

}  // namespace trellan::test
