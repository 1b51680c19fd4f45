#pragma once
// Runs the Qt GUI thread's platform queue from Qt's event loop.
//
// InstallQtBridge, called once on the GUI thread after the QApplication exists, watches that
// thread's queue wake-up eventfd with a QSocketNotifier and a timer for its next WM_TIMER. Each
// wake-up handles the messages sent to the thread's windows and dispatches its posted ones, from
// whichever loop is running, so modal exec() loops are served too. WM_QUIT posted to the GUI
// thread (PostQuitMessage) ends the application: QCoreApplication::exit(exit code).
//
// A Qt dialog that must be found with FindWindow or must receive messages owns a
// platform::Window (class name and title as the suite expects); Qt widgets themselves are not
// windows of this layer.
#define PLATFORM_QT_API __attribute__((visibility("default")))

namespace platform::qt {

// false when not called on the QApplication's thread, when there is no QApplication, or when the
// bridge is already installed.
PLATFORM_QT_API bool InstallQtBridge();
// Stops serving the queue from Qt (also done when the QApplication goes).
PLATFORM_QT_API void RemoveQtBridge();

}  // namespace platform::qt
