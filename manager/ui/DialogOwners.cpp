#include "DialogOwners.h"

#include <QEvent>
#include <QWidget>

#include "platform/qt/WindowFit.h"
#include "platform/qt/WindowLayering.h"

#include "JobQueueDlg.h"
#include "StatusDlg.h"

namespace trellan {
namespace {

// Keeps where the watched window's frame was when it was last hidden (by then the window manager
// has placed it, and its frame is known).
class PlaceWatch : public QObject {
public:
    PlaceWatch(std::optional<QPoint>& place, QWidget* watched) : QObject(watched), place_(place) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched == parent())
            place_ = static_cast<QWidget*>(watched)->frameGeometry().topLeft();
        return false;
    }

private:
    std::optional<QPoint>& place_;
};

}  // namespace

template <class Dialog>
void ModelessDialogOwner<Dialog>::Show() {
    if (!WindowExists()) {
        // A dialog still on its way out is let go; its end still reaches the frame.
        dialog_.clear();
        QWidget* parent = !created_ && place_.parent ? place_.parent() : nullptr;
        dialog_ = new Dialog(calls_, place_.owner ? place_.owner() : 0, parent);
        created_ = true;
        if (placeShown_) dialog_->move(*placeShown_);
        new PlaceWatch(placeShown_, dialog_.data());
    }
    // Shown from a modal dialog (the Warning's Queue): owned by it, so that it is used while the
    // dialog waits, above it and where it does not cover it.
    platform::qt::OwnByRunningModal(*dialog_);
    dialog_->show();
    platform::qt::KeepClearOfTopmostModal(*dialog_);
    dialog_->raise();
    dialog_->activateWindow();
}

template <class Dialog>
void ModelessDialogOwner<Dialog>::Close() {
    if (WindowExists()) dialog_->close();
}

template <class Dialog>
bool ModelessDialogOwner<Dialog>::WindowExists() const {
    return !dialog_.isNull() && dialog_->Handle() != 0 && !dialog_->Ending();
}

template <class Dialog>
void ModelessDialogOwner<Dialog>::Destroy() {
    delete dialog_.data();
    dialog_.clear();
}

template class ModelessDialogOwner<CStatusDlg>;
template class ModelessDialogOwner<CJobQueueDlg>;

}  // namespace trellan
