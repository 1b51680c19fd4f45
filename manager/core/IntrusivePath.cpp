/*
 * Drains the held intrusive calls, after either a posted message box (status 5) or the modal
 * warning when the mode is not 4; the calls go out whichever way the dialog was answered.
 */
#include "IntrusivePath.h"

#include "ManagerLock.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"

namespace trellan {

void IntrusivePath::OnEnterIntrusive(WPARAM, LPARAM) {
    if (dialogOpen_) return;  // the open dialog's close sends what is held
    if (forwarder_.HeldCount() == 0) return;
    const ForwardSession session = host_.ReadSession();
    if (session.openSessionStatus == 5) {
        PostMessage(host_.Frame(), kMessageBoxMessage, MB_OK, kCannotEnterIntrusiveText);
    } else if (session.systemMode != kIntrusiveMode) {
        ManagerLock::AssertNotHeld("the Warning dialog");
        // Set before RunModal, because the modal loop can dispatch another 1247 into this handler,
        // which then returns at the first test.
        dialogOpen_ = true;
        dialog_.RunModal();
        dialogOpen_ = false;
    }
    while (auto held = forwarder_.TakeHeld()) forwarder_.SendHeld(*held);
}

}  // namespace trellan
