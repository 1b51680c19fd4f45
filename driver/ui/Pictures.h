// The driver's pictures (the connection bitmaps, the features dialog's icons), drawn at run time
// from their resource names.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;

namespace corbel::ui {

// "LOCALU", "REMOTED", ...: a tile that pictures the connection (the PC, the machine, the cable
// or telephone line between them), raised for "U", pressed for "D". The name itself is the
// picture button's text, beside the tile.
QPixmap ConnectionPicture(const QString& name);
// Paints that tile with the painter, over a rectangle of the size given.
void PaintConnectionPicture(QPainter& painter, const QString& name, QSize size);
// Icons 135 (the features window) and 137 (the picture on the features dialog).
QIcon DriverIcon(int id);

}  // namespace corbel::ui
