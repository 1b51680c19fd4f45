/*
 * Shows the state of a status logic object in a Qt dialog. Messages reach a receiver window, which
 * hands them to logic_ and calls Render when the logic took them; popup commands go through
 * OnCommand to the same two steps. Render alone copies the logic's view into the widgets, and it
 * ends the dialog once the view is marked destroyed.
 */
#include "StatusDlg.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <platform/Window.h>
#include <platform/qt/ReadOnlyField.h>

#include "DialogWindow.h"
#include "JobStatusBar.h"
#include "ListControls.h"

namespace trellan {
namespace {

constexpr int kListWidth = 400;

}  // namespace

// Nested so that it can use the dialog's private logic_ and Render. The dialog owns it, so the
// reference it holds stays valid for its whole life.
class CStatusDlg::Receiver : public platform::Window {
public:
    explicit Receiver(CStatusDlg& dialog) : platform::Window({}, "Status"), dialog_(dialog) {}
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (DropPostFromOtherProcess("Status", message)) return 0;
        if (dialog_.logic_.OnMessage(message, wParam, lParam)) dialog_.Render();
        return 0;
    }

private:
    CStatusDlg& dialog_;
};

CStatusDlg::CStatusDlg(DialogCalls& calls, HWND owner, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      logic_(calls) {
    setObjectName(QString::number(StatusLogic::kDialogId));
    setWindowTitle("Status");
    // Closing must not delete the dialog by itself, since End schedules the deletion.
    setAttribute(Qt::WA_DeleteOnClose, false);

    systemStatus_ = new QLineEdit(this);
    systemStatus_->setObjectName(QString::number(StatusLogic::kSystemStatusId));
    platform::qt::SetReadOnlyField(*systemStatus_, true);
    completed_ = new QLineEdit(this);
    completed_->setObjectName(QString::number(StatusLogic::kCompletedId));
    platform::qt::SetReadOnlyField(*completed_, true);
    completed_->setMaxLength(static_cast<int>(StatusLogic::kCompletedLimit));
    statusList_ = new CHorzScrollListBox(StatusLogic::kStatusListId, this);
    faultPart_ = new QWidget(this);
    auto* faultLayout = new QVBoxLayout(faultPart_);
    faultLayout->setContentsMargins(0, 0, 0, 0);
    faultLayout->addWidget(new QLabel("Last 40 Faults", faultPart_));
    faultList_ = new CHorzScrollListBox(StatusLogic::kFaultListId, faultPart_);
    faultList_->setFixedHeight(120);
    faultLayout->addWidget(faultList_);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("System Status", this), 0, 0);
    grid->addWidget(systemStatus_, 0, 1);
    grid->addWidget(new QLabel("Completed", this), 1, 0);
    grid->addWidget(completed_, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(new QLabel("Current Status List", this));
    statusList_->setFixedHeight(120);
    layout->addWidget(statusList_);
    layout->addWidget(faultPart_);
    // The layout fixes the dialog's size (the fault part moves its bottom edge), so the width it
    // should have is given to its content: lists 400 wide, the dialog at least 420.
    statusList_->setMinimumWidth(kListWidth);
    faultList_->setMinimumWidth(kListWidth);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The receiver comes first because the logic and the status bar are both given its handle to
    // send their messages to.
    receiver_ = std::make_unique<Receiver>(*this);
    bar_ = new CJobStatusBar(calls, this);
    bar_->Create(this, JobStatusBarLogic::kCreateStyle, JobStatusBarLogic::kBarId);
    logic_.Open(receiver_->handle(), owner);
    bar_->Initialize(receiver_->handle());
    // faultPartShown_ starts as true, matching the newly built widgets, so this call passes the
    // equality check and really hides the part.
    ShowFaultPart(false);
    Render();
}

CStatusDlg::~CStatusDlg() {
    // Done here, while the receiver and the bar still exist. After End this is the second call of
    // both, so Unregister and Close have to tolerate being repeated.
    bar_->Unregister();
    logic_.Close();
}

HWND CStatusDlg::Handle() const { return receiver_ ? receiver_->handle() : 0; }

void CStatusDlg::ShowFaultPart(bool show) {
    // Render calls this every time, so an unchanged state must not lay the dialog out again.
    if (show == faultPartShown_) return;
    faultPartShown_ = show;
    // The bottom edge moves by the list's height and two character heights.
    faultPart_->setVisible(show);
    adjustSize();
}

void CStatusDlg::Render() {
    const StatusLogic::View& v = logic_.view();
    // Fields are set only when their text differs, because setText would drop the user's selection
    // and cursor position on every message. The lists below are likewise refilled only when their
    // lines changed.
    if (systemStatus_->text().toStdString() != v.systemStatus)
        systemStatus_->setText(QString::fromStdString(v.systemStatus));
    if (completed_->text().toStdString() != v.completed) completed_->setText(QString::fromStdString(v.completed));
    if (statusList_->Lines() != v.statusLines) {
        statusList_->ResetContent();
        for (const std::string& line : v.statusLines) statusList_->AddString(line);
    }
    if (faultList_->Lines() != v.faultLines) {
        faultList_->ResetContent();
        for (const std::string& line : v.faultLines) faultList_->AddString(line);
    }
    ShowFaultPart(v.faultsShown);
    // Comes last, as nothing should be drawn once the end has begun.
    if (v.destroyed) End();
}

void CStatusDlg::OnCommand(int command) {
    logic_.OnCommand(command);
    Render();
}

void CStatusDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    QMenu menu(this);
    menu.setObjectName("StatusPopup");
    // A copy, so that the fault item's text can follow the current state without changing the
    // shared menu table.
    std::vector<MenuItem> items(StatusPopup().begin(), StatusPopup().end());
    for (MenuItem& item : items)
        if (item.command == StatusLogic::kCmdFaults) item.text = logic_.FaultsItemText();
    AddMenuItems(menu, items);
    QAction* chosen = RunPopup(menu, event->globalPosition().toPoint());
    // Dismissing the menu gives no action and so no command; otherwise the action's data holds the
    // command number.
    if (chosen) OnCommand(chosen->data().toInt());
}

void CStatusDlg::End() {
    // Esc, a close event and a destroyed view can all lead here, so only the first call does the
    // work.
    if (ending_) return;
    ending_ = true;
    bar_->Unregister();
    logic_.Close();
    hide();
    // Deletion waits for the event loop because End can run inside the receiver's onMessage or
    // while the popup handler's menu is still on the stack; deleting at once would destroy objects
    // in use.
    deleteLater();
}

// The base version would only hide the dialog and leave its registrations in place.
void CStatusDlg::reject() { End(); }

void CStatusDlg::closeEvent(QCloseEvent* event) {
    event->accept();
    End();
}

}  // namespace trellan
