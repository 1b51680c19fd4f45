// The NVM value load end to end. Trellan32 runs in the test process with its real operator
// dialogs (the test's thread is its GUI thread), so the Warning dialog that the load's intrusive
// command brings up outside intrusive mode is answered here, inside its modal loop. Every
// requester is a process of its own: the manager's test client (procedure 28, sub-operation 0,
// through the client stubs) and diagprobe (ClientLoadNVMCurrentValues through Selvane32). Their
// windows receive the progress posted from this process; the values arrive as their own
// category-2 notifications. Stand Alone on the simulator, and Local over a pseudo-terminal pair
// to the machine peer, which reads the same location file.
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HexRecords.h"
#include "ManagerFixture.h"
#include "MessageDialogs.h"
#include "OperatorDialogs.h"
#include "OrvelXdr.hpp"
#include "PeerProcess.h"
#include "platform/profile.h"

namespace trellan {
namespace {

using test::Unhex;
using testing_platform::PeerProcess;
using Values = std::vector<std::uint32_t>;

constexpr int kWarningYes = 1045;
constexpr int kWarningNo = 1046;

QDialog* ModalWith(const char* id) {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return d && d->objectName() == id ? d : nullptr;
}

// The word "name=value" of a notice line, "" when it has none.
std::string Field(const std::string& line, const std::string& name) {
    const auto at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const auto begin = at + name.size() + 2;
    return line.substr(begin, line.find(' ', begin) - begin);
}

// A location file of one service: count consecutive "none" locations from index first, each
// with its index as its value, so that the values received show which locations they are.
void WriteLocations(const std::string& home, int first, int count) {
    std::ofstream file(home + "/nvmx.csv");
    file << "[NVM Services]\nTotal=2\n0=COPYSERVICE\n1=DefaultServiceName\n";
    file << "seg,COPYSERVICE,none\n";
    for (int i = first; i < first + count; ++i) file << "L" << i << "," << i << ",Nat," << i << ",0,0,9\n";
}

// The values of one short NVM notification, from its encoded record in hex; none when it is not
// one. Each value is checked to be a 32-bit one.
std::optional<Values> ShortNotifyValues(const std::string& hex) {
    std::vector<std::uint8_t> buffer = Unhex(hex);
    buffer.resize(XdrBufferSize, 0);
    orvelxdr::DiagNVMShortNotifyParameters n{};
    if (!orvelxdr::XdrDecodeChecked(orvelxdr::XdrDiagNVMShortNotifyParameters, &n, buffer.data()).ok)
        return std::nullopt;
    Values values;
    for (std::uint32_t i = 0; i < n.nvmValueSeq.count; ++i) {
        EXPECT_EQ(n.nvmValueSeq.items[i].valueType, 4u);
        values.push_back(n.nvmValueSeq.items[i].arm.u32Value);
    }
    orvelxdr::XdrFreeRecord(orvelxdr::XdrDiagNVMShortNotifyParameters, &n);
    return values;
}

Values Range(std::uint32_t first, std::uint32_t count) {
    Values v;
    for (std::uint32_t i = first; i < first + count; ++i) v.push_back(i);
    return v;
}

class NvmLoadInManager : public test::ManagerFixture {
protected:
    // The program ends before the members its timers reach go.
    void TearDown() override {
        Stop();
        closer_.reset();
    }

