// Programs of the tests calling machine services through a running interface manager, each a
// process of its own: the real Trellan32 in Stand Alone with the test client (the simulator's
// answers, the order of two clients on one service, a failing call ahead of another client's,
// the ping before the stack has started, a second process naming the first one's requester or
// key), and a hundred load clients at once against the echo build, each answer checked to be
// the client's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EchoRows.h"
#include "Helpers.h"
#include "HexRecords.h"
#include "OrvelXdr.hpp"
#include "PeerProcess.h"
#include "SpawnedManager.h"
#include "TestProcesses.h"
#include "TrellanRelay.h"
#include "TrellanRpcInterface.h"
#include "platform/Rpc.h"

namespace trellan {
namespace {

using namespace std::chrono_literals;
using test::Encoded;
using test::RunDirs;
using test::SpawnedManager;
using test::Unhex;
using testing_platform::PeerProcess;

// The test client's notice of one relay message.
struct Relayed {
    std::uint32_t message = 0, kind = 0, key = 0;
    std::string fetched, window, replyMessage, header, type;
    bool decoded = false;
    std::vector<std::uint8_t> payload;
};

std::optional<Relayed> ParseRelay(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    Relayed r;
    if (!(in >> word) || word != "relay" || !(in >> r.message >> r.kind >> r.key)) return std::nullopt;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
        if (name == "fetched")
            r.fetched = value;
        else if (name == "window")
            r.window = value;
        else if (name == "message")
            r.replyMessage = value;
        else if (name == "header")
            r.header = value;
        else if (name == "type")
            r.type = value;
        else if (name == "decoded")
            r.decoded = value == "1";
        else if (name == "payload")
            r.payload = Unhex(value);
    }
    return r;
}

// The payload decoded as T, given to check; false when it does not decode.
template <class T>
bool Decode(XdrCoder coder, const std::vector<std::uint8_t>& payload, const std::function<void(const T&)>& check) {
    std::vector<std::uint8_t> buffer(payload);
    buffer.resize(XdrBufferSize, 0);
    T record{};
    const bool ok = orvelxdr::XdrDecodeChecked(coder, &record, buffer.data()).ok;
    if (ok) check(record);
    orvelxdr::XdrFreeRecord(coder, &record);
    return ok;
}

class Client {
public:
    explicit Client(const RunDirs& dirs) : peer_(dirs.ClientEnv(), TKV_TEST_CLIENT) {
        EXPECT_TRUE(peer_.Started());
        window = One("window");
        tid = One("tid");
        pid = One("pid");
    }
    std::string Command(const std::string& line, int timeoutMs = 20000) { return peer_.Command(line, timeoutMs); }
    // One forwarding call from this client (its window and relay thread unless the command names
    // others): the manager's Boolean.
    std::string Forward(int procedure, int sub, int replyMessage, const std::string& buffer = "-") {
        return Command("forward " + std::to_string(procedure) + " " + std::to_string(sub) + " window " +
                       std::to_string(replyMessage) + " relay " + buffer);
    }
    bool WaitNotice(const std::string& prefix, std::string* line, int timeoutMs) {
        return peer_.WaitNotice(prefix, line, timeoutMs);
    }
    std::optional<Relayed> NextRelay(int timeoutMs = 30000) {
        std::string line;
        if (!peer_.WaitNotice("relay ", &line, timeoutMs)) return std::nullopt;
        return ParseRelay(line);
    }
    // Ends the program by its pid (SIGKILL: no session end, no clean-up of its own) and reaps it.
    bool KillAndReap() {
        peer_.Kill(SIGKILL);
        return peer_.Wait() != -1;
    }
    std::string window, tid, pid;

private:
    std::string One(const std::string& command) {
        const auto words = PeerProcess::Words(peer_.Command(command));
        return words.empty() ? std::string() : words[0];
    }
    PeerProcess peer_;
};

// The real Trellan32 in Stand Alone, its link up and answering.
class StandAloneManager : public ::testing::Test {
protected:
    void SetUp() override {
        manager = std::make_unique<SpawnedManager>(TKV_TRELLAN32, dirs, dirs.base + "/trellan32.err");
        ASSERT_TRUE(manager->Started());
        ASSERT_TRUE(manager->WaitFor("Trellan32: link established")) << manager->Err();
        // The link's establishment clears every queue; a sync answered after it says the
        // manager's own calls are done and a client's answers are its own.
        Client probe(dirs);
        bool answered = false;
        for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
            ASSERT_EQ(probe.Forward(10, 1, 1200), "ok 0 1");
            answered = probe.NextRelay(3000).has_value();
        }
        ASSERT_TRUE(answered) << "no sync answered through the manager";
    }
    void TearDown() override {
        if (HasFailure() && manager) std::fprintf(stderr, "--- Trellan32:\n%s\n", manager->Err().c_str());
    }

