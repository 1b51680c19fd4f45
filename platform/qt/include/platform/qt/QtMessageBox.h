#pragma once
// The message-box handler of the Qt programs: MessageBox shows a QMessageBox (object name
// "MessageBox") on the GUI thread. A call from another thread is handed to the GUI thread and
// waited for with the serving wait, so the caller still answers sends meanwhile. Without a
// QApplication the box falls back to standard error and the default button.
#include "platform/qt/QtBridge.h"

namespace platform::qt {

PLATFORM_QT_API void InstallQtMessageBoxHandler();

}  // namespace platform::qt
