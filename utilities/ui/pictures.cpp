/*
 * Draws a named picture on a grey square: a filled shape chosen by the base name, then one bold
 * character centred on it. The last letter of the name selects the up or the down look, which
 * alters only position and shade.
 */
#include "pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace ambrel::ui {

QPixmap Picture(const QString& name, int size) {
    QPixmap pix(size, size);
    pix.fill(QColor(0xC0, 0xC0, 0xC0));
    const bool down = name.endsWith('D');
    const QString base = name.left(name.size() - 1);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    // The down version is pressed in: shifted by a pixel and a shade darker.
    const int shift = down ? 1 : 0;
    // At size 48 the box runs from 3 to 44 when up and from 4 to 45 when down, so the shift stays
    // inside the pixmap.
    QRectF box(3 + shift, 3 + shift, size - 7, size - 7);
    // A factor of 130 divides the brightness by 1.3.
    auto shade = [down](QColor c) { return down ? c.darker(130) : c; };
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(size / 2);
    p.setFont(font);
    QString mark;
    if (base == "QLNLOGO") {
        p.setBrush(shade(QColor(0x1F, 0x3F, 0x8F)));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(box, size / 6.0, size / 6.0);
        mark = "Q";
    } else if (base == "QUESTION") {
        p.setBrush(shade(QColor(0x2F, 0x6F, 0xCF)));
        p.setPen(Qt::NoPen);
        p.drawEllipse(box);
        mark = "?";
    } else if (base == "INFORMATION") {
        p.setBrush(shade(QColor(0x2F, 0x8F, 0x4F)));
        p.setPen(Qt::NoPen);
        p.drawEllipse(box);
        mark = "i";
    } else if (base == "STOP") {
        p.setBrush(shade(QColor(0xC8, 0x20, 0x20)));
        p.setPen(Qt::NoPen);
        QPolygonF octagon;
        // Cutting 0.29 of the width off the corners makes the eight sides nearly equal: width 25
        // gives straight sides of 10.5 and slanted ones of about 10.25.
        const double c = box.width() * 0.29;
        octagon << QPointF(box.left() + c, box.top()) << QPointF(box.right() - c, box.top())
                << QPointF(box.right(), box.top() + c) << QPointF(box.right(), box.bottom() - c)
                << QPointF(box.right() - c, box.bottom()) << QPointF(box.left() + c, box.bottom())
                << QPointF(box.left(), box.bottom() - c) << QPointF(box.left(), box.top() + c);
        p.drawPolygon(octagon);
        mark = "X";
    } else if (base == "EXCLAMATION") {
        p.setBrush(shade(QColor(0xE8, 0xC0, 0x20)));
        p.setPen(QPen(Qt::black, 1));
        QPolygonF triangle;
        triangle << QPointF(box.center().x(), box.top()) << box.bottomRight() << box.bottomLeft();
        p.drawPolygon(triangle);
        mark = "!";
    } else {
        return pix;
    }
    // The shapes were drawn with no pen or a black one, so the mark needs its own: black on the
    // light yellow triangle, white elsewhere.
    p.setPen(base == "EXCLAMATION" ? Qt::black : Qt::white);
    p.drawText(box, Qt::AlignCenter, mark);
    return pix;
}

}  // namespace ambrel::ui