    testing_platform::Watchdog watchdog{std::chrono::seconds(115)};
    RunDirs dirs{"tkvr"};
    std::unique_ptr<SpawnedManager> manager;
};

// Checks a relay notice: this client's own request's answer on message and kind, fetched.
void ExpectOwn(const std::optional<Relayed>& r, const Client& client, std::uint32_t message, std::uint32_t kind,
               int replyMessage) {
    ASSERT_TRUE(r.has_value()) << "no answer";
    EXPECT_EQ(r->message, message);
    EXPECT_EQ(r->kind, kind);
    EXPECT_EQ(r->fetched, "0/1");
    EXPECT_EQ(r->window, client.window);
    EXPECT_EQ(r->replyMessage, std::to_string(replyMessage));
    EXPECT_EQ(r->header, "99");
    EXPECT_TRUE(r->decoded) << r->type;
}

orvelxdr::MarkTrayLOAParameters TrayThree() { return {{{0, 1}, 3}, {}}; }

TEST_F(StandAloneManager, TheSimulatorsAnswersReachTheClientAsRecords) {
    using namespace orvelxdr;
    char pin[] = "7392";
    struct Case {
        const char* name;
        int procedure, sub;
        std::string buffer;
        std::uint32_t relayMessage, kind;
        std::function<bool(const std::vector<std::uint8_t>&)> check;  // the payload
    } cases[] = {
        {"DiagSyncV1", 10, 1, "-", relay::WM_RELAY_DIAG_REPLY, 0,
         [](auto& p) {
             return Decode<SyncReturnParams>(XdrSyncReturnParams, p, [](auto& s) { EXPECT_STREQ(s, "Simulation"); });
         }},
        {"SMListPlatformIdsV1", 15, 5, "-", relay::WM_RELAY_SYSMANAGER_REPLY, 2,
         [](auto& p) {
             return Decode<PlatformIdList>(XdrPlatformIdList, p, [](auto& ids) {
                 ASSERT_EQ(ids.count, 2u);
                 EXPECT_EQ(ids.items[0], 0u);
                 EXPECT_EQ(ids.items[1], 1u);
             });
         }},
        {"MarkTrayLOAValues", 16, 3, Encoded(XdrMarkTrayLOAParameters, TrayThree()), relay::WM_RELAY_MARK_REPLY, 2,
         [](auto& p) {
             return Decode<MarkTrayAVPSeq>(XdrMarkTrayAVPSeq, p, [](auto& seq) {
                 ASSERT_GE(seq.count, 4u);
                 EXPECT_EQ(seq.items[3].attributeId, 126u);
                 EXPECT_EQ(seq.items[3].arm.u8Value, 78u);
             });
         }},
        {"TripleAGetAccountV1", 22, 1, Encoded<PINNumber>(XdrPINNumber, pin), relay::WM_RELAY_TRIPLEA_REPLY, 1,
         [](auto& p) {
             return Decode<TripleAAccountReturn>(XdrTripleAAccountReturn, p,
                                                 [](auto& r) { EXPECT_EQ(r.enumValue, 0u); });
         }},
        {"CopyServiceLOAValuesV1", 18, 2, Encoded(XdrAttributeSeq, AttributeSeq{}), relay::WM_RELAY_COPY_REPLY, 0,
         [](auto& p) { return Decode<CopyServiceAVPSeq>(XdrCopyServiceAVPSeq, p, [](auto&) {}); }},
    };
    Client client(dirs);
    int replyMessage = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++replyMessage;
        ASSERT_EQ(client.Forward(c.procedure, c.sub, replyMessage, c.buffer), "ok 0 1");
        const auto r = client.NextRelay();
        ExpectOwn(r, client, c.relayMessage, c.kind, replyMessage);
        if (r) {
            EXPECT_TRUE(c.check(r->payload));
        }
    }
}

