// The box's pictures, drawn in code: the logo and the four icons, each in an up
// ("U") and a down ("D") version.
#pragma once

#include <QPixmap>
#include <QString>

namespace ambrel::ui {

// name is one of QLNLOGO, QUESTION, STOP, EXCLAMATION, INFORMATION, followed by
// "U" or "D". An unknown name gives an empty grey square.
QPixmap Picture(const QString& name, int size);

}  // namespace ambrel::ui
