/*
 * Shows a modal message box whose geometry is computed before a widget is placed. The constructor
 * passes ScreenMetrics to ComputeLayout and keeps the result in layout_, which then sizes the
 * dialog, places the controls and tells paintEvent where to draw the text. A push button closes
 * the box through done with its result code, and RunCustomMessageBox turns the outcome of exec
 * into the caller's value.
 */
#include "message_box_dialog.h"

#include "pictures.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace ambrel::ui {
namespace {

constexpr int kLogoSize = 48;
constexpr int kIconSize = 32;

// Swaps the "U" picture for the "D" one while held down. It takes no focus, so the keyboard stays
// with the push buttons, and it starts hidden until the constructor places it.
QPushButton* PictureButton(QWidget* parent, int id, const QString& name, int size) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::number(id));
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(size, size));
    b->setIcon(Picture(name + "U", size));
    QObject::connect(b, &QPushButton::pressed, b, [b, name, size] { b->setIcon(Picture(name + "D", size)); });
    QObject::connect(b, &QPushButton::released, b, [b, name, size] { b->setIcon(Picture(name + "U", size)); });
    b->hide();
    return b;
}

QRect ToQt(const Rect& r) { return QRect(r.left, r.top, r.width, r.height); }

}  // namespace

CCustomMessageBox::CCustomMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t style)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), text_(text) {
    setObjectName("102");
    setWindowTitle(caption);
    // The same grey that Picture fills its pixmaps with, so the pictures blend into the dialog.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(pal);
    setAutoFillBackground(true);

    layout_ = ComputeLayout(ScreenMetrics(), text.toStdString(), style);
    // Fixed, because the layout is computed once and would not follow a resize.
    setFixedSize(layout_.dialog.width, layout_.dialog.height);
    move(layout_.dialog.left, layout_.dialog.top);

    // Every control exists and stays hidden until the layout places it.
    struct {
        int id;
        const char* label;
    } pushes[] = {{kIdOk, "&OK"},       {kIdYes, "&Yes"},     {kIdNo, "&No"},        {kIdCancel, "&Cancel"},
                  {kIdAbort, "&Abort"}, {kIdRetry, "&Retry"}, {kIdIgnore, "&Ignore"}};
    for (const auto& p : pushes) {
        auto* b = new QPushButton(QString::fromLatin1(p.label), this);
        b->setObjectName(QString::number(p.id));
        // Otherwise a focused button would take over Enter from the default button chosen below.
        b->setAutoDefault(false);
        QPalette bp = b->palette();
        bp.setColor(QPalette::Button, QGuiApplication::palette().color(QPalette::Button));
        b->setPalette(bp);
        b->hide();
        const int32_t result = ResultOf(p.id);
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
    }
    QPushButton* logo = PictureButton(this, kIdLogo, "QLNLOGO", kLogoSize);
    const char* icons[] = {"QUESTION", "STOP", "EXCLAMATION", "INFORMATION"};
    const int iconIds[] = {kIdQuestion, kIdStop, kIdExclamation, kIdInformation};
    // icons and iconIds run in parallel: the same index must mean the same picture in both.
    for (int i = 0; i < 4; ++i) {
        QPushButton* icon = PictureButton(this, iconIds[i], icons[i], kIconSize);
        if (iconIds[i] == layout_.iconId) {
            icon->setGeometry(ToQt(layout_.icon));
            icon->show();
        }
    }
    logo->setGeometry(ToQt(layout_.logo));
    logo->show();
    for (const PlacedButton& placed : layout_.buttons) {
        // The lookup goes by object name, so an id that ButtonsOf can yield must also stand in
        // pushes, or b is null here.
        auto* b = findChild<QPushButton*>(QString::number(placed.id));
        b->setGeometry(ToQt(placed.rect));
        b->show();
        if (placed.id == layout_.defaultButton) {
            b->setDefault(true);
            b->setFocus();
        }
    }
}

Metrics CCustomMessageBox::ScreenMetrics() const {
    Metrics m;
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the layout assumes 800 by 600.
    QRect geometry = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    m.screenWidth = geometry.width();
    m.screenHeight = geometry.height();
    QFontMetrics fm(font());
    m.charHeight = fm.height();
    m.button = {std::max(75, fm.horizontalAdvance("Cancel") + 24), std::max(23, fm.height() + 10)};
    // 48 + 8 gives 56, from which ComputeLayout makes a margin of 56 + 24 = 80.
    m.logo = {kLogoSize + 8, kLogoSize + 8};
    m.icon = {kIconSize + 8, kIconSize + 8};
    QFont f = font();
    // Holds its own copy of the font, so it does not depend on the widget. It wraps with the same
    // flag as paintEvent; the huge height leaves only the width as a limit.
    m.measure = [f](const std::string& text, int maxWidth) {
        QFontMetrics metrics(f);
        QRect r = metrics.boundingRect(QRect(0, 0, maxWidth, 1 << 20), Qt::TextWordWrap, QString::fromStdString(text));
        return Size{r.width(), r.height()};
    };
    return m;
}

void CCustomMessageBox::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setBackgroundMode(Qt::TransparentMode);
    p.drawText(ToQt(layout_.text), Qt::TextWordWrap, text_);
}

// No button result is 0, the value of QDialog::Rejected, so a closed box cannot be mistaken for a
// pressed button.
int32_t RunCustomMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t style) {
    CCustomMessageBox box(parent, text, caption, style);
    int result = box.exec();
    // Closing the box (or Escape) counts as Cancel.
    return result == QDialog::Rejected ? kResultCancel : result;
}

}  // namespace ambrel::ui
