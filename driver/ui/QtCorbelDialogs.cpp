#include "QtCorbelDialogs.h"

#include <QApplication>
#include <QScreen>
#include <QThread>

#include <algorithm>

#include <platform/Messages.h>
#include <platform/Window.h>

#include "ConnectionSelectDlg.h"
#include "CorbelFrameWnd.h"
#include "ModemDlgs.h"
#include "trace/Trace.h"
#include "ui/DataCommDlg.h"
#include "ui/TracingDlg.h"

namespace corbel {

// Found by the application object when it is created (see App()).
CorbelDialogs* UiDialogs() {
    static ui::QtCorbelDialogs* dialogs = new ui::QtCorbelDialogs;  // lives as long as the process
    return dialogs;
}

namespace ui {

namespace {

// The trace window and the line monitor are of one size and both open centred: the one just
// shown goes beside the other where the screen has room (right, left, below, above), else the two
// stand side by side, so that neither hides the other.
void KeepApart(QWidget& opened, QWidget& other) {
    if (!other.isVisible() || !opened.frameGeometry().intersects(other.frameGeometry())) return;
    const QScreen* screen = other.screen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    const QRect o = other.frameGeometry();
    const QSize size = opened.frameGeometry().size();
    const QPoint places[] = {{o.right() + 1, o.top()},
                             {o.left() - size.width(), o.top()},
                             {o.left(), o.bottom() + 1},
                             {o.left(), o.top() - size.height()}};
    for (const QPoint& at : places) {
        if (area.isEmpty() || area.contains(QRect(at, size))) {
            opened.move(at);
            return;
        }
    }
    // No room beside it: the two side by side, the one just shown at the screen's right edge.
    opened.move(std::max(area.left(), area.right() + 1 - size.width()), o.top());
    const int left = opened.frameGeometry().left() - o.width();
    if (opened.frameGeometry().intersects(other.frameGeometry())) other.move(std::max(area.left(), left), o.top());
}

}  // namespace

void DriverModemLine::SetLinkHeld(bool held) {
    if (SerialDriver* d = app_.driver()) d->SetLinkHeld(held);
}

bool DriverModemLine::OpenLine() {
    SerialDriver* d = app_.driver();
    return d && d->OpenLine(19200);
}

std::size_t DriverModemLine::Read(std::uint8_t* buffer, std::size_t max) {
    SerialPort* p = app_.port();
    return p && p->IsOpen() ? p->Read(buffer, max) : 0;
}

bool DriverModemLine::Write(const std::uint8_t* bytes, std::size_t n) {
    SerialPort* p = app_.port();
    return p && p->IsOpen() && p->Write(bytes, n);
}

void DriverModemLine::ArmCarrierWatch() {
    if (SerialPort* p = app_.port()) p->ArmCarrierWatch();
}

void DriverModemLine::SetPingMiss(int count) {
    if (SerialDriver* d = app_.driver()) d->SetPingMiss(static_cast<std::uint8_t>(count));
}

void DriverModemLine::PurgeInputAndOutput() {
    if (SerialPort* p = app_.port()) {
        p->PurgeInput();
        p->PurgeOutput();
    }
}

QtCorbelDialogs::QtCorbelDialogs() = default;
QtCorbelDialogs::~QtCorbelDialogs() = default;

bool QtCorbelDialogs::HaveGui() {
    QCoreApplication* qapp = QCoreApplication::instance();
    return qapp && qobject_cast<QApplication*>(qapp) && QThread::currentThread() == qapp->thread();
}

CorbelApp& QtCorbelDialogs::app() { return app_ ? *app_ : App(); }

CorbelDialogs::Choice QtCorbelDialogs::SelectConnection(int currentComIndex) {
    if (!HaveGui()) return CorbelDialogs::SelectConnection(currentComIndex);
    CConnectionSelectDlg dialog;
    const int type = dialog.Run();
    const int com = dialog.logic().chosenComIndex();
    return {type, com >= 0 ? com : currentComIndex};
}

bool QtCorbelDialogs::RemoteConnection(CorbelApp& app, const std::string& number) {
    if (!HaveGui()) return CorbelDialogs::RemoteConnection(app, number);
    DriverModemLine line(app);
    CRemoteConnectionDlg dialog(line, number);
    return dialog.Run();
}

void QtCorbelDialogs::ShowFeatures() {
    if (!HaveGui()) return;
    if (!features_) {
        features_ = std::make_unique<CFeaturesDlg>(settings_, static_cast<FeaturesTarget&>(*this));
    } else if (FindWindow(nullptr, kFeaturesTitle) == 0) {
        features_->Reopen();  // "Exit" closed its window
    }
    features_->show();
    features_->raise();
}

void QtCorbelDialogs::DestroyFeatures() {
    if (!HaveGui()) return;
    features_.reset();
}

void QtCorbelDialogs::RetransmitsExceeded() {
    if (!HaveGui()) return;
    // The window that owns the Communications Message dialog and hears that it has gone.
    if (!frame_) frame_ = std::make_unique<CCorbelFrameWnd>(std::string());
    SendMessage(frame_->handle(), kMsgRetransmitsExceeded, 0, 0);
}

void QtCorbelDialogs::SetLineMonitor(bool on) {
    if (SerialDriver* d = app().driver()) d->SetMonitor(on);
}

void QtCorbelDialogs::SetTraceAutoScroll(bool on) { app().tracer().SetAutoScroll(on); }

bool QtCorbelDialogs::TraceWindowExists() { return FindWindow(nullptr, tkv::kTraceWindowTitle) != 0; }

void QtCorbelDialogs::ShowTraceWindow() {
    if (trace_) trace_->Open();
}

void QtCorbelDialogs::CreateTraceWindow() {
    // In the trace mode the features dialog chose (Verbose or No Tracing), which the window then
    // governs.
    trace_ = std::make_unique<tkv::CTracingDlg>(nullptr, settings_.traceLevel);
    trace_->Open();
    if (monitor_) KeepApart(*trace_, *monitor_);
}

void QtCorbelDialogs::DestroyTraceWindow() { trace_.reset(); }

void QtCorbelDialogs::ShowMonitorWindow() {
    if (!monitor_) monitor_ = std::make_unique<tkv::eng::CDataCommDlg>(nullptr);
    const bool shown = monitor_->isVisible();
    monitor_->Open();
    if (trace_ && !shown) KeepApart(*monitor_, *trace_);
}

void QtCorbelDialogs::DestroyMonitorWindow() { monitor_.reset(); }

}  // namespace ui
}  // namespace corbel