// Calls of two clients on one service, made one after the other before any is answered: each
// client receives its own answers, in its order.
TEST_F(StandAloneManager, TwoClientsOnOneServiceEachGetTheirOwnAnswersInCallOrder) {
    Client a(dirs), b(dirs);
    ASSERT_EQ(a.Forward(15, 5, 3001), "ok 0 1");  // SMListPlatformIdsV1: kind 2
    ASSERT_EQ(b.Forward(15, 7, 3002), "ok 0 1");  // SMGetSWVersionV1: kind 5
    ASSERT_EQ(a.Forward(15, 7, 3003), "ok 0 1");
    ASSERT_EQ(b.Forward(15, 5, 3004), "ok 0 1");
    ExpectOwn(a.NextRelay(), a, relay::WM_RELAY_SYSMANAGER_REPLY, 2, 3001);
    ExpectOwn(a.NextRelay(), a, relay::WM_RELAY_SYSMANAGER_REPLY, 5, 3003);
    ExpectOwn(b.NextRelay(), b, relay::WM_RELAY_SYSMANAGER_REPLY, 5, 3002);
    ExpectOwn(b.NextRelay(), b, relay::WM_RELAY_SYSMANAGER_REPLY, 2, 3004);
}

// MarkResume fails in Stand Alone; its failure takes its own entry, and the next Mark call's
// answer, another client's, reaches that client.
TEST_F(StandAloneManager, AFailedMarkCallLeavesTheNextMarkAnswerToItsRequester) {
    Client a(dirs), b(dirs);
    ASSERT_EQ(a.Forward(16, 12, 4001), "ok 0 1");
    ASSERT_EQ(b.Forward(16, 3, 4002, Encoded(orvelxdr::XdrMarkTrayLOAParameters, TrayThree())), "ok 0 1");
    const auto r = b.NextRelay();
    ExpectOwn(r, b, relay::WM_RELAY_MARK_REPLY, 2, 4002);
    // The failure came before that answer, and reaches no client.
    ASSERT_EQ(a.Forward(16, 3, 4003, Encoded(orvelxdr::XdrMarkTrayLOAParameters, TrayThree())), "ok 0 1");
    ExpectOwn(a.NextRelay(), a, relay::WM_RELAY_MARK_REPLY, 2, 4003);
}

