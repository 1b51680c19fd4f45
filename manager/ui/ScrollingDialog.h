// The resizable scrolling dialog base: a dialog that can be made smaller than designed, never
// larger, and then shows scroll bars over its designed client area (ScrollModel). Subclasses
// put their controls into body(), then call FinishLayout; the sizes are taken when the dialog is
// first shown (its initialisation).
#pragma once

#include <QDialog>

#include "ListModels.h"

class QScrollBar;

namespace trellan {

class CResizableScrollDlg : public QDialog {
public:
    CResizableScrollDlg(int templateId, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    QWidget* body() const { return body_; }
    // The scroll message of one bar (WM_VSCROLL or WM_HSCROLL): scrolls the client area and moves
    // the bar as ScrollModel says.
    void OnScrollMessage(bool vertical, int code, int thumb = 0);
    const ScrollModel& scrollModel() const { return model_; }
    std::uint32_t scrollStyle() const { return style_; }
    QScrollBar* verticalBar() const { return vbar_; }
    QScrollBar* horizontalBar() const { return hbar_; }
    // The designed sizes are taken (normally at the first show).
    void InitScrolling();

protected:
    // Sizes the dialog to its body's designed size.
    void FinishLayout();
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyStyle(std::uint32_t style);
    void PlaceBars();
    QWidget* body_;
    QScrollBar* vbar_;
    QScrollBar* hbar_;
    ScrollModel model_;
    std::uint32_t style_ = 0;
    bool initialised_ = false;
    bool inResize_ = false;
};

}  // namespace trellan
