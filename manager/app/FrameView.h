#pragma once
// The Qt face of the frame: a QMainWindow with the frame's menus (from its command table), a
// toolbar (bar id 0xE800), a status bar (id 59393: the message pane and the caps-lock, num-lock
// and scroll-lock indicators) and CTrellan32View over CTrellan32Doc, both empty. Printing and
// preview print the empty view through Qt PrintSupport.
//
// With KeepMin the frame decides: a close from outside is handed to the frame as SC_CLOSE and a
// restore asks WM_QUERYOPEN, so a kept-minimised window stays minimised; the program's own close
// (CloseByProgram) always goes through.
#include <QMainWindow>
#include <functional>
#include <memory>
#include <vector>

#include "MainFrame.h"

class QCloseEvent;
class QEvent;
class QLabel;
class QPrinter;

namespace trellan {

// The document: no data.
class CTrellan32Doc {};

// The view: draws nothing.
class CTrellan32View : public QWidget {
public:
    CTrellan32View(CTrellan32Doc& doc, QWidget* parent) : QWidget(parent), doc_(doc) {}
    CTrellan32Doc& Document() { return doc_; }

private:
    CTrellan32Doc& doc_;
};

// The states of the keyboard's lock keys, which the status bar's indicators show.
struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
    // From the X keyboard's lamp bits (1 Caps Lock, 2 Num Lock, 4 Scroll Lock).
    static LockKeys FromLamps(unsigned lamps);
    // The keyboard's state now; all off where it cannot be read.
    static LockKeys Current();
};

class QtFrameView final : public QMainWindow, public FrameView {
public:
    // about: runs the About box over the window (the dialogs' RunAboutBox).
    QtFrameView(CMainFrame& frame, std::function<void(QWidget*)> about);
    ~QtFrameView() override;

    void Show(int showState) override;
    void Restore() override;
    void Minimize() override;
    void CloseByProgram() override;
    void Print() override;
    void PrintPreview() override;
    void PrintSetup() override;
    void About() override;
    // Where the indicators read the lock keys (the keyboard, unless a test gives another source).
    void SetLockKeySource(std::function<LockKeys()> source);
    // Reads the lock keys and shows them (also every 250 ms and at each lock key).
    void UpdateLockKeys();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The printer that Print Setup, Print and Print Preview share.
    QPrinter& printer();
    std::unique_ptr<QPrinter> printer_;
    std::vector<QLabel*> locks_;
    std::function<LockKeys()> lockKeys_;
    CMainFrame& frame_;
    std::function<void(QWidget*)> about_;
    CTrellan32Doc doc_;
    bool programClose_ = false;
};

}  // namespace trellan
