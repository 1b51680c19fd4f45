// The engineering dialogs in the running stack (Stand Alone), driven through their controls:
// what Runtime Reports sends reaches the Diag task as the machine would read it, and Ftp
// Selection moves files through the stack's own TFTP client and server while the status
// monitor shows the transfer.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Brannoc32.h"
#include "PictureCheck.h"
#include "QtCoreFixture.h"
#include "platform/Messages.h"
#include "platform/Mutex.h"
#include "protocols/ui/FtpStatusDlg.h"
#include "services/ServiceMessages.h"
#include "services/StackGate.h"

namespace tkv::core::test {
namespace {

constexpr UINT kMarker = WM_USER + 500;

template <class T>
T* Child(QWidget& w, int id) {
    return w.findChild<T*>(QString::number(id));
}

void Click(QWidget& dialog, int id) {
    auto* button = Child<QAbstractButton>(dialog, id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

std::vector<QDialog*> Dialogs(const QString& name) {
    std::vector<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) out.push_back(d);
    return out;
}

// Runs `action` on the GUI thread once a dialog of that object name is shown.
void WhenOpen(const char* name, std::function<void(QDialog&)> action) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, name = QString(name), action] {
        const auto found = Dialogs(name);
        if (found.empty()) return;
        poll->stop();
        poll->deleteLater();
        action(*found.front());
    });
    poll->start(5);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the "FTP Status monitor" showed: read before each call queued to the GUI thread is run,
// so the last reading is what it showed just before it closed.
class MonitorWatch : public QObject {
public:
    MonitorWatch() { qApp->installEventFilter(this); }
    ~MonitorWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) Read();
        return QObject::eventFilter(target, event);
    }
    void Read() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<proto::CFtpStatusDlg*>(w);
            if (!dialog || w->windowTitle() != "FTP Status monitor") continue;
            seen = true;
            lines = dialog->model().lines();
            counters = dialog->model().CounterTexts();
        }
    }
    static bool Open() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == "FTP Status monitor") return true;
        return false;
    }
    bool seen = false;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> counters;
};

class EngineeringDialogs : public QtCoreFixture {
protected:
    // Runs the Runtime Reports dialog as the manager opens it, with `action` inside it.
    void WithRuntimeReports(std::function<void(QDialog&)> action) {
        bool finished = false;
        WhenOpen("128", [&](QDialog& dialog) {
            action(dialog);
            Click(dialog, 2);
            finished = true;
        });
        ASSERT_EQ(AccessRuntime(), 1);
        ASSERT_TRUE(WaitFor([&] { return finished; }));
        EXPECT_EQ(FindWindow(nullptr, "Runtime Reports"), 0u);
    }
    // The same with the Ftp Selection dialog opened from it.
    void WithFtpSelection(std::function<void(QDialog& reports, QDialog& ftp)> action) {
        WithRuntimeReports([&](QDialog& reports) {
            WhenOpen("131", [&](QDialog& ftp) {
                action(reports, ftp);
                Click(ftp, 2);
            });
            Click(reports, 5);
        });
    }
    bool WaitForDiagCalls(std::size_t n) {
        return WaitFor([&] { return diag->Calls().size() >= n; });
    }
    // Everything posted to this thread before the call has been handled.
    bool Flush() {
        const std::size_t before = client.Of(kMarker).size();
        PostMessage(client.handle(), kMarker, 0, 0);
        return WaitFor([&] { return client.Of(kMarker).size() > before; });
    }
    static proto::FtpClient* ClientTransfer() {
        platform::MutexLock lock(svc::StackLock());
        return BrannocApp::Instance().Stack()->clientTransfer();
    }
    std::vector<std::pair<WPARAM, LPARAM>> CommStatus() {
        std::vector<std::pair<WPARAM, LPARAM>> out;
        for (const Received& r : client.Of(svc::WM_TKV_COMM_STATUS)) out.emplace_back(r.wParam, r.lParam);
        return out;
    }
};

