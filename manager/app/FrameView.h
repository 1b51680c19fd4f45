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

#include "MainFrame.h"

class QCloseEvent;
class QEvent;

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
    void About() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    CMainFrame& frame_;
    std::function<void(QWidget*)> about_;
    CTrellan32Doc doc_;
    bool programClose_ = false;
};

}  // namespace trellan
