#pragma once
// A program's windows over its own always-on-top windows. A window manager keeps windows that
// stay on top in a layer of their own above every ordinary window, and does not let a window
// that opens while a modal dialog runs take the input the dialog holds. So a box, a dialog or a
// modeless window of the program that opens while one of the program's always-on-top windows is
// shown would open beneath it, or be blocked by a modal dialog it was opened from: the engineer
// sees a program that no longer answers, behind a window nobody can see.
//
// The rule kept: a box or dialog that opens while an always-on-top window of the program is shown
// takes the same layer, for as long as such a window is shown (it leaves the layer again when the
// last one hides). The windows made always-on-top by the program itself stay so. A window that a
// modal dialog's own action opens, to be used while that dialog waits, is given the dialog as its
// owner (OwnByRunningModal): it then stands above the dialog and takes input beside it. While a
// modal dialog on top runs, the program's other always-on-top windows leave that layer (and come
// back when it ends), so that a click on a blocked window, which raises the windows it owns,
// cannot bring them over the dialog that holds the input. And a window shown again opens where
// it was, not lower by its frame's title bar.
#include "platform/qt/QtBridge.h"

class QWidget;

namespace platform::qt {

// Installs the rule for every top-level widget of the application: call once on the GUI thread
// after the QApplication exists (again: nothing). false without a QApplication.
PLATFORM_QT_API bool InstallWindowLayering();

// Whether the window was given the always-on-top layer by the rule (not by its own flags).
PLATFORM_QT_API bool LiftedOnTop(const QWidget& window);

// When a modal dialog runs that would block the window (it is not the dialog's own and not modal
// itself), the dialog becomes its parent, so that it takes input while the dialog waits and goes
// with it; a shown window is shown again where it was. false when no such dialog runs.
PLATFORM_QT_API bool OwnByRunningModal(QWidget& window);

}  // namespace platform::qt
