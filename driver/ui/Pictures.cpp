/*
 * Draws the connection pictures and the driver's icons in code, without image files.
 * ConnectionPicture() renders into a 120 by 48 pixmap through PaintConnectionPicture(), which can
 * also paint with a caller's painter and restores its state afterwards. The coordinates of the
 * drawing are fixed, so another size changes only the background and the frame.
 */
#include "Pictures.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>

namespace corbel::ui {

namespace {

// A service PC: a screen on a stand with a keyboard.
void DrawPc(QPainter& p, int x, int y) {
    p.setBrush(QColor(225, 230, 235));
    p.drawRect(x, y, 26, 18);
    p.setBrush(QColor(60, 110, 170));
    p.drawRect(x + 3, y + 3, 20, 12);
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(x + 10, y + 18, 6, 3);
    p.drawRect(x + 2, y + 22, 22, 5);
}

// The copier: a body with its output tray and a paper in it.
void DrawMachine(QPainter& p, int x, int y) {
    p.setBrush(QColor(235, 235, 225));
    p.drawRect(x, y + 6, 28, 22);
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(x + 2, y, 24, 6);
    p.setBrush(Qt::white);
    p.drawRect(x + 28, y + 12, 7, 3);
    p.setBrush(QColor(60, 170, 80));
    p.drawEllipse(x + 21, y + 9, 4, 4);
}

}  // namespace

QPixmap ConnectionPicture(const QString& name) {
    QPixmap pixmap(120, 48);
    QPainter p(&pixmap);
    PaintConnectionPicture(p, name, pixmap.size());
    return pixmap;
}

void PaintConnectionPicture(QPainter& p, const QString& name, QSize size) {
    // The last letter gives the state and the rest is the label: "LOCALD" is LOCAL, pressed. A
    // label other than LOCAL or REMOTE gets the third colour and the PC alone.
    const bool pressed = name.endsWith('D');
    const QString label = name.left(name.size() - 1);
    QColor colour = label == "LOCAL"    ? QColor(40, 110, 60)
                    : label == "REMOTE" ? QColor(40, 70, 140)
                                        : QColor(120, 90, 30);
    p.save();
    p.fillRect(QRect(QPoint(0, 0), size), pressed ? colour.darker(130) : colour);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int shift = pressed ? 1 : 0;
    p.translate(shift, shift);
    p.setPen(QColor(30, 30, 30));
    if (label == "LOCAL") {
        DrawPc(p, 8, 10);
        DrawMachine(p, 78, 10);
        p.setPen(QPen(QColor(250, 250, 250), 2));
        p.drawLine(35, 30, 77, 30);  // the serial cable
    } else if (label == "REMOTE") {
        DrawPc(p, 6, 10);
        DrawMachine(p, 80, 10);
        p.setPen(QPen(QColor(250, 250, 250), 2));
        const QPoint line[] = {{33, 30}, {45, 30}, {51, 18}, {57, 36}, {63, 18}, {69, 36}, {73, 30}, {79, 30}};
        p.drawPolyline(line, 8);  // the telephone line
    } else {
        DrawPc(p, 47, 10);  // the PC alone: no machine
    }
    // Takes back the pressed shift, so that the frame stays on the edge while the drawing inside
    // moves by one pixel.
    p.resetTransform();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(pressed ? Qt::black : Qt::white);
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the width and height it is given, so 120 by
    // 48 needs 119 by 47 to keep the right and bottom lines inside.
    p.drawRect(0, 0, size.width() - 1, size.height() - 1);
    p.restore();
}

QIcon DriverIcon(int id) {
    QPixmap pixmap(32, 32);
    pixmap.fill(id == 135 ? QColor(30, 60, 120) : QColor(90, 30, 100));
    QPainter p(&pixmap);
    p.setPen(Qt::white);
    p.drawText(pixmap.rect(), Qt::AlignCenter, id == 135 ? "TKV" : "F");
    return QIcon(pixmap);
}

}  // namespace corbel::ui
