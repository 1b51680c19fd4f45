#include "LorrimApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "LorrimTexts.h"
#include "ReportWindow.h"
#include "platform/Mailbox.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/NamedEvent.h"
#include "platform/qt/CloseSignals.h"
#include "platform/qt/QtBridge.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/WindowLayering.h"

namespace lorrim {

namespace {

bool AsksForServer(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        std::string lower;
        for (char c : a) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "/embedding" || lower == "-embedding" || lower == "/automation" || lower == "-automation")
            return true;
    }
    return false;
}

// The tool's start runs the manager's command; a manager already running answers that second
// start by bringing its own window forward, which comes after this window is up and would leave
// the manager active in place of the tool just started. Until the engineer first uses the tool
// (a key or a click) and for at most kStartMs, the tool takes the activation back once when it
// loses it to another program.
class StartActivation : public QObject {
public:
    static constexpr qint64 kStartMs = 10000;
    explicit StartActivation(QWidget& window) : QObject(&window), window_(window) {
        since_.start();
        qApp->installEventFilter(this);
        // Active from its first show: the window manager may not give a new window the focus.
        QTimer::singleShot(0, this, [this] { Activate(); });
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::MouseButtonPress: Stop(); break;
            case QEvent::WindowDeactivate:
                if (watched == &window_ && !stopped_ && since_.elapsed() < kStartMs)
                    QTimer::singleShot(0, this, [this] {
                        // Another program took it (no window of the tool is active): taken back once.
                        if (stopped_ || QApplication::activeWindow() || since_.elapsed() >= kStartMs) return;
                        Activate();
                        Stop();
                    });
                break;
            default: break;
        }
        return false;
    }

private:
    void Activate() {
        window_.raise();
        window_.activateWindow();
    }
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        qApp->removeEventFilter(this);
        deleteLater();
    }
    QWidget& window_;
    QElapsedTimer since_;
    bool stopped_ = false;
};

}  // namespace

CLorrim32App::CLorrim32App(LorrimClient& client) : client_(client), doc_(engine_) {
    engine_.SetWindowMaker(&ReportWindow::Open);
}

CLorrim32App::~CLorrim32App() {
    if (started_) ExitInstance();
}

void CLorrim32App::BringForward() {
    if (!main_) return;
    if (main_->isMinimized()) main_->showNormal();
    main_->show();
    main_->raise();
    main_->activateWindow();
    if (QWidget* popup = QApplication::activeModalWidget(); popup && popup != main_.get()) {
        popup->raise();
        popup->activateWindow();
    }
}

std::optional<int> CLorrim32App::InitInstance(const std::vector<std::string>& args) {
    instance_ = std::make_unique<platform::SingleInstance>(text::kFrameClass, [this] { BringForward(); });
    std::string reason;
    switch (instance_->Claim(&reason)) {
        case platform::SingleInstance::Result::Held: break;
        case platform::SingleInstance::Result::HeldElsewhere: return 0;
        case platform::SingleInstance::Result::Failed: std::fprintf(stderr, "LORRIM: %s\n", reason.c_str()); return 1;
    }
    // Started as an automation server: no window, no event thread, nothing to do on Linux.
    if (AsksForServer(args)) return 0;
    if (client_.InitSystem(0, 0, 2, "") == -1) return 1;
    static std::once_flag registered;
    std::call_once(registered, [this] { client_.RegisterToTrellan(); });

    main_ = std::make_unique<MainWindow>(client_, doc_, engine_);
    frame_ = main_->Frame().handle();
    instance_->SetWindow(main_->Frame().handle());
    main_->onClose = [this] {
        main_->View().Logic().OnDestroyView(closedByManager_);
        doc_.OnCloseDocument();
    };
    started_ = true;
    eventThread_ = std::thread([this] { EventThread(); });
    doc_.OnNewDocument();
    main_->View().Logic().OnInitialUpdate();
    main_->show();
    new StartActivation(*main_);
    return std::nullopt;
}

void CLorrim32App::EventThread() {
    platform::NamedEvent event(text::kCloseEvent, platform::Event::ResetMode::Auto, false);
    if (!event.IsOpen()) return;
    while (!exiting_) {
        const DWORD r = event.Wait(250);
        if (exiting_) return;
        if (r == WAIT_OBJECT_0) {
            std::fprintf(stderr, "LORRIM: the interface manager exited; closing\n");
            closedByManager_ = true;
            PostMessage(frame_, WM_CLOSE, 0, 0);
            return;
        }
        if (r != WAIT_TIMEOUT) return;
    }
}

int CLorrim32App::ExitInstance() {
    if (!started_) return 0;
    started_ = false;
    std::fprintf(stderr, "LORRIM: exiting%s\n", closedByManager_ ? " (closed by the interface manager)" : "");
    if (!closedByManager_) client_.SelvaneTerminateSession();
    exiting_ = true;
    // The thread sees the flag within one 250 ms period.
    if (eventThread_.joinable()) eventThread_.join();
    main_.reset();
    return 0;
}

namespace {

// Quits the event loop when the main window closes; report windows close with the document.
class QuitOnClose : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close) QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
        return false;
    }
};

}  // namespace

int RunLorrim(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("LORRIM");
    platform::qt::InstallQtBridge();
    platform::qt::InstallQtMessageBoxHandler();
    platform::qt::InstallWindowLayering();
    platform::TraceMessageBoxes("LORRIM");
    QApplication::setQuitOnLastWindowClosed(false);
    // What other processes post to the tool: nothing. The manager's answers come through the
    // client library's relay thread (which keeps that library's list), and the manager's exit
    // reaches the tool as a named event; so no window or other thread takes a post of another
    // process (a WM_CLOSE or WM_QUIT from outside closes nothing).
    platform::SetProcessForeignPostFilter(&platform::RefuseAllForeignPosts);
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::unique_ptr<LorrimClient> client = MakeSelvaneClient();
    CLorrim32App lorrim(*client);
    // SIGTERM, SIGINT and SIGHUP close the tool as its Exit does, also inside a modal box or
    // dialog: those end first. Watched from before the start, whose client-library boxes are
    // modal too: a signal then closes the tool as soon as its window is up.
    bool closeAsked = false;
    platform::qt::CloseSignals closeSignals([&lorrim, &closeAsked](int) {
        std::fprintf(stderr, "LORRIM: close signal\n");
        closeAsked = true;
        platform::qt::EndModalLoops();
        if (lorrim.Main()) PostMessage(lorrim.Main()->Frame().handle(), WM_CLOSE, 0, 0);
    });
    if (const std::optional<int> code = lorrim.InitInstance(args)) return *code;
    QuitOnClose closer;
    lorrim.Main()->installEventFilter(&closer);
    if (closeAsked)
        QMetaObject::invokeMethod(
            lorrim.Main(), [&lorrim] { lorrim.Main()->close(); }, Qt::QueuedConnection);
    const int code = app.exec();
    lorrim.Main()->removeEventFilter(&closer);
    return lorrim.ExitInstance() == 0 ? code : 1;
}

}  // namespace lorrim
