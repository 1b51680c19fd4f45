#pragma once
// A read-only edit that looks read-only, as the dialogs' read-only edits do on Windows: its
// background is the dialog's own face rather than the white of a field that takes typing. Qt's
// read-only line edits otherwise look exactly like editable ones.
#include "platform/qt/QtBridge.h"

class QLineEdit;
class QPlainTextEdit;

namespace platform::qt {

// Makes the edit read-only (or editable again) and gives it the matching look.
PLATFORM_QT_API void SetReadOnlyField(QLineEdit& edit, bool readOnly);
// The same for a text of several lines.
PLATFORM_QT_API void SetReadOnlyField(QPlainTextEdit& edit, bool readOnly);

}  // namespace platform::qt
