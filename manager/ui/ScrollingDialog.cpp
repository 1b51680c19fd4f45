/*
 * Lays two scroll bars over a child widget and moves that widget as a model decides. A bar's
 * action becomes a scroll code, and OnScrollMessage asks model_ for the new position and pixel
 * shift and applies both. Resizing asks the same model which bars to show. FinishLayout has to
 * come before the first show, because InitScrolling takes the size it finds then as the designed
 * one.
 */
#include "ScrollingDialog.h"

#include <QScrollBar>
#include <QSignalBlocker>

namespace trellan {

CResizableScrollDlg::CResizableScrollDlg(int templateId, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags),
      body_(new QWidget(this)),
      vbar_(new QScrollBar(Qt::Vertical, this)),
      hbar_(new QScrollBar(Qt::Horizontal, this)) {
    setObjectName(QString::number(templateId));
    for (QScrollBar* bar : {vbar_, hbar_}) {
        bar->setRange(0, 100);
        bar->hide();
        const bool vertical = bar == vbar_;
        connect(bar, &QScrollBar::actionTriggered, this, [this, bar, vertical](int action) {
            int code = -1;
            switch (action) {
                case QAbstractSlider::SliderSingleStepSub: code = kLineUp; break;
                case QAbstractSlider::SliderSingleStepAdd: code = kLineDown; break;
                case QAbstractSlider::SliderPageStepSub: code = kPageUp; break;
                case QAbstractSlider::SliderPageStepAdd: code = kPageDown; break;
                case QAbstractSlider::SliderMove: code = kThumbPosition; break;
                default: return;
            }
            // Qt emits actionTriggered when the slider position has moved but the value has not,
            // so the wanted position must be read here, before the reset below loses it.
            const int thumb = bar->sliderPosition();
            // The model decides the position: undo the bar's own move first.
            bar->setSliderPosition(bar->value());
            OnScrollMessage(vertical, code, thumb);
        });
    }
}

void CResizableScrollDlg::FinishLayout() {
    body_->adjustSize();
    body_->move(0, 0);
    resize(body_->size());
}

void CResizableScrollDlg::InitScrolling() {
    // A dialog can be shown again after it was made smaller; taking the sizes twice would make the
    // smaller size the designed one.
    if (initialised_) return;
    initialised_ = true;
    const QRect frame = frameGeometry();
    model_.Init(width(), height(), std::max(frame.width(), width()), std::max(frame.height(), height()));
    if (model_.maxTrackWidth() > 0) setMaximumWidth(model_.initClientWidth());
    if (model_.maxTrackHeight() > 0) setMaximumHeight(model_.initClientHeight());
    ApplyStyle(0);
}

void CResizableScrollDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    InitScrolling();
}

void CResizableScrollDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Before initialisation the model has no sizes to work with, and a resize set off by the
    // handling below must not enter the model again; both cases only move the bars.
    if (!initialised_ || inResize_) {
        PlaceBars();
        return;
    }
    inResize_ = true;
    const QRect frame = frameGeometry();
    // The client size leaves out visible bars: 300 wide with a 16-pixel vertical bar gives 284.
    // isVisibleTo answers correctly even while the dialog itself is hidden.
    const int cx = width() - (vbar_->isVisibleTo(this) ? vbar_->sizeHint().width() : 0);
    const int cy = height() - (hbar_->isVisibleTo(this) ? hbar_->sizeHint().height() : 0);
    const ScrollModel::SizeResult r =
        model_.OnSize(style_, std::max(frame.width(), width()), std::max(frame.height(), height()), cx, cy);
    if (r.vertPositionSet) {
        const QSignalBlocker block(vbar_);
        vbar_->setValue(r.vertPosition);
    }
    if (r.style != style_) ApplyStyle(r.style);
    PlaceBars();
    inResize_ = false;
}

void CResizableScrollDlg::ApplyStyle(std::uint32_t style) {
    style_ = style;
    vbar_->setVisible((style & kStyleVScroll) != 0);
    hbar_->setVisible((style & kStyleHScroll) != 0);
    PlaceBars();
}

void CResizableScrollDlg::PlaceBars() {
    const int vw = vbar_->sizeHint().width();
    const int hh = hbar_->sizeHint().height();
    const bool v = vbar_->isVisibleTo(this), h = hbar_->isVisibleTo(this);
    // Each bar gives up the corner only when the other is shown. At 300 by 200 with both bars 16
    // thick, the vertical one is 184 high and the horizontal one 284 wide.
    vbar_->setGeometry(width() - vw, 0, vw, height() - (h ? hh : 0));
    hbar_->setGeometry(0, height() - hh, width() - (v ? vw : 0), hh);
    vbar_->raise();
    hbar_->raise();
}

void CResizableScrollDlg::OnScrollMessage(bool vertical, int code, int thumb) {
    QScrollBar* bar = vertical ? vbar_ : hbar_;
    const ScrollModel::ScrollResult r = model_.OnScroll(vertical, code, thumb, bar->value());
    if (!r.handled) return;
    if (r.pixels) body_->move(body_->pos() + (vertical ? QPoint(0, r.pixels) : QPoint(r.pixels, 0)));
    {
        const QSignalBlocker block(bar);
        bar->setValue(r.position);
    }
    // The value is read back because setValue clamps to the bar's range of 0 to 100, so the model
    // remembers what the bar really shows.
    model_.SetLast(vertical, bar->value());
}

}  // namespace trellan
