#pragma once
// The frame's Communications Status and Comm Monitor dialogs: the Qt dialogs of the manager's
// dialog library, with the frame as their CommHost.
#include <memory>

#include "MainFrame.h"

class QWidget;

namespace trellan {

std::unique_ptr<CommDialogs> MakeQtCommDialogs(CMainFrame& frame);
// Puts the Qt window that a window found by caption belongs to (the top-level widget whose title
// FindWindow resolves to it) on top, neither moved nor sized; nothing when no widget has it.
void RaiseQtWindow(HWND window);
// The About box (dialog 100), modal over parent.
void RunAbout(QWidget* parent);

}  // namespace trellan
