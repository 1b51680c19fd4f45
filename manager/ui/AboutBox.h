// The About box (dialog 100) and the program's icon (icon 128), drawn at run time.
#pragma once

#include <QIcon>

class QWidget;

namespace trellan {

// Icon 128: the program's icon, for the frame and the About box.
QIcon ProgramIcon();

// "About Trellan32": the icon, "Trellan32 Version 1.0" and OK (object names "icon", "version",
// "1"), run modally over parent. IDOK on OK, IDCANCEL on Escape or the title bar's close.
int RunAboutBox(QWidget* parent);

}  // namespace trellan