// Nothing is chosen when the dialog opens, however the list takes the focus; sending then sends
// nothing, as for an empty sequence.
TEST_F(EngineeringDialogs, RuntimeReportsOpensWithNothingChosen) {
    WithRuntimeReports([&](QDialog& dialog) {
        auto* list = Child<QListWidget>(dialog, 1000);
        auto* field = Child<QLineEdit>(dialog, 1012);
        ASSERT_TRUE(list && field);
        EXPECT_TRUE(tkvtest::Picture(dialog, "128-runtime-reports"));
        for (Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::TabFocusReason, Qt::OtherFocusReason}) {
            field->setFocus(reason);
            list->setFocus(reason);
            tkvtest::Settle(dialog);
            EXPECT_EQ(list->currentRow(), -1) << reason;
            EXPECT_TRUE(list->selectedItems().isEmpty()) << reason;
            EXPECT_EQ(field->text(), "") << reason;
        }
        // Each heading stands over its column: "Default Sequences" where the sequences start, at
        // the list's tab stop (72 dialog units of its font).
        auto* heading = dialog.findChild<QLabel*>("1009");
        ASSERT_NE(heading, nullptr);
        const int column = list->mapTo(&dialog, QPoint(0, 0)).x() + list->frameWidth() + 2 +
                           list->fontMetrics().averageCharWidth() * 72 / 4;
        EXPECT_NEAR(heading->mapTo(&dialog, QPoint(0, 0)).x() + std::max(0, heading->indent()) + heading->margin(),
                    column, 4)
            << "\"Default Sequences\" stands away from its column";
        Click(dialog, 4);
        ASSERT_TRUE(Flush());
    });
    EXPECT_TRUE(diag->Calls().empty());
}

TEST_F(EngineeringDialogs, RuntimeReportsSendsTheSequencesAsTheMachineReadsThem) {
    WithRuntimeReports([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Runtime Reports");
        EXPECT_TRUE(dialog.isModal());
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        auto* list = Child<QListWidget>(dialog, 1000);
        auto* field = Child<QLineEdit>(dialog, 1012);
        ASSERT_TRUE(list && field);
        ASSERT_EQ(list->count(), 20);
        EXPECT_EQ(list->item(0)->text(), "Ess             \t5^n1^nq^nq^nq^n");

        list->setCurrentRow(0);
        EXPECT_EQ(field->text(), "5^n1^nq^nq^nq^n");
        Click(dialog, 4);
        ASSERT_TRUE(WaitForDiagCalls(1));
        field->setText("2^n3^n^x100^n");
        Click(dialog, 4);
        ASSERT_TRUE(WaitForDiagCalls(2));
        field->setText("");
        Click(dialog, 4);  // nothing: the next call is the one after it
        field->setText("q^n");
        Click(dialog, 4);
        ASSERT_TRUE(WaitForDiagCalls(3));

        // A second request while the dialog is open opens no second one.
        EXPECT_EQ(AccessRuntime(), 1);
        ASSERT_TRUE(Flush());
        EXPECT_EQ(Dialogs("128").size(), 1u);
    });
    const auto calls = diag->Calls();
    ASSERT_EQ(calls.size(), 3u);
    const char* sent[] = {"5\n1\nq\nq\nq\n", "2\n3\nx100\n", "q\n"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].routine, 68u);
        EXPECT_EQ(calls[i].text, sent[i]);
    }
    EXPECT_TRUE(client.Of(svc::WM_TKV_CALL_FAILED).empty()) << "a sent request shows no answer";
}

