// The machine peer's accounts fixture, for the report tool's walk tests: a small file of our own
// that gives the machine serial number, the last accounting reset and a list of accounts; the
// peer then answers the accounting and system-manager routines the report tool uses from it
// instead of the Stand Alone answers.
//
// The file, one entry a line ('#' starts a comment):
//   serial XT1234567
//   reset 915527045                    seconds since 1 January 1970
//   account TYPE NUMBER PIN TOPSTOP COUNTS ZNA KOSA GENERAL
// PIN "-" is none; COUNTS are kind:value entries separated by commas ("0:5,1:7"); the three
// flags are Y or N.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tkv::proto {
class ProtocolStack;
}

namespace tkvpeer {

struct FixtureAccount {
    std::uint32_t type = 0;
    std::uint16_t number = 0;
    std::string pin;
    std::uint32_t topStop = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;  // kind, value
    bool zna = false, kosa = false, general = false;
};

struct AccountsFixture {
    std::string serial;
    std::optional<std::uint32_t> reset;
    std::vector<FixtureAccount> accounts;

    // The account of a PIN; null when none has it.
    const FixtureAccount* ByPin(const std::string& pin) const;
    const FixtureAccount* Find(std::uint32_t type, std::uint16_t number) const;
    // The find call-back's account after {type, number}: the next of that type by number, wrapping
    // to that type's first, {type, 0} when the type has none. Account {0, 0} is never found.
    std::pair<std::uint32_t, std::uint16_t> Next(std::uint32_t type, std::uint16_t number) const;
};

// Reads a fixture; false with the line's complaint when the text is not one.
bool ParseAccountsFixture(const std::string& text, AccountsFixture* out, std::string* error);
bool ReadAccountsFixture(const std::string& path, AccountsFixture* out, std::string* error);

// The peer's accounting and system-manager services answered from a fixture: each replaces the
// simulated service's server on the machine's stack (routines the fixture does not answer get
// the Stand Alone answer). Polled inside stack entries, like the simulated services.
class AccountsServices {
public:
    AccountsServices(tkv::proto::ProtocolStack& stack, std::uint16_t pcAddress, AccountsFixture fixture);
    ~AccountsServices();
    AccountsServices(const AccountsServices&) = delete;
    AccountsServices& operator=(const AccountsServices&) = delete;
    void Poll();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tkvpeer
