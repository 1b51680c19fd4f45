// The Warning (124), Timed Message (132) and Reading Configuration (111) dialogs over their
// logic. Each owns a platform window carrying its title while its window exists, where its
// timers arrive; controls carry their ids as object names.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

#include "ConfigDialogs.h"
#include "DialogWindow.h"
#include "ReadingConfigLogic.h"
#include "TimedMessageLogic.h"
#include "WarningLogic.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace trellan {

class DialogCalls;

// Modal and topmost; Yes, No and Queue as the logic says. RunModal returns when it has closed.
class CWarningDlg : public QDialog {
public:
    explicit CWarningDlg(WarningHost& host, QWidget* parent = nullptr);
    ~CWarningDlg() override;
    void RunModal();
    // Ends the running dialog as No does (the owner is closing).
    void End();
    HWND Handle() const { return window_ ? window_->handle() : 0; }
    const WarningLogic& logic() const { return logic_; }

protected:
    void reject() override;  // Escape and the close box: as No while No is enabled

private:
    void Render();
    WarningLogic logic_;
    std::unique_ptr<DialogWindow> window_;
    QLineEdit* message_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
    QPushButton* queue_ = nullptr;
};

// Modeless, without parent, topmost; deletes itself when closed (by its time or by OK).
class CTimedMessageDlg : public QDialog {
public:
    // Shows a new one; it lives until it closes.
    static CTimedMessageDlg* Show(TimedMessageLogic logic);
    HWND Handle() const { return window_ ? window_->handle() : 0; }

private:
    explicit CTimedMessageDlg(TimedMessageLogic logic);
    void Finish();
    TimedMessageLogic logic_;
    std::unique_ptr<DialogWindow> window_;
};

// Centred, topmost, run modally for each configuration read. The job status bar sits at its
// foot when the program gives one (makeBar, called at each opening with the dialog's window).
class CReadingConfigDlg : public QDialog, public ReadingConfigDialog {
public:
    using BarFactory = std::function<QWidget*(QWidget* parent, HWND window)>;
    explicit CReadingConfigDlg(BarFactory makeBar = {}, QWidget* parent = nullptr);
    ~CReadingConfigDlg() override;

    void Open() override;
    bool IsOpen() const override { return window_ != nullptr; }
    void AppendLine(const std::string& line) override;
    void SetStatusText(const std::string& text) override;
    void SetSummaryText(const std::string& text) override;
    void RequestClose() override;
    // Ends the open dialog as Escape does (the owner is closing).
    void End();

    HWND Handle() const { return window_ ? window_->handle() : 0; }
    const ReadingConfigLogic& logic() const { return logic_; }

protected:
    void accept() override;  // "Close"

private:
    void Render();
    ReadingConfigLogic logic_;
    BarFactory makeBar_;
    std::unique_ptr<DialogWindow> window_;
    QWidget* bar_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* progress_ = nullptr;
    QCheckBox* autoClose_ = nullptr;
};

// The Reading Configuration dialog's job status bar (child, visible, bottom-aligned, id 59393),
// created and initialised on the dialog's window, its calls through calls.
CReadingConfigDlg::BarFactory JobStatusBarFactory(DialogCalls& calls);
// The dialogs' calls through the client library, in loopback.
std::shared_ptr<DialogCalls> MakeLoopbackDialogCalls();

// Moves a top-level widget to the middle of its screen by the centring rule.
void CentreOnScreen(QWidget& widget);

}  // namespace trellan
