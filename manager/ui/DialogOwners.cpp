#include "DialogOwners.h"

#include "platform/qt/WindowFit.h"
#include "platform/qt/WindowLayering.h"

#include "JobQueueDlg.h"
#include "StatusDlg.h"

namespace trellan {

template <class Dialog>
void ModelessDialogOwner<Dialog>::Show() {
  if (!WindowExists()) {
    // A dialog still on its way out is let go; its end still reaches the frame.
    dialog_.clear();
    QWidget* parent = !created_ && place_.parent ? place_.parent() : nullptr;
    dialog_ = new Dialog(calls_, place_.owner ? place_.owner() : 0, parent);
    created_ = true;
    if (placeShown_) dialog_->move(*placeShown_);
  }
  // Shown from a modal dialog (the Warning's Queue): owned by it, so that it is used while the
  // dialog waits, above it and where it does not cover it.
  platform::qt::OwnByRunningModal(*dialog_);
  dialog_->show();
  platform::qt::KeepClearOfTopmostModal(*dialog_);
  placeShown_ = dialog_->pos();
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