// A second process cannot fetch a key posted to the first, nor name the first's relay thread or
// window in a request; the first still fetches its record, once, and no entry of the refused
// requests takes one of its answers.
TEST_F(StandAloneManager, ASecondProcessCannotTakeTheFirstOnesAnswers) {
    Client a(dirs), b(dirs);
    ASSERT_EQ(a.Command("autofetch 0"), "ok");
    ASSERT_EQ(a.Forward(10, 1, 5001), "ok 0 1");
    const auto posted = a.NextRelay();
    ASSERT_TRUE(posted.has_value());
    ASSERT_EQ(posted->message, relay::WM_RELAY_DIAG_REPLY);
    const std::string key = std::to_string(posted->key);
    const std::string zeros(2 * kReplyRecordSize, '0');

    EXPECT_EQ(b.Command("fetch " + key), "ok 0 0 " + zeros);
    EXPECT_EQ(b.Command("forward 10 1 0 5002 " + a.tid), "ok 0 0") << "the first's relay thread";
    EXPECT_EQ(b.Command("forward 10 1 " + a.window + " 5003 relay"), "ok 0 0") << "the first's window";

    const auto words = PeerProcess::Words(a.Command("fetch " + key));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[1], "1");
    ReplyRecord record{};
    const auto bytes = Unhex(words[2]);
    ASSERT_EQ(bytes.size(), record.size());
    std::copy(bytes.begin(), bytes.end(), record.begin());
    const auto header = ReadReplyHeader(record);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(std::to_string(header->replyWindow), a.window);
    EXPECT_EQ(header->replyMessage, 5001u);
    EXPECT_EQ(a.Command("fetch " + key), "ok 0 0 " + zeros) << "fetched once";

    ASSERT_EQ(a.Command("autofetch 1"), "ok");
    ASSERT_EQ(a.Forward(10, 1, 5004), "ok 0 1");
    ExpectOwn(a.NextRelay(), a, relay::WM_RELAY_DIAG_REPLY, 0, 5004);
}

// The runtime directory's mailbox files of a process ("mbox-<pid>", "mbox-<pid>.<thread>").
std::vector<std::string> MailboxFilesOf(const RunDirs& dirs, const std::string& pid) {
    std::vector<std::string> out;
    const std::string own = "mbox-" + pid;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dirs.runtime, ec)) {
        const std::string name = e.path().filename().string();
        if (name == own || name.rfind(own + ".", 0) == 0) out.push_back(name);
    }
    return out;
}

