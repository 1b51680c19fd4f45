// The manager's pictures, drawn here: the medium type bitmaps of the tray list (117 to 123) and
// the Timed Message dialog's icon (133).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace trellan {

inline constexpr int kTrayBitmapSize = 16;
// Bitmap 117 to 123; a null pixmap for any other id.
QPixmap TrayBitmap(int id);
QIcon TimedMessageIcon();

}  // namespace trellan
