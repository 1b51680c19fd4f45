#include "Pictures.h"

#include <QColor>
#include <QFont>
#include <QPainter>

namespace corbel::ui {

QPixmap ConnectionPicture(const QString& name) {
  QPixmap pixmap(120, 48);
  const bool pressed = name.endsWith('D');
  const QString label = name.left(name.size() - 1);
  QColor colour = label == "LOCAL" ? QColor(40, 110, 60) : label == "REMOTE" ? QColor(40, 70, 140) : QColor(120, 90, 30);
  pixmap.fill(pressed ? colour.darker(130) : colour);
  QPainter p(&pixmap);
  p.setPen(pressed ? Qt::black : Qt::white);
  p.drawRect(0, 0, pixmap.width() - 1, pixmap.height() - 1);
  QFont f = p.font();
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pixmap.rect().translated(pressed ? 1 : 0, pressed ? 1 : 0), Qt::AlignCenter, label);
  return pixmap;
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