// Polls until check holds, at most limit.
bool Eventually(const std::function<bool()>& check, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return check();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Programs killed in their session (no SelvaneTerminateSession) count as ended: the manager
// finds them gone, their count, subscriptions, waiting answers and mailbox files go, and the
// count is back to the one live program's. Its session's end closes the manager; a program that
// registers while it closes is not counted (the library's InitSystem then answers -1).
TEST_F(StandAloneManager, KilledProgramsAreReleasedAndTheLastSessionsEndClosesTheManager) {
    constexpr int kKilled = 20;
    Client live(dirs);
    ASSERT_EQ(live.Command("add-client"), "ok 0 1");
    std::vector<std::unique_ptr<Client>> killed;
    int waiting = 0;
    for (int i = 0; i < kKilled; ++i) {
        killed.push_back(std::make_unique<Client>(dirs));
        Client& c = *killed.back();
        ASSERT_EQ(c.Command("add-client"), "ok 0 " + std::to_string(i + 2));
        ASSERT_EQ(c.Command("notify window 1201 32 0 relay"), "ok 0 1");
        if (i % 5 == 0) {
            // An answer that waits unfetched in the manager.
            ASSERT_EQ(c.Command("autofetch 0"), "ok");
            ASSERT_EQ(c.Forward(10, 1, 1200), "ok 0 1");
            std::string line;
            ASSERT_TRUE(c.WaitNotice("relay 1025 ", &line, 30000)) << "no answer";
            ASSERT_NE(line.find("unfetched"), std::string::npos) << line;
            ++waiting;
        }
        ASSERT_FALSE(MailboxFilesOf(dirs, c.pid).empty()) << "the program has mailbox files";
    }
    std::vector<std::string> pids;
    for (auto& c : killed) {
        pids.push_back(c->pid);
        ASSERT_TRUE(c->KillAndReap());
    }

    EXPECT_TRUE(Eventually([&] { return live.Command("client-count") == "ok 0 1"; })) << live.Command("client-count");
    EXPECT_TRUE(Eventually([&] {
        for (const std::string& pid : pids)
            if (!MailboxFilesOf(dirs, pid).empty()) return false;
        return true;
    })) << "mailbox files left, e.g. "
        << (MailboxFilesOf(dirs, pids[0]).empty() ? "" : MailboxFilesOf(dirs, pids[0])[0]);
    // Each is traced once, with what went of it.
    const std::string err = manager->Err();
    int released = 0, records = 0, subscriptions = 0;
    for (const std::string& pid : pids) {
        const std::string head =
            "Trellan32: process " + pid + " has ended without ending its session: its count of 1, ";
        const auto at = err.find(head);
        EXPECT_NE(at, std::string::npos) << pid;
        if (at == std::string::npos) continue;
        ++released;
        int r = 0, s = 0;
        ASSERT_EQ(std::sscanf(err.c_str() + at + head.size(), "%d records, %d subscriptions", &r, &s), 2);
        records += r;
        subscriptions += s;
    }
    EXPECT_EQ(released, kKilled);
    EXPECT_EQ(records, waiting);
    EXPECT_EQ(subscriptions, kKilled);
    EXPECT_EQ(live.Command("ping"), "ok 0 1");

    // The live program ends its session as SelvaneTerminateSession does; another registers at
    // once, while the manager closes.
    Client late(dirs);
    ASSERT_EQ(live.Command("remove-client"), "ok 0 0");
    ASSERT_EQ(live.Command("close-call"), "ok 0 1");
    const auto words = PeerProcess::Words(late.Command("add-client"));
    ASSERT_EQ(words.size(), 2u);
    EXPECT_TRUE(words[0] != "0" || std::stoi(words[1]) <= 0)
        << "counted by a manager that is closing: status " << words[0] << ", count " << words[1];
    EXPECT_TRUE(manager->WaitFor("Trellan32: closing, exit code 0", 60s)) << manager->Err();
}

// When the last program counted is killed, the manager closes as after its session's end.
TEST_F(StandAloneManager, WhenTheLastProgramCountedIsKilledTheManagerCloses) {
    Client a(dirs), b(dirs);
    ASSERT_EQ(a.Command("add-client"), "ok 0 1");
    ASSERT_EQ(b.Command("add-client"), "ok 0 2");
    ASSERT_TRUE(a.KillAndReap());
    EXPECT_TRUE(Eventually([&] { return b.Command("client-count") == "ok 0 1"; }));
    EXPECT_FALSE(manager->Has("Trellan32: closing")) << "one program is still counted";
    ASSERT_TRUE(b.KillAndReap());
    EXPECT_TRUE(manager->WaitFor("Trellan32: closing, exit code 0", 60s)) << manager->Err();
    EXPECT_TRUE(manager->Has("Trellan32: the last program counted has ended: the manager closes"));
}

// The manager at its open-file limit (a low limit, and connections of the test held open to it):
// a live program's calls are still taken, a post that fails for want of a descriptor takes
// neither its record nor its subscription for those of an ended program, a program beyond the
// limit is told at once; once descriptors are free a new program is served at once, though no
// connection has closed.
TEST(StandAloneManagerAtItsLimit, NoLiveProgramIsTakenForEndedAndAcceptingGoesOn) {
    testing_platform::Watchdog watchdog{std::chrono::seconds(110)};
    RunDirs dirs("tkvl");
    auto manager = std::make_unique<SpawnedManager>(TKV_TRELLAN32, dirs, dirs.base + "/trellan32.err");
    ASSERT_TRUE(manager->WaitFor("Trellan32: server listening")) << manager->Err();
    struct ShowErr {
        const SpawnedManager& m;
        ~ShowErr() {
            if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- Trellan32:\n%s\n", m.Err().c_str());
        }
    } showErr{*manager};
    Client a(dirs);
    const auto spare = PeerProcess::Words(a.Command("spare"));  // a thread never posted to
    ASSERT_EQ(spare.size(), 1u);
    ASSERT_EQ(a.Command("notify window 5000 97 0 relay"), "ok 0 1");
    ASSERT_EQ(a.Command("notify window 5000 98 0 relay"), "ok 0 1");
    std::string line;
    ASSERT_TRUE(a.WaitNotice("relay 1026 56 ", &line, 90000)) << "no link";
    ASSERT_TRUE(a.WaitNotice("relay 1046 78 ", &line, 90000)) << "no configuration read";
    ASSERT_EQ(a.Command("notify window 4999 97 0 relay"), "ok 0 1");  // the link is up: told at once
    ASSERT_TRUE(a.NextRelay().has_value());
    ASSERT_EQ(a.Command("autofetch 0"), "ok");
    ASSERT_EQ(a.Forward(10, 1, 5001), "ok 0 1");
    const auto waiting = a.NextRelay();
    ASSERT_TRUE(waiting.has_value()) << "no record for the program to leave unfetched";

    const pid_t pid = manager->Pid();
    const std::string socketPath = dirs.runtime + "/" + platform::rpc::SocketFileName(TrellanRpcInterface());
    std::vector<int> held;
    auto hold = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            held.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    };
    struct Closer {
        std::vector<int>& fds;
        ~Closer() {
            for (int fd : fds) ::close(fd);
        }
    } closer{held};
    ASSERT_TRUE(testing_platform::LimitDescriptors(pid, testing_platform::DescriptorsOf(pid) + 4));
    for (int i = 0; i < 12; ++i) hold();
    ASSERT_TRUE(manager->WaitFor("cannot accept", 30s)) << "the manager never reached its limit";

    // Its first thread, and a thread it was never posted to: each needs a descriptor the
    // manager does not have for the post.
    const std::string forwarded = a.Command("forward 10 1 window 5002 " + a.pid);
    const std::string registered = a.Command("notify window 5003 97 0 " + spare[0]);
    const bool firstRefused =
        manager->WaitFor("the post to relay thread " + a.pid + " of process " + a.pid + " was refused", 30s);
    const bool spareRefused =
        manager->Has("the post to relay thread " + spare[0] + " of process " + a.pid + " was refused");
    Client late(dirs);
    const std::string beyond = late.Command("ping", 10000);

    ASSERT_TRUE(testing_platform::LimitDescriptors(pid, 4096));
    Client next(dirs);
    const std::string after = next.Command("ping", 10000);
    const auto fetched = PeerProcess::Words(a.Command("fetch " + std::to_string(waiting->key)));
    EXPECT_EQ(forwarded, "ok 0 1");
    EXPECT_EQ(registered, "ok 0 1");
    EXPECT_TRUE(firstRefused);
    EXPECT_TRUE(spareRefused);
    EXPECT_EQ(beyond, "ok 2 0") << "a connection beyond the limit is closed at once";
    EXPECT_EQ(after, "ok 0 1") << "accepting again once descriptors are free";
    ASSERT_EQ(fetched.size(), 3u);
    EXPECT_EQ(fetched[1], "1") << "the unfetched record was released";
    EXPECT_FALSE(manager->Has("is gone")) << manager->Err();
    EXPECT_FALSE(manager->Has("is not a thread of process")) << manager->Err();
}

