// Who owns each of the frame's modeless machine dialogs: it creates the dialog on the first
// request (the frame's window as parent; once that dialog has gone, later ones without a
// parent), shows it and brings it to the top, closes it on request, and forgets it when the
// dialog's end reaches the frame. A new dialog opens where the one before it was shown, however
// its parent differs. Whether the dialog's window still exists is answered from a guarded
// pointer, never by touching a deleted widget.
#pragma once

#include <QPointer>

#include <QPoint>

#include <functional>
#include <optional>

#include "DialogCalls.h"

class QWidget;

namespace trellan {

class CStatusDlg;
class CJobQueueDlg;

struct DialogPlace {
    std::function<HWND()> owner;       // the frame's window, told of the dialog's end
    std::function<QWidget*()> parent;  // the frame's widget, parent of the first dialog
};

template <class Dialog>
class ModelessDialogOwner {
public:
    ModelessDialogOwner(DialogCalls& calls, DialogPlace place) : calls_(calls), place_(std::move(place)) {}
    ~ModelessDialogOwner() { Destroy(); }
    ModelessDialogOwner(const ModelessDialogOwner&) = delete;
    ModelessDialogOwner& operator=(const ModelessDialogOwner&) = delete;

    // Creates the dialog when there is none, shows it and brings it to the top.
    void Show();
    // Ends the dialog when there is one (its WM_CLOSE).
    void Close();
    // A dialog's end reached the frame: a later Show creates a new one (a newer dialog stays).
    void Closed() {
        if (!WindowExists()) dialog_.clear();
    }
    bool WindowExists() const;
    // Deletes the dialog now (the program goes).
    void Destroy();
    Dialog* dialog() const { return dialog_.data(); }

private:
    DialogCalls& calls_;
    DialogPlace place_;
    QPointer<Dialog> dialog_;
    bool created_ = false;
    std::optional<QPoint> placeShown_;  // where the last dialog was shown
};

using StatusDialogOwner = ModelessDialogOwner<CStatusDlg>;
using JobQueueDialogOwner = ModelessDialogOwner<CJobQueueDlg>;

extern template class ModelessDialogOwner<CStatusDlg>;
extern template class ModelessDialogOwner<CJobQueueDlg>;

}  // namespace trellan
