// The accounts fixture: its file read or refused with the line at fault, and the find
// call-back's next account by type and number.
#include "AccountsFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace tkvpeer;

// The accepted text mixes comments on their own line and at a line's end with every kind of entry;
// "-" stands for no PIN and reads back as an empty string.
TEST(AccountsFixture, IsReadOrRefusedWithTheLine) {
    AccountsFixture f;
    std::string error;
    ASSERT_TRUE(
        ParseAccountsFixture("# walk\nserial XT1\nreset 915527045\n"
                             "account 0 3 1111 10 0:5,1:7 Y N N\naccount 1 7 - 0 0:1 N N Y  # no PIN\n",
                             &f, &error))
        << error;
    EXPECT_EQ(f.serial, "XT1");
    EXPECT_EQ(f.reset, 915527045u);
    ASSERT_EQ(f.accounts.size(), 2u);
    EXPECT_EQ(f.accounts[0].counts, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {1, 7}}));
    EXPECT_TRUE(f.accounts[0].zna);
    EXPECT_EQ(f.accounts[1].pin, "");
    EXPECT_EQ(f.ByPin("1111"), &f.accounts[0]);
    EXPECT_EQ(f.ByPin(""), nullptr) << "an account without a PIN is never logged on";

    const std::pair<const char*, const char*> refused[] = {
        {"serial 123456789012\n", "line 1"},
        {"\naccount 0 70000 1 0 0:1 N N N\n", "line 2"},
        {"account 0 1 1 0 5:1 N N N\n", "line 1"},
        {"account 0 1 1 0 0:1 Y N\n", "line 1"},
        {"account 0 1 1234567890123 0 0:1 N N N\n", "at most 12"},
        {"reset -1\n", "line 1"},
        {"colour blue\n", "line 1"},
    };
    for (auto [text, why] : refused) {
        AccountsFixture g;
        EXPECT_FALSE(ParseAccountsFixture(text, &g, &error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << text << ": " << error;
    }
}

TEST(AccountsFixture, TheNextAccountIsOfTheSameTypeByNumberAndWraps) {
    AccountsFixture f;
    std::string error;
    // Account 4 stands before account 3 in the text, so the order expected below can come only
    // from the numbers.
    ASSERT_TRUE(
        ParseAccountsFixture("account 0 0 0 0 0:1 N N N\naccount 0 4 a 0 0:1 N N N\n"
                             "account 0 3 b 0 0:1 N N N\naccount 1 7 c 0 0:1 N N N\n",
                             &f, &error));
    using P = std::pair<std::uint32_t, std::uint16_t>;
    // From 4 the search wraps to 3, not to account 0. A type's only account follows itself, a type
    // without accounts returns the query unchanged, and 9, which no account has, wraps as well.
    const std::pair<P, P> cases[] = {
        {{0, 0}, {0, 3}}, {{0, 3}, {0, 4}}, {{0, 4}, {0, 3}}, {{1, 0}, {1, 7}},
        {{1, 7}, {1, 7}}, {{2, 0}, {2, 0}}, {{0, 9}, {0, 3}},
    };
    for (auto [from, next] : cases)
        EXPECT_EQ(f.Next(from.first, from.second), next) << from.first << "," << from.second;
}

}  // namespace
