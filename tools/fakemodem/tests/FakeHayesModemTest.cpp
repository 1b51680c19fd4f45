/*
 * Drives a fake modem over its pseudo-terminal from the PC's end and checks the text that comes
 * back. A test builds a modem from a script, opens its slave path through Pc, sends command bytes
 * and waits for an expected piece of text, then asks the modem object about carrier, data mode and
 * hang-ups. Received text piles up in Pc until Take empties it, so old text has to be taken before
 * waiting for an answer that looks the same.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "FakeHayesModem.h"

namespace tkvpeer {
namespace {

using namespace std::chrono_literals;

// The PC's end: the slave device, read with bounded waits.
class Pc {
public:
    // O_NOCTTY keeps the device from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps a read from hanging. A failed open leaves -1, which shows up as a failed write in
    // Send.
    explicit Pc(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Pc() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A short write fails too. The assertion returns from Send alone, so the calling test carries
    // on to its next line.
    void Send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    // Reads until the text received so far holds want, or the limit passes.
    bool WaitFor(const std::string& want, std::chrono::milliseconds limit = 5000ms) {
        // The deadline is fixed once, so bytes that trickle in do not stretch the limit.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (got_.find(want) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
                char b[256];
                const ssize_t n = ::read(fd_, b, sizeof b);
                if (n > 0) got_.append(b, static_cast<std::size_t>(n));
            }
        }
        return true;
    }
    std::string Take() {
        std::string g;
        g.swap(got_);
        return g;
    }

private:
    int fd_;
    std::string got_;
};

TEST(FakeHayesModem, CommandModeAnswers) {
    struct Case {
        ModemScript script;
        const char* command;
        const char* reply;
    } cases[] = {
        {{}, "ATZ\r", "\r\nOK\r\n"},
        {{}, "+++ATH0\r", "\r\nOK\r\n"},  // junk before "AT" is skipped
        {{}, "AT&FE0&C1&D2%C0&Q0S95=3\r\n", "\r\nOK\r\n"},
        {{.errorOnVendor = true}, "AT&FE0&C1&D2%C0&Q0S95=3\r", "\r\nERROR\r\n"},
        {{.dial = DialOutcome::Busy, .dialDelayMs = 10}, "ATDT555\r", "\r\nBUSY\r\n"},
        {{.dial = DialOutcome::NoCarrier, .dialDelayMs = 10}, "ATDT555\r", "\r\nNO CARRIER\r\n"},
        {{.dial = DialOutcome::Error, .dialDelayMs = 10}, "ATDT555\r", "\r\nERROR\r\n"},
        {{.dialDelayMs = 10}, "ATDT555\r", "\r\nCONNECT 19200\r\n"},
        {{.answerDelayMs = 10}, "ATA\r", "\r\nCONNECT 19200\r\n"},
    };
    for (const Case& c : cases) {
        FakeHayesModem modem(c.script);
        ASSERT_TRUE(modem.ok());
        Pc pc(modem.slavePath());
        // Echo goes off first, and its OK is taken away, or the cases that expect OK would pass on
        // this earlier answer.
        pc.Send("ATE0\r");
        ASSERT_TRUE(pc.WaitFor("OK\r\n")) << c.command;
        pc.Take();
        pc.Send(c.command);
        EXPECT_TRUE(pc.WaitFor(c.reply)) << c.command << " got: " << pc.Take();
    }
}

TEST(FakeHayesModem, EchoesUntilE0AndIgnoresEverythingWhenSilent) {
    FakeHayesModem modem;
    Pc pc(modem.slavePath());
    pc.Send("ATZ\r");
    // The echoed "ATZ\r" comes first, then the reply with its own leading "\r\n", hence the
    // doubled "\r".
    ASSERT_TRUE(pc.WaitFor("ATZ\r\r\nOK\r\n"));
    FakeHayesModem silent({.silent = true});
    Pc quiet(silent.slavePath());
    quiet.Send("ATZ\r");
    // This shows that the command arrived, so the missing OK below means silence and not a lost
    // write.
    ASSERT_TRUE(silent.WaitCommand("ATZ", 5000ms));
    EXPECT_FALSE(quiet.WaitFor("OK", 300ms));
}

TEST(FakeHayesModem, DataModePipesAndEndsByEscapeOrDtr) {
    FakeHayesModem modem({.dialDelayMs = 10, .guardMs = 100});
    Pc pc(modem.slavePath());
    modem.SetDtr(true);
    // One line carries two commands, E0 and then the dialling. The number keeps its leading space
    // and brackets, but not the T.
    pc.Send("ATE0DT 0113 (496)\r");
    ASSERT_TRUE(pc.WaitFor("CONNECT 19200"));
    EXPECT_EQ(modem.LastDialled(), " 0113 (496)");
    ASSERT_TRUE(modem.WaitUntil([&] { return modem.Carrier() && modem.InDataMode(); }, 5000ms));
    pc.Send("AT+data+");
    ASSERT_TRUE(modem.WaitUntil([&] { return modem.DataFromPc() == "AT+data+"; }, 5000ms));
    EXPECT_TRUE(modem.InDataMode()) << "data that looks like a command is data";
    modem.SendRaw("from machine");
    ASSERT_TRUE(pc.WaitFor("from machine"));

    // "+++" after a guard time of silence, then silence again: online command mode.
    EXPECT_FALSE(modem.WaitUntil([] { return false; }, 150ms));  // the guard time passes
    pc.Take();
    pc.Send("+++");
    ASSERT_TRUE(pc.WaitFor("\r\nOK\r\n"));
    EXPECT_FALSE(modem.InDataMode());
    EXPECT_TRUE(modem.Carrier());
    pc.Take();
    pc.Send("ATH0\r");
    ASSERT_TRUE(pc.WaitFor("OK\r\n"));
    EXPECT_FALSE(modem.Carrier());
    EXPECT_EQ(modem.Hangups(), 1);

    // A second call, ended by DTR.
    pc.Take();
    pc.Send("ATDT1\r");
    ASSERT_TRUE(pc.WaitFor("CONNECT"));
    modem.SetDtr(false);
    ASSERT_TRUE(pc.WaitFor("NO CARRIER"));
    EXPECT_FALSE(modem.Carrier());
    EXPECT_FALSE(modem.InDataMode());
    // The count runs over the modem's whole life: one from ATH0 and one from the DTR drop.
    EXPECT_EQ(modem.Hangups(), 2);
}

TEST(FakeHayesModem, DataGoesToTheDataDeviceAndRingIsSent) {
    FakeHayesModem far;  // any pseudo-terminal serves as the machine's end
    FakeHayesModem modem({.dialDelayMs = 10});
    modem.SetDataDevice(far.slavePath());
    Pc pc(modem.slavePath());
    modem.Ring();
    ASSERT_TRUE(pc.WaitFor("\r\nRING\r\n"));
    pc.Send("ATDT2\r");
    ASSERT_TRUE(pc.WaitFor("CONNECT"));
    // What the PC sends reaches the far modem's command parser.
    pc.Send("ATI\r");
    EXPECT_TRUE(far.WaitCommand("ATI", 5000ms));
}

}  // namespace
}  // namespace tkvpeer
