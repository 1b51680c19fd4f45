// The driver's pictures (the connection bitmaps, the features dialog's icons), drawn at run time
// from their resource names.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace corbel::ui {

// "LOCALU", "REMOTED", ...: a labelled tile, raised for "U", pressed for "D".
QPixmap ConnectionPicture(const QString& name);
// Icons 135 (the features window) and 137 (the picture on the features dialog).
QIcon DriverIcon(int id);

}  // namespace corbel::ui
