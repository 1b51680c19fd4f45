// The trace dialog on the offscreen Qt platform: its controls, lines written by tracers on other
// threads arriving through the platform queue, the mode chosen with its radio buttons, Clear,
// Exit and Open, and many writers at once.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <platform/Window.h>
#include <platform/qt/QtBridge.h>

#include "trace/PlatformTraceLink.h"
#include "ui/TracingDlg.h"

namespace tkv {
namespace {

class TracingDlgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QApplication::instance()) return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "stack_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);  // lives as long as the process
        ASSERT_TRUE(platform::qt::InstallQtBridge());
    }

    void SetUp() override { dialog = std::make_unique<CTracingDlg>(); }

    template <typename T>
    T* Find(const char* objectName) {
        T* widget = dialog->findChild<T*>(objectName);
        EXPECT_NE(widget, nullptr) << objectName;
        return widget;
    }
    QListWidget* List() { return Find<QListWidget>("traceList"); }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        QListWidget* list = List();
        for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
        return texts;
    }
    // Runs the Qt event loop until `done` holds; false after 60 s.
    static bool PumpUntil(const std::function<bool()>& done) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > 60000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // Writes `sentinel` from this thread and pumps until it is the list's last line; every line
    // posted before it has then been handled.
    bool Settle(Tracer& tracer, const std::string& sentinel) {
        tracer.TraceMessage(sentinel, kTraceNormal);
        return PumpUntil([&] {
            QListWidget* list = List();
            return list->count() > 0 && list->item(list->count() - 1)->text().toStdString() == sentinel;
        });
    }

    std::unique_ptr<CTracingDlg> dialog;
    PlatformTraceLink link;
    Tracer tracer{link};
};

TEST_F(TracingDlgTest, OpensWithItsCaptionControlsAndTheCurrentMode) {
    dialog->Open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Brannoc Tracing");
    EXPECT_EQ(FindWindow(nullptr, "Brannoc Tracing"), dialog->traceWindow());
    EXPECT_EQ(Find<QPushButton>("exitButton")->text(), "Exit");
    EXPECT_EQ(Find<QPushButton>("clearButton")->text(), "Clear");
    EXPECT_EQ(Find<QGroupBox>("modeGroup")->title(), "Mode");
    const std::pair<const char*, const char*> radios[] = {{"normalRadio", "Normal"},
                                                          {"verboseRadio", "Verbose"},
                                                          {"noTracingRadio", "No Tracing"},
                                                          {"rpcRadio", "Rpc"},
                                                          {"tftpRadio", "Tftp"}};
    for (const auto& [objectName, text] : radios) {
        QRadioButton* radio = Find<QRadioButton>(objectName);
        EXPECT_EQ(radio->text(), text);
        EXPECT_EQ(radio->isChecked(), std::string(objectName) == "noTracingRadio") << objectName;
    }
}

TEST_F(TracingDlgTest, OpeningInRpcOrTftpModeSelectsNoButton) {
    for (int mode : {kTraceRpc, kTraceTftp}) {
        dialog.reset();
        dialog = std::make_unique<CTracingDlg>(nullptr, mode);
        dialog->Open();
        for (QRadioButton* radio : dialog->findChildren<QRadioButton*>())
            EXPECT_FALSE(radio->isChecked()) << "mode " << mode << ": " << radio->objectName().toStdString();
        EXPECT_EQ(link.TraceMode(dialog->traceWindow()), mode);
    }
}

TEST_F(TracingDlgTest, ModeChosenWithARadioGovernsLinesFromAnotherThread) {
    dialog->Open();
    Find<QRadioButton>("rpcRadio")->click();
    EXPECT_EQ(link.TraceMode(dialog->traceWindow()), kTraceRpc);
    PlatformTraceLink driverLink;
    Tracer driver(driverLink);
    std::thread writer([&] {
        tracer.TraceMessage("rpc call", kTraceRpc);
        tracer.TraceMessage("tftp block", kTraceTftp);
        driver.TraceMessage("driver detail", kTraceVerbose);
        tracer.TraceMessage("rpc reply", kTraceRpc);
    });
    writer.join();
    // Lines already written show even when the mode changes before they are handled.
    Find<QRadioButton>("normalRadio")->click();
    tracer.TraceMessage("rpc, now filtered", kTraceRpc);
    ASSERT_TRUE(Settle(tracer, "settled"));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"rpc call", "rpc reply", "settled"}));
}