// Before the stack has started (here the Connection Selection dialog holds its start, with no
// one to answer it), pings answer, Diag and SysManager calls are refused, and a Counters call
// is taken for the export to refuse.
TEST(StandAloneManagerStart, ThePingAnswersBeforeTheStackHasStarted) {
    testing_platform::Watchdog watchdog{std::chrono::seconds(100)};
    RunDirs dirs("tkvp");
    dirs.WriteSetup("[TKVCORE]\nCancelCommDlg=0\nConnectionType=2\n");
    SpawnedManager manager(TKV_TRELLAN32, dirs, dirs.base + "/trellan32.err");
    ASSERT_TRUE(manager.WaitFor("Trellan32: server listening")) << manager.Err();
    Client client(dirs);
    EXPECT_EQ(client.Command("ping"), "ok 0 1");
    EXPECT_EQ(client.Forward(10, 1, 1200), "ok 0 0");
    EXPECT_EQ(client.Forward(15, 5, 1200), "ok 0 0");
    EXPECT_EQ(client.Command("ping"), "ok 0 1");
    EXPECT_FALSE(manager.Has("stack started")) << manager.Err();
}

// A hundred load clients at once against the echo build, spread over the services: every
// answer arrives, is the client's own and comes in its order; at the end no record is left.
TEST(EchoManager, AHundredClientsAtOnceGetEveryAnswerAndNeverAnothers) {
    constexpr int kClients = 100;
    constexpr int kCalls = 20;
    testing_platform::Watchdog watchdog{std::chrono::seconds(115)};
    RunDirs dirs("tkvh");
    SpawnedManager manager(TKV_TRELLAN32_ECHO, dirs, dirs.base + "/echo.err");
    ASSERT_TRUE(manager.WaitFor("Trellan32: link established")) << manager.Err();
    std::vector<std::unique_ptr<PeerProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<PeerProcess>(dirs.ClientEnv(), TKV_ECHO_CLIENT));
        ASSERT_TRUE(clients.back()->Started());
    }
    const auto rows = echo::EchoRows().size();
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(clients[i]->Send("run forward " + std::to_string(i % rows) + " " + std::to_string(kCalls)));
    const std::string expected = "calls=" + std::to_string(kCalls) + " answered=" + std::to_string(kCalls) +
                                 " lost=0 foreign=0 disorder=0 refused=0";
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        const std::string reply = clients[i]->Reply(100000);
        EXPECT_EQ(reply.substr(0, 3 + expected.size()), "ok " + expected) << reply;
    }
    for (auto& c : clients) c->Send("exit");
    for (auto& c : clients) EXPECT_EQ(c->Wait(20000), 0);
    EXPECT_EQ(manager.Terminate(), 0);
    EXPECT_TRUE(manager.Has("Trellan32Echo: " + std::to_string(kClients * kCalls) + " calls, 0 records left"))
        << manager.Err();
}