TEST_F(EngineeringDialogs, FtpSelectionOpensOnceAndAPutWhileATransferRunsChangesNothing) {
    WithFtpSelection([&](QDialog& reports, QDialog& ftp) {
        EXPECT_EQ(ftp.windowTitle(), "Ftp Selection");
        EXPECT_TRUE(ftp.isModal());
        EXPECT_TRUE(tkvtest::Picture(ftp, "131-ftp-selection"));
        Click(reports, 5);  // a second "&Ftp" while it is open
        EXPECT_EQ(Dialogs("131").size(), 1u);

        auto* source = Child<QComboBox>(ftp, 1052);
        auto* destination = Child<QLineEdit>(ftp, 1054);
        auto* type = Child<QComboBox>(ftp, 1000);
        auto* platform = Child<QComboBox>(ftp, 1051);
        ASSERT_TRUE(source && destination && type && platform);
        EXPECT_EQ(source->count(), 15);
        EXPECT_EQ(source->itemText(14), "rdtlog");
        EXPECT_EQ(type->currentText(), "netascii");
        EXPECT_EQ(platform->currentText(), "Ess ");

        // No names: a box, no transfer.
        Click(ftp, 1008);
        EXPECT_EQ(ClientTransfer(), nullptr);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, "Must Enter a Source Filename");

        // A get from the machine, which nobody answers here: it runs until stopped.
        source->setEditText("esslog");
        destination->setText("esslog.txt");
        Click(ftp, 1008);
        proto::FtpClient* running = ClientTransfer();
        ASSERT_NE(running, nullptr);
        std::ofstream(transferDirectory + "/put.txt") << "put";
        source->setEditText("put.txt");
        destination->setText("put.txt");
        Click(ftp, 1009);
        EXPECT_EQ(ClientTransfer(), running);

        Click(ftp, 1010);
        EXPECT_EQ(ClientTransfer(), nullptr);
        ASSERT_TRUE(WaitFor([&] { return !CommStatus().empty(); }));
        EXPECT_EQ(CommStatus(), (std::vector<std::pair<WPARAM, LPARAM>>{{1, 1}})) << "not completed";
        ASSERT_TRUE(WaitFor([] { return !MonitorWatch::Open(); }));
    });
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(EngineeringDialogs, ALocalHostGetCopiesAFileWhileTheMonitorShowsIt) {
    std::string data;
    for (int i = 0; i < 3 * 512 + 100; ++i) data += static_cast<char>((i * 37 + 11) & 0xFF);
    std::ofstream(transferDirectory + "/source.bin", std::ios::binary) << data;
    MonitorWatch watch;
    WithFtpSelection([&](QDialog&, QDialog& ftp) {
        Child<QComboBox>(ftp, 1052)->setEditText("source.bin");
        Child<QLineEdit>(ftp, 1054)->setText("copy.bin");
        Child<QComboBox>(ftp, 1000)->setCurrentIndex(1);  // octet
        Child<QComboBox>(ftp, 1051)->setCurrentIndex(3);  // Local Host
        Click(ftp, 1008);
        ASSERT_NE(ClientTransfer(), nullptr);
        // Both ends run here: the client transfer and the server's, each reporting its end.
        ASSERT_TRUE(WaitFor([&] { return ClientTransfer() == nullptr && CommStatus().size() >= 2; }));
        ASSERT_TRUE(WaitFor([] { return !MonitorWatch::Open(); }));
    });
    EXPECT_EQ(ReadFile(transferDirectory + "/copy.bin"), data);
    for (const auto& status : CommStatus()) EXPECT_EQ(status, (std::pair<WPARAM, LPARAM>{1, 0}));
    ASSERT_TRUE(watch.seen) << "the status monitor never opened";
    const auto has = [&](const std::string& line) {
        return std::find(watch.lines.begin(), watch.lines.end(), line) != watch.lines.end();
    };
    EXPECT_TRUE(has(">> Sending TFTP Get Request"));
    EXPECT_TRUE(has(">> Client Transfer Complete"));
    ASSERT_EQ(watch.counters.size(), 5u);
    EXPECT_EQ(watch.counters[0], (std::pair<std::string, std::string>{"Block#:", "4"}));
    EXPECT_NE(watch.counters[2].second, "0") << "Total(Bytes):";
    EXPECT_TRUE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace tkv::core::test
