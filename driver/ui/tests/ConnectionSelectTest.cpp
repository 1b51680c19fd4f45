/*
 * Checks the connection choice logic against the setup file: which choice it starts with, how OK
 * resolves two equal ports, and what leaving without OK means. Each case builds a new logic object
 * and calls Open before using it, so stored settings are read afresh.
 */
#include <gtest/gtest.h>

#include "ConnectionSelectLogic.h"
#include "TestEnv.h"

namespace corbel::ui {
namespace {

class ConnectionSelect : public test::SuiteFixture {};

// A missing key and "-1" both give full height but different types, 0 and 2. Stored values from 0
// up give half height, and "7" falls back to type 2.
TEST_F(ConnectionSelect, InitialChoicesAndHeightFollowTheStoredSettings) {
    struct Case {
        const char* storedType;  // nullptr: no key
        int type;                // the radio chosen at construction
        bool halfHeight;
        const char* picture;
    } cases[] = {
        {nullptr, 0, false, "LOCAL"}, {"-1", 2, false, "STANDALONE"}, {"0", 0, true, "LOCAL"},
        {"1", 1, true, "REMOTE"},     {"2", 2, true, "STANDALONE"},   {"3", 2, true, "STANDALONE"},
        {"7", 2, true, "STANDALONE"},
    };
    for (const Case& c : cases) {
        if (c.storedType) {
            Set("TKVCORE", "ConnectionType", c.storedType);
        } else {
            // A null value deletes the key, which differs from storing an empty one.
            WritePrivateProfileString("TKVCORE", "ConnectionType", nullptr, "tkvsetup32.ini");
        }
        ConnectionSelectLogic logic;
        logic.Open();
        EXPECT_EQ(logic.type(), c.type) << (c.storedType ? c.storedType : "none");
        EXPECT_EQ(logic.halfHeight(), c.halfHeight) << (c.storedType ? c.storedType : "none");
        EXPECT_EQ(logic.pictureName(), c.picture);
        // Setup leads to full height from either starting state.
        logic.Setup();
        EXPECT_FALSE(logic.halfHeight());
    }
}

// Equal ports make the first OK fail and move the remote port up by one, wrapping from 3 to 0; the
// second OK stores and closes.
TEST_F(ConnectionSelect, OkMovesAClashingRemotePortAndThenStores) {
    struct Case {
        int type, local, remote;
        int movedTo;      // the remote port after the first OK, -1: no clash
        int result, com;  // after the OK that closes
    } cases[] = {
        {0, 1, 1, 2, 0, 1},  // both on Comm2: remote to Comm3; then Local on index 1
        {1, 3, 3, 0, 1, 0},  // both on Comm4: remote wraps to Comm1; Remote on index 0
        {1, 0, 2, -1, 1, 2},
        {2, 2, 2, 3, 2, -1},  // the clash rule holds for Stand Alone too
    };
    for (const Case& c : cases) {
        ConnectionSelectLogic logic;
        logic.Open();
        logic.SetType(c.type);
        logic.SetLocalPort(c.local);
        logic.SetRemotePort(c.remote);
        if (c.movedTo >= 0) {
            EXPECT_FALSE(logic.Ok());
            EXPECT_EQ(logic.remotePort(), c.movedTo);
            // Until an OK succeeds, the result stays 2, whatever type was set.
            EXPECT_EQ(logic.resultType(), 2);
            EXPECT_EQ(Get("TKVCORE", "LocalPort"), "<none>") << "a clash stores nothing";
        }
        ASSERT_TRUE(logic.Ok());
        EXPECT_EQ(logic.resultType(), c.result);
        EXPECT_EQ(logic.chosenComIndex(), c.com);
        EXPECT_EQ(Get("TKVCORE", "LocalPort"), std::to_string(c.local));
        EXPECT_EQ(Get("TKVCORE", "RemotePort"), std::to_string(logic.remotePort()));
        EXPECT_EQ(Get("TKVCORE", "ConnectionType"), std::to_string(c.type));
        WritePrivateProfileString("TKVCORE", nullptr, nullptr, "tkvsetup32.ini");
    }
}

// The stored local port 3 is read, while the remote port without a key starts at 1. SetType alone
// changes neither the result nor the file.
TEST_F(ConnectionSelect, LeavingWithoutOkIsStandAloneAndWritesNothing) {
    Set("TKVCORE", "ConnectionType", "0");
    Set("TKVCORE", "LocalPort", "3");
    ConnectionSelectLogic logic;
    logic.Open();
    EXPECT_EQ(logic.localPort(), 3);
    EXPECT_EQ(logic.remotePort(), 1);
    logic.SetType(1);
    EXPECT_EQ(logic.resultType(), 2);
    EXPECT_EQ(logic.chosenComIndex(), -1);
    EXPECT_EQ(Get("TKVCORE", "ConnectionType"), "0");
    EXPECT_EQ(Get("TKVCORE", "RemotePort"), "<none>");
}

}  // namespace
}  // namespace corbel::ui
