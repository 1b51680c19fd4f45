// Pictures of the dialogs for a reviewer: a PNG of a widget into screenshots/ of the build
// directory, named by dialog id and state. Never compared.
#pragma once

#include <QDir>
#include <QWidget>

#include <string>

namespace trellan::test {

inline void SaveScreenshot(QWidget& widget, const std::string& name) {
  const QString dir = QStringLiteral(TKV_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  widget.grab().save(dir + "/" + QString::fromStdString(name) + ".png");
}

}  // namespace trellan::test