// Fifty load clients started at once, all on one service, against an echo stack slow enough
// that its queue for that service (one call in flight, 25 waiting) fills: every call is either
// answered, the client's own and in its order, or refused at once with FALSE; none is taken and
// then never answered.
TEST(EchoManager, FiftyClientsAtOnceEveryCallAnsweredOrRefusedNoneSilent) {
    constexpr int kClients = 50;
    constexpr int kCalls = 20;
    testing_platform::Watchdog watchdog{std::chrono::seconds(115)};
    RunDirs dirs("tkvf");
    SpawnedManager manager(TKV_TRELLAN32_ECHO, dirs, dirs.base + "/echo.err", {"TKV_ECHO_DELAY_US=20000"});
    ASSERT_TRUE(manager.WaitFor("Trellan32: link established")) << manager.Err();
    std::vector<std::unique_ptr<PeerProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<PeerProcess>(dirs.ClientEnv(), TKV_ECHO_CLIENT));
        ASSERT_TRUE(clients.back()->Started());
    }
    for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i]->Send("run forward 0 " + std::to_string(kCalls)));
    long answered = 0, refused = 0;
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        const std::string reply = clients[i]->Reply(100000);
        long calls = -1, a = -1, lost = -1, foreign = -1, disorder = -1, r = -1;
        ASSERT_EQ(std::sscanf(reply.c_str(), "ok calls=%ld answered=%ld lost=%ld foreign=%ld disorder=%ld refused=%ld",
                              &calls, &a, &lost, &foreign, &disorder, &r),
                  6)
            << reply;
        EXPECT_EQ(calls, kCalls) << reply;
        EXPECT_EQ(lost, 0) << "a call taken and never answered: " << reply;
        EXPECT_EQ(foreign + disorder, 0) << reply;
        EXPECT_EQ(a + r, kCalls) << reply;
        answered += a;
        refused += r;
    }
    EXPECT_GT(refused, 0) << "the service's queue never filled: the refusal was not tried";
    EXPECT_GT(answered, 0);
    for (auto& c : clients) c->Send("exit");
    for (auto& c : clients) EXPECT_EQ(c->Wait(20000), 0);
    EXPECT_EQ(manager.Terminate(), 0);
    EXPECT_TRUE(manager.Has("calls, 0 records left")) << manager.Err();
    EXPECT_TRUE(manager.Has("call refused by the stack")) << manager.Err();
}