TEST_F(TracingDlgTest, ClearEmptiesTheListAndExitHidesUntilOpenedAgain) {
    dialog->Open();
    Find<QRadioButton>("normalRadio")->click();
    ASSERT_TRUE(Settle(tracer, "one"));
    Find<QPushButton>("clearButton")->click();
    EXPECT_EQ(List()->count(), 0);
    ASSERT_TRUE(Settle(tracer, "two"));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"two"}));

    Find<QPushButton>("exitButton")->click();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(Settle(tracer, "while hidden"));  // still found, still receiving
    dialog->Open();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Find<QRadioButton>("normalRadio")->isChecked());
    EXPECT_EQ(Texts(), (std::vector<std::string>{"two", "while hidden"}));
}

TEST_F(TracingDlgTest, EightThreadsOfAThousandLinesArriveIntact) {
    dialog->Open();
    Find<QRadioButton>("verboseRadio")->click();
    constexpr int kThreads = 8, kLines = 1000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i)
                tracer.TraceFormat(i % 2 ? kTraceRpc : kTraceVerbose, "writer %d line %04d", t, i);
        });
    for (auto& writer : writers) writer.join();
    ASSERT_TRUE(Settle(tracer, "last"));
    // 8001 lines passed through a list that empties itself at every 1002nd line.
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), static_cast<size_t>((kThreads * kLines + 1) % 1002));
    std::map<int, int> lastOf;
    for (size_t k = 0; k + 1 < texts.size(); ++k) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(texts[k].c_str(), "writer %d line %d", &t, &i), 2) << texts[k];
        char expected[64];
        std::snprintf(expected, sizeof expected, "writer %d line %04d", t, i);
        ASSERT_EQ(texts[k], expected);
        auto [it, fresh] = lastOf.try_emplace(t, i);
        if (!fresh) {
            ASSERT_GT(i, it->second) << "writer " << t << " out of order";
            it->second = i;
        }
    }
    EXPECT_EQ(texts.back(), "last");
}

TEST_F(TracingDlgTest, ClosingWithLinesStillQueuedFreesThem) {
    Find<QRadioButton>("verboseRadio")->click();
    for (int i = 0; i < 50; ++i) tracer.TraceMessage("pending", kTraceNormal);
    const HWND window = dialog->traceWindow();
    dialog.reset();  // nothing pumped: the leak checker sees any line not freed
    EXPECT_EQ(FindWindow(nullptr, "Brannoc Tracing"), 0u);
    EXPECT_FALSE(IsWindow(window));
    tracer.TraceMessage("after", kTraceNormal);
}

TEST_F(TracingDlgTest, LinesPostedWhileTheWindowClosesAreFreedByOneSideOrTheOther) {
    // A writer that found the window before it closed keeps posting until the window refuses.
    // Every line is then owned by someone who frees it: the closing window or the writer. The
    // leak checker sees any that fell between.
    for (int round = 0; round < 20; ++round) {
        const std::uint32_t window = dialog->traceWindow();
        std::atomic<int> posted{0};
        std::thread writer([&] {
            for (;;) {
                auto line = std::make_unique<TraceLine>();
                line->text = "racing";
                if (!link.PostLine(window, line.get())) return;
                line.release();
                ++posted;
            }
        });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (posted.load() < 100 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        const bool writing = posted.load() >= 100;
        dialog.reset();
        writer.join();
        ASSERT_TRUE(writing) << "round " << round;
        EXPECT_FALSE(IsWindow(window));
        dialog = std::make_unique<CTracingDlg>();
    }
}

}  // namespace
}  // namespace tkv
