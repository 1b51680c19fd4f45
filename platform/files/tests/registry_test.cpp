/*
 * Stores values with RegistrySetValue, then opens the key and queries it as a Windows program
 * would, checking error codes, types and the size passed in and out. Every test starts its own
 * TempSuite because stored values must not carry over: one test expects kKey to be absent although
 * another fills it.
 */
#include "platform/registry.h"

#include "temp_dir.h"

namespace {

using tkvtest::TempSuite;

const char* kKey = "Software\\QUILLON TVK Applications\\Brimley32\\SessionData";

TEST(Registry, MissingKeyDoesNotOpen) {
    TempSuite suite;
    EXPECT_FALSE(platform::RegistryKey::Open(platform::kCurrentUser, kKey));
}

TEST(Registry, QueriesLikeTheRegistry) {
    TempSuite suite;
    using platform::RegistrySetValue;
    // The blanks must survive, unlike those around an unquoted profile value.
    ASSERT_TRUE(RegistrySetValue(platform::kCurrentUser, kKey, "Id", platform::kRegSz, " 42 "));
    ASSERT_TRUE(RegistrySetValue(platform::kCurrentUser, kKey, "Path", platform::kRegExpandSz, "%HOME%\\s"));
    // A DWORD is handed in as decimal text but read back below as a four-byte number.
    ASSERT_TRUE(RegistrySetValue(platform::kCurrentUser, kKey, "Count", platform::kRegDword, "7"));
    ASSERT_TRUE(
        RegistrySetValue(platform::kCurrentUser, kKey, "Long", platform::kRegSz, std::string(300, 'x').c_str()));
    // Key paths and value names ignore case.
    auto key = platform::RegistryKey::Open(platform::kCurrentUser,
                                           "software\\quillon tvk applications\\BRIMLEY32\\sessiondata");
    ASSERT_TRUE(key);

    // Type and data are compared only on success; for the other outcomes they are fillers.
    struct {
        const char* name;
        int32_t error;
        uint32_t type;
        std::string data;
    } cases[] = {
        {"id", platform::kErrorSuccess, platform::kRegSz, " 42 "},
        {"Path", platform::kErrorSuccess, platform::kRegExpandSz, "%HOME%\\s"},  // unexpanded
        {"Missing", platform::kErrorFileNotFound, 0, ""},
        {"Long", platform::kErrorMoreData, platform::kRegSz, ""},
    };
    for (const auto& c : cases) {
        char buf[260] = "unchanged";
        // Set anew in each round because the call overwrites it: capacity goes in, bytes including
        // the terminator come out, so " 42 " gives 5.
        uint32_t size = sizeof buf, type = 0;
        EXPECT_EQ(key->QueryValue(c.name, &type, buf, &size), c.error) << c.name;
        if (c.error == platform::kErrorSuccess) {
            EXPECT_EQ(type, c.type) << c.name;
            EXPECT_EQ(std::string(buf), c.data) << c.name;
            EXPECT_EQ(size, c.data.size() + 1) << c.name;
        } else if (c.error == platform::kErrorMoreData) {
            // When the buffer is too small it stays untouched, and size reports what is needed:
            // 300 characters plus the terminator.
            EXPECT_STREQ(buf, "unchanged");
            EXPECT_EQ(size, 301u);
        }
    }
    uint32_t dword = 0, size = sizeof dword, type = 0;
    EXPECT_EQ(key->QueryValue("Count", &type, reinterpret_cast<char*>(&dword), &size), 0);
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_EQ(dword, 7u);
}

// The upper edge: 259 characters and the terminator fill the 260 bytes exactly, so this must not
// report more data.
TEST(Registry, ValueOfExactlyTheBufferFits) {
    TempSuite suite;
    ASSERT_TRUE(
        platform::RegistrySetValue(platform::kCurrentUser, "K", "V", platform::kRegSz, std::string(259, 'a').c_str()));
    auto key = platform::RegistryKey::Open(platform::kCurrentUser, "K");
    ASSERT_TRUE(key);
    char buf[260];
    uint32_t size = sizeof buf, type = 0;
    EXPECT_EQ(key->QueryValue("V", &type, buf, &size), platform::kErrorSuccess);
    EXPECT_EQ(std::strlen(buf), 259u);
}

}  // namespace
