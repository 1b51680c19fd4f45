// The suite's message box as a Qt dialog (dialog 102): grey, topmost, the logo
// on the right, the icon picture on the left, the buttons of the style.
#pragma once

#include "message_box_layout.h"

#include <QDialog>
#include <QString>

namespace ambrel::ui {

class CCustomMessageBox : public QDialog {
public:
    CCustomMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t style);
    const Layout& layout() const { return layout_; }
    // Metrics of this widget's font and screen.
    Metrics ScreenMetrics() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Layout layout_;
};

// Shows the box modally and returns the button pressed (Cancel when closed).
int32_t RunCustomMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t style);

}  // namespace ambrel::ui
