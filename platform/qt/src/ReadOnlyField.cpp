#include "platform/qt/ReadOnlyField.h"

#include <QLineEdit>
#include <QPalette>

namespace platform::qt {

void SetReadOnlyField(QLineEdit& edit, bool readOnly) {
  edit.setReadOnly(readOnly);
  QPalette palette = edit.parentWidget() ? edit.parentWidget()->palette() : edit.palette();
  if (readOnly) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
  }
  edit.setPalette(palette);
  // Where a text is too long for the field, its start shows rather than its tail.
  if (readOnly) edit.setCursorPosition(0);
}

}  // namespace platform::qt
