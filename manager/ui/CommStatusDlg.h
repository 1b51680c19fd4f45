// The Communications Status dialog over its logic: a topmost dialog centred on the screen, with
// the status line (control 1075) and OK (1), both found by object name. While it runs modally it
// owns a platform window titled "Communications Status", where the sync's answer and its retry
// timer arrive; the window exists only while the dialog runs.
#pragma once

#include <QDialog>

#include <memory>

#include "CommStatusLogic.h"

class QLabel;
class QPushButton;

namespace trellan {

class CCommStatusDlg : public QDialog {
public:
    explicit CCommStatusDlg(CommHost& host, QWidget* parent = nullptr);
    ~CCommStatusDlg() override;

    // Mode 1 with that target, not started: the next RunModal starts establishing.
    void SetEstablish(HWND targetWindow, UINT targetMessage);
    // Mode 0: the next RunModal shows the failure until OK.
    void SetModeFailed();
    // Establishes again in the running dialog (without one, as SetEstablish).
    void StartEstablishing(HWND targetWindow, UINT targetMessage);
    // Shows the dialog and runs it modally; IDOK, or the result End gave. IDCANCEL at once when it
    // runs already.
    int RunModal();
    // True while the dialog runs.
    bool WindowExists() const;
    // Ends the running dialog with result (the frame's close path); nothing when it does not run.
    void End(int result);
    // The dialog's platform window while it runs, else 0.
    HWND Handle() const;

    const CommStatusLogic& logic() const { return logic_; }

protected:
    void reject() override;  // Escape and the title bar's close

private:
    class Receiver;
    void OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Render();
    void PlaceOnScreen();

    CommStatusLogic logic_;
    std::unique_ptr<Receiver> receiver_;
    QLabel* text_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace trellan
