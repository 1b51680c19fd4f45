/*
 * Joins the communications dialogs to the frame in both directions: the frame drives them through
 * QtCommDialogs, and their own requests come back to the same frame through FrameHost. The status
 * dialog object lives as long as its owner, while the monitor is made at the first request and
 * then kept for later ones. The frame is held by reference, so it must outlive the object made
 * here.
 */
#include "QtCommDialogs.h"

#include <QApplication>
#include <QWidget>

#include "AboutBox.h"
#include "CommHost.h"
#include "CommMonitorDlg.h"
#include "CommStatusDlg.h"

namespace trellan {
namespace {

// What the dialogs ask of the manager, answered by the frame.
class FrameHost final : public CommHost {
public:
    explicit FrameHost(CMainFrame& frame) : frame_(frame) {}
    void ClearQueue(int queue) override { frame_.ClearQueue(queue); }
    BOOL DiagSync(HWND window, UINT message) override { return frame_.DiagSync(window, message); }
    BOOL RegisterForNotify(HWND window, UINT message, int category) override {
        return frame_.RegisterForNotify(window, message, category);
    }
    BOOL RegisterForEvent(HWND window, UINT message, std::uint32_t eventId) override {
        return frame_.RegisterForEvent(window, message, eventId);
    }
    int IsPlatformInConfig(int platform) override { return frame_.IsPlatformInConfig(platform); }
    void ChangeSystemMode(int mode, int platform) override { frame_.ChangeSystemMode(mode, platform); }
    int CurrentSystemMode() override { return frame_.CurrentSystemMode(); }
    void ResyncPlatform(int platform) override { frame_.ResyncPlatform(platform); }
    void ShowTimedMessage(const std::string& text, DWORD ms) override {
        frame_.ShowTimedMessage(text, static_cast<int>(ms));
    }
    void RaiseWindow(HWND window) override { RaiseQtWindow(window); }

private:
    CMainFrame& frame_;
};

class QtCommDialogs final : public CommDialogs {
public:
    explicit QtCommDialogs(CMainFrame& frame) : host_(frame), status_(host_) {}
    void SetEstablish(HWND target, UINT message) override { status_.SetEstablish(target, message); }
    void StartEstablishing(HWND target, UINT message) override { status_.StartEstablishing(target, message); }
    void SetModeFailed() override { status_.SetModeFailed(); }
    int RunStatusModal() override { return status_.RunModal(); }
    bool StatusWindowExists() override { return status_.WindowExists(); }
    void EndStatus(int result) override { status_.End(result); }
    void CreateMonitor() override {
        if (!monitor_) monitor_ = std::make_unique<CCommMonitorDlg>(host_);
        monitor_->Create();
    }

private:
    // The order matters: both dialogs are constructed with host_, so it has to be built before
    // them and destroyed after them.
    FrameHost host_;
    CCommStatusDlg status_;
    std::unique_ptr<CCommMonitorDlg> monitor_;
};

}  // namespace

// Works by caption: each titled top-level widget's title is looked up until one yields the given
// handle, and the search ends there. If two widgets share a title, the lookup cannot tell them
// apart and the first in Qt's list is taken.
void RaiseQtWindow(HWND window) {
    if (!window) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const QByteArray title = w->windowTitle().toUtf8();
        if (title.isEmpty() || FindWindow(nullptr, title.constData()) != window) continue;
        // A widget that already has the flag skips this block and is only raised, which spares it
        // being hidden and shown again.
        if (!w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            // Place and visibility are read before the flag changes, because that change hides the
            // window. They are put back afterwards, and a widget that was hidden stays hidden.
            const QRect place = w->geometry();
            const bool shown = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, true);  // hides a shown window
            w->setGeometry(place);
            if (shown) w->show();
        }
        w->raise();
        return;
    }
}

std::unique_ptr<CommDialogs> MakeQtCommDialogs(CMainFrame& frame) { return std::make_unique<QtCommDialogs>(frame); }

void RunAbout(QWidget* parent) { RunAboutBox(parent); }

}  // namespace trellan
