#include "ManagerPictures.h"

#include <QColor>
#include <QPainter>

namespace trellan {
namespace {

// One row per bitmap.
//   id:    the resource id.
//   paper: the sheet's colour; mark: the letter drawn on it.
struct PictureRow {
    int id;
    QRgb paper;
    char mark;
};
constexpr PictureRow kPictures[] = {
    {117, 0xFFF4E9C8, 'L'},  // labels
    {118, 0xFFFFFFFF, 'P'},  // plain paper (every other medium type)
    {119, 0xFFD8ECF8, 'T'},  // transparency
    {120, 0xFFF2F2E6, 'B'},  // bond
    {121, 0xFFE6D2F0, 'C'},  // card
    {122, 0xFFE0E0E0, 'R'},  // recycled
    {123, 0xFFF8E0C8, 'X'},  // tab stock
};

}  // namespace

QPixmap TrayBitmap(int id) {
    for (const PictureRow& row : kPictures) {
        if (row.id != id) continue;
        QPixmap pixmap(kTrayBitmapSize, kTrayBitmapSize);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setPen(QColor(40, 40, 40));
        p.setBrush(QColor::fromRgba(row.paper));
        // A sheet with its top-right corner folded.
        const QPoint sheet[] = {{2, 1}, {10, 1}, {13, 4}, {13, 14}, {2, 14}};
        p.drawPolygon(sheet, 5);
        p.drawLine(10, 1, 10, 4);
        p.drawLine(10, 4, 13, 4);
        QFont f = p.font();
        f.setPixelSize(8);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(2, 5, 11, 9), Qt::AlignCenter, QString(QChar(row.mark)));
        return pixmap;
    }
    return {};
}

QIcon TimedMessageIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(20, 50, 120));
    p.setBrush(QColor(60, 110, 200));
    p.drawEllipse(2, 2, 28, 28);
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(16, 16, 16, 7);
    p.drawLine(16, 16, 23, 19);
    return QIcon(pixmap);
}

}  // namespace trellan