    // The suite's files; with a device, the connection is Local on COM1, that device.
    void Install(const std::string& device = {}) {
        for (const auto& entry : std::filesystem::directory_iterator(TKV_SUITE_DATA))
            std::filesystem::copy_file(entry.path(), Home() + "/" + entry.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        if (device.empty()) return;
        std::ifstream in(Home() + "/tkvsetup32.ini");
        std::string setup(std::istreambuf_iterator<char>(in), {});
        const auto at = setup.find("ConnectionType=2");
        ASSERT_NE(at, std::string::npos);
        setup.replace(at, 16, "ConnectionType=0");
        WriteSetup(setup + "\n[COMPORTS]\nCOM1=" + device + "\n");
    }

    // Starts with the real dialogs, the link up and the first configuration read over. The
    // Reading Configuration dialog (modal, at each read) is left by Close whenever it shows.
    void StartWithDialogs() {
        ProgramOptions options;
        options.operatorDialogs = true;
        ASSERT_TRUE(Start(std::move(options)));
        CReadingConfigDlg* reading = Program().ReadingDialog();
        ASSERT_NE(reading, nullptr);
        closer_ = std::make_unique<QTimer>();
        QObject::connect(closer_.get(), &QTimer::timeout, [this, reading] {
            if (!reading->IsOpen() || !reading->isVisible()) return;
            reading->findChild<QPushButton*>("1")->click();
            ++readingCloses_;
        });
        closer_->start(20);
        ASSERT_TRUE(WaitLinkEstablished());
        ASSERT_TRUE(PumpUntil([&] { return readingCloses_ > 0 && !reading->IsOpen(); }))
            << "the first configuration read did not end";
    }

    // The next Warning dialog is answered with button (Yes or No) as soon as it shows.
    void AnswerWarning(int button) {
        ActWhen([] { return ModalWith("124") != nullptr; },
                [this, button] {
                    ++warnings_;
                    ModalWith("124")->findChild<QPushButton*>(QString::number(button))->click();
                });
    }

    // The progress one client's window received for message, in order, until 100 (or until a
    // bounded wait ran out). Each post is checked to be posted with lParam 0.
    Values Progress(PeerProcess& client, int message) {
        Values values;
        const std::string posted = "posted " + std::to_string(message) + " ";
        const std::string sent = "sent " + std::to_string(message) + " ";
        PumpUntil([&] {
            std::string line;
            if (client.WaitNotice(sent, &line, 1)) ADD_FAILURE() << "sent, not posted: " << line;
            while (client.WaitNotice(posted, &line, 1)) {
                std::istringstream in(line.substr(posted.size()));
                std::uint32_t wParam = 0;
                long long lParam = -1;
                in >> wParam >> lParam;
                EXPECT_EQ(lParam, 0) << line;
                values.push_back(wParam);
                if (wParam == 100) return true;
            }
            return false;
        });
        return values;
    }

    // Pumps for a while so that anything still under way can arrive.
    static void Settle() {
        PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    }

    // The values of the short NVM notifications on message, each notification's values in a
    // group of their own, until total values have come (or a bounded wait ran out).
    std::vector<Values> ValueGroups(PeerProcess& client, int message, std::size_t total) {
        std::vector<Values> groups;
        std::size_t count = 0;
        PumpUntil([&] {
            std::string line;
            while (count < total && client.WaitNotice("relay ", &line, 1)) {
                if (Field(line, "message") != std::to_string(message)) continue;
                std::optional<Values> group = ShortNotifyValues(Field(line, "payload"));
                if (!group) {
                    ADD_FAILURE() << "not a short NVM notification: " << line;
                    continue;
                }
                count += group->size();
                groups.push_back(std::move(*group));
            }
            return count >= total;
        });
        return groups;
    }

    std::unique_ptr<PeerProcess> Client() {
        auto client = std::make_unique<PeerProcess>(std::vector<std::string>{}, TKV_TEST_CLIENT);
        EXPECT_TRUE(client->Started());
        return client;
    }
    static std::string Load(PeerProcess& client, int message) {
        return client.Command("forward 28 0 window " + std::to_string(message) + " relay");
    }

    // The load of the 40 locations from 10 (WriteLocations), the first, with Yes to the Warning:
    // the window sees 0, 40, 80 and 100, and the values come in groups of 16 at most, every
    // location once, in order.
    void LoadFortyWithYes(PeerProcess& client, int message) {
        ASSERT_EQ(client.Command("notify window 1300 2 0 relay"), "ok 0 1");
        AnswerWarning(kWarningYes);
        ASSERT_EQ(Load(client, message), "ok 0 1");
        EXPECT_EQ(Progress(client, message), (Values{0, 40, 80, 100}));
        EXPECT_EQ(warnings_, 1);
        EXPECT_EQ(ValueGroups(client, 1300, 40), (std::vector<Values>{Range(10, 16), Range(26, 16), Range(42, 8)}));
    }

    int warnings_ = 0;

private:
    std::unique_ptr<QTimer> closer_;
    int readingCloses_ = 0;
};

// Yes enters intrusive mode and the load goes on once the dialog has closed; a later load is not
// held: no second Warning.
TEST_F(NvmLoadInManager, AnNvmLoadPostsItsProgressAndTheValuesArriveAsNotifications) {
    ASSERT_NO_FATAL_FAILURE(Install());
    WriteLocations(Home(), 10, 40);
    ASSERT_NO_FATAL_FAILURE(StartWithDialogs());
    auto client = Client();
    ASSERT_NO_FATAL_FAILURE(LoadFortyWithYes(*client, 1500));
    EXPECT_EQ(Frame().CurrentSystemMode(), 4);

    ASSERT_EQ(Load(*client, 1501), "ok 0 1");
    EXPECT_EQ(Progress(*client, 1501), (Values{0, 40, 80, 100}));
    EXPECT_EQ(warnings_, 1) << "in intrusive mode the load is not held";
}

// No leaves the mode as it was and closes the dialog at once; the routine still runs, and so
// does the load. The next load asks again.
TEST_F(NvmLoadInManager, NoClosesTheWarningAndTheLoadStillRuns) {
    ASSERT_NO_FATAL_FAILURE(Install());
    WriteLocations(Home(), 1, 20);
    ASSERT_NO_FATAL_FAILURE(StartWithDialogs());
    auto client = Client();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        AnswerWarning(kWarningNo);
        ASSERT_EQ(Load(*client, 1510 + round), "ok 0 1");
        EXPECT_EQ(Progress(*client, 1510 + round), (Values{0, 80, 100}));
        EXPECT_EQ(warnings_, round);
        EXPECT_EQ(ModalWith("124"), nullptr);
        EXPECT_NE(Frame().CurrentSystemMode(), 4);
    }
}

// Two programs, one load after the other: each window sees only its own progress.
TEST_F(NvmLoadInManager, TwoProgramsLoadingOneAfterTheOtherEachSeeOnlyTheirOwnProgress) {
    ASSERT_NO_FATAL_FAILURE(Install());
    WriteLocations(Home(), 1, 20);
    ASSERT_NO_FATAL_FAILURE(StartWithDialogs());
    auto a = Client();
    auto b = Client();
    AnswerWarning(kWarningYes);
    ASSERT_EQ(Load(*a, 1501), "ok 0 1");
    EXPECT_EQ(Progress(*a, 1501), (Values{0, 80, 100}));
    ASSERT_EQ(Load(*b, 1502), "ok 0 1");
    EXPECT_EQ(Progress(*b, 1502), (Values{0, 80, 100}));
    Settle();
    std::string line;
    EXPECT_FALSE(a->WaitNotice("posted ", &line, 50)) << line;
    EXPECT_FALSE(b->WaitNotice("posted ", &line, 50)) << line;
    EXPECT_EQ(warnings_, 1);
}

// A program asks for a load while another's runs: the load restarts for the second (from the
// first location, to 100); the first sees nothing after the restart, neither sees the other's.
TEST_F(NvmLoadInManager, ALoadAskedWhileAnothersRunsRestartsItForTheSecond) {
    ASSERT_NO_FATAL_FAILURE(Install());
    WriteLocations(Home(), 1, 320);  // 20 groups: one answer at a time, so the first cannot end
    ASSERT_NO_FATAL_FAILURE(StartWithDialogs());
    auto a = Client();
    auto b = Client();
    AnswerWarning(kWarningYes);
    ASSERT_EQ(Load(*a, 1521), "ok 0 1");
    // Until the first's load has begun; the test's thread is the frame's, so nothing moves on
    // while the second asks.
    std::string line;
    ASSERT_TRUE(PumpUntil([&] { return a->WaitNotice("posted 1521 0 0", &line, 1); }));
    ASSERT_EQ(Load(*b, 1522), "ok 0 1");
    Values second = Progress(*b, 1522);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front(), 0u);
    EXPECT_EQ(second.back(), 100u);
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
    EXPECT_EQ(second.size(), 21u) << "every group's progress, from the first location";
    Settle();
    // What the first saw before the restart: its own progress, never its end.
    Values first;
    while (a->WaitNotice("posted 1521 ", &line, 50)) first.push_back(std::stoul(line.substr(12)));
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    for (std::uint32_t v : first) EXPECT_LT(v, 100u);
    EXPECT_FALSE(a->WaitNotice("posted ", &line, 50)) << line;
    EXPECT_FALSE(b->WaitNotice("posted ", &line, 50)) << line;
    EXPECT_EQ(warnings_, 1);
}

// Local: the same load over a pseudo-terminal pair to the machine peer, which reads the same
// location file and answers each request with its values.
TEST_F(NvmLoadInManager, AnNvmLoadOverASerialLineBringsTheSameProgress) {
    PeerProcess machine({}, TKV_MACHINEPEER, {"--pc-address", "3"});
    ASSERT_TRUE(machine.Started());
    const std::string device = machine.Reply();
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << device;
    ASSERT_NO_FATAL_FAILURE(Install(device));
    WriteLocations(Home(), 10, 40);
    ASSERT_NO_FATAL_FAILURE(StartWithDialogs());
    auto client = Client();
    ASSERT_NO_FATAL_FAILURE(LoadFortyWithYes(*client, 1504));
}

// The load through the client library: diagprobe (its InitSystem finds this manager running)
// calls ClientLoadNVMCurrentValues; the progress reaches its window posted. The load method and
// the setup's LoadMethod choose the file-transfer notice (65535) instead.
TEST_F(NvmLoadInManager, TheClientLibrarysLoadPostsItsProgressToTheProgramsWindow) {
    ASSERT_NO_FATAL_FAILURE(Install());
    WriteLocations(Home(), 1, 20);
    ASSERT_NO_FATAL_FAILURE(StartWithDialogs());
    PeerProcess probe(
        {"TKV_INSTALL_DIR=" + std::filesystem::path(TKV_TRELLAN32).parent_path().string(), "HOME=" + Home()},
        TKV_DIAGPROBE);
    ASSERT_TRUE(probe.Started());
    // The probe's calls are answered on the server thread; its waits need this thread to pump.
    const auto ask = [&](const std::string& command) {
        if (!probe.Send(command)) return std::string("eof");
        std::string reply = "timeout";
        PumpUntil([&] { return (reply = probe.Reply(1)) != "timeout"; });
        return reply;
    };
    EXPECT_EQ(ask("call InitSystem 0 0 0 x:"), "ret 1");
    // The program's own category-2 notifications: the values of its loads.
    constexpr int kValues = 7001;
    ASSERT_EQ(ask("expect " + std::to_string(kValues) + " DiagNVMShortNotifyParameters"), "ok");
    ASSERT_EQ(ask("call SELVANERegisterForNotify W " + std::to_string(kValues) + " 2"), "ret 1");
    // Every arrival of message in order, until 100 or 65535.
    const auto progress = [&](int message) {
        Values values;
        while (values.empty() || (values.back() != 100 && values.back() != 65535)) {
            const std::string line = ask("wait " + std::to_string(message) + " 60000");
            std::istringstream in(line);
            std::string verb;
            UINT got = 0;
            std::uint32_t wParam = 0;
            long long lParam = -1;
            int posted = -1;
            if (!(in >> verb >> got >> wParam >> lParam >> posted) || verb != "got") {
                ADD_FAILURE() << line;
                break;
            }
            EXPECT_EQ(lParam, 0) << line;
            EXPECT_EQ(posted, 1) << line;
            values.push_back(wParam);
        }
        return values;
    };
    struct Case {
        const char* setting;
        int method;
        Values seen;
    } cases[] = {
        {"", 0, {0, 80, 100}},
        {"Ftp", 0, {65535}},
        {"ftp", 0, {0, 80, 100}},
        {"", 2, {65535}},
    };
    AnswerWarning(kWarningYes);
    int message = 6001;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.setting + "\" " + std::to_string(c.method));
        ASSERT_NE(WritePrivateProfileString("OSTRAND", "LoadMethod", c.setting, (Home() + "/tkvsetup32.ini").c_str()),
                  0);
        EXPECT_EQ(ask("call ClientLoadNVMCurrentValues " + std::to_string(c.method) + " W " + std::to_string(message))
                      .rfind("ret ", 0),
                  0u);
        EXPECT_EQ(progress(message), c.seen);
        ++message;
    }
    EXPECT_EQ(warnings_, 1);
    // The two location loads' values, group by group: every location of the file, each time.
    std::vector<Values> groups;
    for (std::size_t count = 0; count < 40;) {
        const std::string line = ask("wait " + std::to_string(kValues) + " 30000");
        std::istringstream in(line);
        std::string verb, hex;
        UINT got = 0;
        std::uint32_t wParam = 0;
        long long lParam = 0;
        int posted = 0;
        if (!(in >> verb >> got >> wParam >> lParam >> posted >> hex) || verb != "got") {
            ADD_FAILURE() << "values missing after " << count << ": " << line;
            break;
        }
        std::optional<Values> group = ShortNotifyValues(hex);
        ASSERT_TRUE(group) << "not a short NVM notification: " << line;
        count += group->size();
        groups.push_back(std::move(*group));
    }
    EXPECT_EQ(groups, (std::vector<Values>{Range(1, 16), Range(17, 4), Range(1, 16), Range(17, 4)}));
    EXPECT_EQ(ask("call SelvaneTerminateSession"), "ret 1");
}

}  // namespace
}  // namespace trellan
