#include "platform/qt/ReadOnlyField.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QVariant>

namespace platform::qt {
namespace {

void ApplyLook(QWidget& edit, bool readOnly) {
    QPalette palette = QApplication::palette(&edit);
    if (readOnly)
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    edit.setPalette(palette);
}

// Applies the look again when the widget is polished for its first show and whenever the
// application's palette or style changes, so the look follows the palette in force then rather
// than the one at construction.
template <class Edit>
class LookKeeper : public QObject {
public:
    explicit LookKeeper(Edit& edit) : QObject(&edit), edit_(edit) { edit.installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &edit_ &&
            (event->type() == QEvent::Polish || event->type() == QEvent::ApplicationPaletteChange ||
             event->type() == QEvent::StyleChange))
            ApplyLook(edit_, edit_.isReadOnly());
        return QObject::eventFilter(watched, event);
    }

private:
    Edit& edit_;
};

template <class Edit>
void KeepLook(Edit& edit, bool readOnly) {
    edit.setReadOnly(readOnly);
    if (!edit.property("tkvReadOnlyLook").toBool()) {
        edit.setProperty("tkvReadOnlyLook", true);
        new LookKeeper<Edit>(edit);
    }
    ApplyLook(edit, readOnly);
}

}  // namespace

void SetReadOnlyField(QPlainTextEdit& edit, bool readOnly) { KeepLook(edit, readOnly); }

void SetReadOnlyField(QLineEdit& edit, bool readOnly) {
    KeepLook(edit, readOnly);
    // Where a text is too long for the field, its start shows rather than its tail.
    if (readOnly) edit.setCursorPosition(0);
}

}  // namespace platform::qt
