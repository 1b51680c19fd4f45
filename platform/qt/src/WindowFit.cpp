/*
 * Sizes and places windows and fields so that their text, caption and neighbours stay visible,
 * within the screen's available area. Widening a field for its text raises its minimum width and
 * then has its window grow, which may move that window back from the right and bottom edges.
 * Another part finds a modal dialog standing in the always-on-top layer and moves a given window
 * clear of it. Nothing is remembered between calls: each measures the widgets as they are then.
 */
#include "platform/qt/WindowFit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace platform::qt {
namespace {

QRect ScreenArea(const QWidget& w) {
    QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void GrowToContent(QWidget& window) {
    // A window not shown yet takes its layout's size when it is shown.
    if (!window.isVisible()) return;
    QSize need = window.sizeHint();
    if (QLayout* layout = window.layout()) {
        // The layout caches its hints; dropping them makes the sizes below count a change made
        // just before this call.
        layout->invalidate();
        layout->activate();
        need = layout->totalSizeHint().expandedTo(layout->totalMinimumSize());
        // Wrapped text needs less height in a wider window, so the height is asked for the larger
        // of the present and needed widths.
        const int width = std::max(window.width(), need.width());
        if (layout->hasHeightForWidth()) need.setHeight(std::max(need.height(), layout->totalHeightForWidth(width)));
    }
    // Only ever grows, up to the window's maximum size.
    QSize target = window.size().expandedTo(need).boundedTo(window.maximumSize());
    if (target == window.size()) return;
    window.resize(target);
    if (!window.isWindow()) return;
    // Keep the grown window on its screen: move it back from the right and bottom edges.
    const QRect area = ScreenArea(window);
    if (area.isEmpty()) return;
    QRect frame = window.frameGeometry();
    QPoint at = window.pos();
    // The shift is the overhang, limited by the room on the left. On an area from 0 to 1919, a
    // frame from 1500 to 2019 moves left by 100; one from 60 to 2019 moves by 60 only, so its left
    // edge stays on the screen.
    if (frame.right() > area.right()) at.rx() -= std::min(frame.right() - area.right(), frame.left() - area.left());
    if (frame.bottom() > area.bottom()) at.ry() -= std::min(frame.bottom() - area.bottom(), frame.top() - area.top());
    if (at != window.pos()) window.move(at);
}

int LineEditWidthFor(const QLineEdit& edit, const QString& text) {
    // As QLineEdit's own size hint, with the text's advance in place of its standard width.
    const QMargins tm = edit.textMargins();
    const QMargins cm = edit.contentsMargins();
    const QFontMetrics fm = edit.fontMetrics();
    const int w = fm.horizontalAdvance(text) + 1 + 2 * 2 + tm.left() + tm.right() + cm.left() + cm.right();
    const int h = std::max(fm.height(), 14) + 2 + tm.top() + tm.bottom() + cm.top() + cm.bottom();
    // The style adds its own frame around the contents, so the width follows the style in use and
    // whether the edit has a frame.
    QStyleOptionFrame opt;
    opt.initFrom(&edit);
    opt.rect = edit.rect();
    opt.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &edit) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (edit.isReadOnly()) opt.state |= QStyle::State_ReadOnly;
    return edit.style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(w, h), &edit).width();
}

void FitFieldToText(QLineEdit& edit) {
    int width = LineEditWidthFor(edit, edit.text());
    const QRect area = ScreenArea(edit);
    if (!area.isEmpty()) width = std::min(width, area.width() * 9 / 10);
    // The minimum is raised, never lowered: a shorter text later leaves the field as wide as it
    // was.
    if (edit.minimumWidth() >= width) return;
    edit.setMinimumWidth(width);
    if (QWidget* window = edit.window(); window && window != &edit) GrowToContent(*window);
}

// With the bar height taken as at least 20, a caption of 200 pixels and a bar of 24 give 200 + 96
// + 16 = 312.
int TitleWidth(const QWidget& window) {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int bar = std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 20);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + 4 * bar + 16;
}

void FitTitle(QWidget& window) {
    int width = TitleWidth(window);
    const QRect area = ScreenArea(window);
    if (!area.isEmpty()) width = std::min(width, area.width());
    // The frame's own width counts (offscreen it is the window's).
    const int frame = window.frameGeometry().width() - window.width();
    // With a wanted width of 400 and a frame adding 10, the client area becomes 390.
    if (window.width() + frame < width) window.resize(width - frame, window.height());
}

// A dialog without the on-top flag counts too when a window it was opened from has it; the running
// dialog is returned, not that ancestor. Null when no window in the chain has the flag.
QWidget* TopmostModal() {
    QWidget* modal = QApplication::activeModalWidget();
    for (const QWidget* w = modal; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w->windowFlags() & Qt::WindowStaysOnTopHint) return modal;
    return nullptr;
}

void KeepClearOfTopmostModal(QWidget& window) {
    const QWidget* modal = TopmostModal();
    if (!modal || modal == &window || !window.isWindow()) return;
    const QScreen* screen = modal->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The modal dialog and the windows it stands on (a dialog opened from an on-top one).
    QRect over;
    for (const QWidget* w = modal; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w->isVisible()) over |= w->frameGeometry();
    // The window manager's title bar may not be counted yet: room for one.
    constexpr int kGap = 32;
    QSize size = window.frameGeometry().size();
    size.setHeight(size.height() + kGap);
    if (!QRect(window.frameGeometry().topLeft(), size).intersects(over)) return;
    // The inner max keeps the clamp's bounds in order for a window wider than the area, which then
    // starts at the left edge.
    const int x = std::clamp(window.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int y = std::clamp(over.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    const QPoint places[] = {
        {x, over.bottom() + kGap},                   // below
        {x, over.top() - size.height()},             // above
        {over.right() + 1 + kGap / 4, y},            // right
        {over.left() - size.width() - kGap / 4, y},  // left
    };
    // The first place that holds the whole window wins; when none does, the window stays where it
    // is. With the dialogs ending at 700 and a size of 300 high, the place below runs from 732 to
    // 1031 and fits an area ending at 1079.
    for (const QPoint& at : places) {
        if (area.contains(QRect(at, size))) {
            window.move(at);
            return;
        }
    }
}

}  // namespace platform::qt
