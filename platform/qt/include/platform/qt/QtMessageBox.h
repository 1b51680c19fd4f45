#pragma once
// The message-box handler of the Qt programs: MessageBox shows a QMessageBox (object name
// "MessageBox") on the GUI thread. A call from another thread is handed to the GUI thread and
// waited for with the serving wait, so the caller still answers sends meanwhile. Without a
// QApplication the box falls back to standard error and the default button.
//
// A box opens over its owner, the window active on the GUI thread (else its modal window), is
// centred on it and is its transient; it is always on top, so it never opens underneath an
// always-on-top dialog; it is wide enough for its caption.
//
// Once the application's loop has ended (QCoreApplication::exec has returned) no box is shown:
// every box, from any thread, is answered at once as closed (as after EndModalLoops), with a
// line on standard error, and so is a box another thread was still waiting for.
#include "platform/qt/QtBridge.h"

namespace platform::qt {

PLATFORM_QT_API void InstallQtMessageBoxHandler();

// For a program that closes: ends the message boxes shown on the GUI thread as closed (Cancel
// where the box has it, else No, else its default button), closes pop-up menus and rejects the
// other modal dialogs, and from then on answers every new box so at once, its text going to
// standard error. On the GUI thread.
PLATFORM_QT_API void EndModalLoops();
// Boxes are shown again (after EndModalLoops or the loop's end, for a program that goes on).
PLATFORM_QT_API void AllowModalLoops();
// Whether EndModalLoops has been called, or the loop has ended, and not undone.
PLATFORM_QT_API bool ModalLoopsEnding();

}  // namespace platform::qt
