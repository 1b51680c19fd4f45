#pragma once
// Windows that fit what they show. A dialog laid out by a Qt layout takes its layout's size when
// it is first shown; these calls keep it fitting when its content grows afterwards (a text shown
// later, lines added, a field that must show a path whole). Windows only grow here, never shrink
// below what the engineer made them, and stay on their screen.
#include <QString>

#include "platform/qt/QtBridge.h"

class QLineEdit;
class QWidget;

namespace platform::qt {

// Grows a shown window to its layout's size hint (the height its width needs, where the content
// wraps words), keeping its top-left corner unless that would push it off its screen. A window not
// shown yet is left alone: it takes its layout's size when it is shown.
PLATFORM_QT_API void GrowToContent(QWidget& window);

// The width at which the edit shows the text whole, frame and margins included.
PLATFORM_QT_API int LineEditWidthFor(const QLineEdit& edit, const QString& text);

// Gives a field that shows a whole text (a path, a name) at least the width its current text
// needs, bounded by its screen's width, and grows its window to match.
PLATFORM_QT_API void FitFieldToText(QLineEdit& edit);

// The width a window needs for its caption to show whole in a title bar: the caption in the bold
// title font, with room for the icon and three buttons.
PLATFORM_QT_API int TitleWidth(const QWidget& window);

// Widens the window to TitleWidth (bounded by its screen).
PLATFORM_QT_API void FitTitle(QWidget& window);

// The always-on-top modal dialog that is up (the active modal widget, when it stays on top), or
// null.
PLATFORM_QT_API QWidget* TopmostModal();

// A window shown while an always-on-top modal dialog is up goes where that dialog does not cover
// it: below it, else above it, as far as its screen allows. The dialog keeps its place. Call it
// once the window is shown.
PLATFORM_QT_API void KeepClearOfTopmostModal(QWidget& window);

}  // namespace platform::qt