// A client stopped (as Ctrl-Z or a debugger stops it) with more answers due than its mailbox
// holds: another client's calls are still answered, each within 2 s (a generous bound; the speed
// is the benchmark's), and the stopped client, continued, gets every answer, in order.
TEST(EchoManager, AStoppedClientHoldsUpNoOtherAndGetsEveryAnswerWhenContinued) {
    constexpr int kDue = 24;
    constexpr long kDueDelayUs = 3000000;  // the Diag answers fall due 3 s after their calls
    testing_platform::Watchdog watchdog{std::chrono::seconds(115)};
    RunDirs dirs("tkvs");
    SpawnedManager manager(TKV_TRELLAN32_ECHO, dirs, dirs.base + "/echo.err",
                           {"TKV_ECHO_SLOW_QUEUE=0:" + std::to_string(kDueDelayUs)});
    ASSERT_TRUE(manager.WaitFor("Trellan32: link established")) << manager.Err();
    PeerProcess stopped(dirs.ClientEnv(), TKV_ECHO_CLIENT), other(dirs.ClientEnv(), TKV_ECHO_CLIENT);
    ASSERT_TRUE(stopped.Started());
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(stopped.Command("send forward 0 " + std::to_string(kDue)),
              "ok sent=" + std::to_string(kDue) + " refused=0");
    const auto stoppedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(stopped.Pid(), SIGSTOP), 0);
    // Round after round of the other client's calls on another service, until well after the
    // stopped client's answers fell due.
    int rounds = 0;
    while (std::chrono::steady_clock::now() - stoppedAt <
           std::chrono::microseconds(kDueDelayUs) + std::chrono::seconds(3)) {
        const std::string reply = other.Command("run forward 1 20", 60000);
        long calls = -1, answered = -1, lost = -1, foreign = -1, disorder = -1, refused = -1, us = -1, max = -1;
        ASSERT_EQ(std::sscanf(reply.c_str(),
                              "ok calls=%ld answered=%ld lost=%ld foreign=%ld disorder=%ld refused=%ld us=%ld max=%ld",
                              &calls, &answered, &lost, &foreign, &disorder, &refused, &us, &max),
                  8)
            << reply;
        EXPECT_EQ(answered, 20) << reply;
        EXPECT_LT(max, 2000000) << "round " << rounds << ": a call waited behind the stopped client: " << reply;
        ++rounds;
    }
    EXPECT_GT(rounds, 0);
    ASSERT_EQ(::kill(stopped.Pid(), SIGCONT), 0);
    const std::string all = "ok calls=" + std::to_string(kDue) + " answered=" + std::to_string(kDue) +
                            " lost=0 foreign=0 disorder=0 refused=0";
    const std::string collected = stopped.Command("collect", 60000);
    EXPECT_EQ(collected.rfind(all, 0), 0u) << collected;
    stopped.Send("exit");
    other.Send("exit");
    EXPECT_EQ(stopped.Wait(20000), 0);
    EXPECT_EQ(other.Wait(20000), 0);
    EXPECT_EQ(manager.Terminate(), 0);
    EXPECT_TRUE(manager.Has("calls, 0 records left")) << manager.Err();
}

}  // namespace
}  // namespace trellan
