/*
 * Draws a bar of panes along the bottom of a dialog and shows the machine's job state in it.
 * CDlgStatusBar makes room by growing its parent's margin and size, lays the panes out from the
 * right edge and paints them. CJobStatusBar adds the window whose messages feed the logic, copies
 * the logic's texts into the panes through Render and paints two panes as coloured circles. Create
 * must come before Initialize, because it fixes the height that SetIndicators reserves.
 */
#include "JobStatusBar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLayout>
#include <QSpacerItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include <platform/qt/WindowFit.h>
#include <platform/Window.h>

#include "DialogWindow.h"
#include "ListControls.h"

namespace trellan {
namespace {

constexpr int kPaneWidth = 80;
constexpr int kLedPaneWidth = 24;

}  // namespace

CDlgStatusBar::CDlgStatusBar(QWidget* parent) : QWidget(parent) {}

CDlgStatusBar::~CDlgStatusBar() {
    // A parent that is going has already deleted its layout (and the items in it): nothing to give
    // back then. One that stays (a dialog built once, shown with a new bar each time) gets its size
    // back, so that each showing adds the bar once.
    QWidget* parent = parentWidget();
    QLayout* layout = parent ? parent->layout() : nullptr;
    if (!layout) return;
    if (widthItem_) {
        // removeItem hands the spacer back without deleting it, so the bar deletes it.
        layout->removeItem(widthItem_);
        delete widthItem_;
        widthItem_ = nullptr;
    }
    if (addedHeight_) {
        QMargins m = layout->contentsMargins();
        m.setBottom(std::max(0, m.bottom() - addedHeight_));
        layout->setContentsMargins(m);
        parent->resize(parent->width(), std::max(parent->minimumHeight(), parent->height() - addedHeight_));
        addedHeight_ = 0;
    }
    layout->invalidate();
}

bool CDlgStatusBar::Create(QWidget* parent, std::uint32_t, int id) {
    setObjectName(QString::number(id));
    if (parent) {
        setFont(parent->font());
        parent->installEventFilter(this);
    }
    textColour_ = palette().color(QPalette::WindowText);
    setFixedHeight(fontMetrics().height() + 8);
    return true;
}

bool CDlgStatusBar::SetIndicators(const std::vector<int>& ids) {
    panes_.clear();
    for (int id : ids) panes_.push_back({id, kPaneWidth, {}});
    QWidget* parent = parentWidget();
    if (parent && !addedHeight_) {
        if (QLayout* layout = parent->layout()) {
            QMargins m = layout->contentsMargins();
            // The margin and the parent grow by the same height, so the contents keep their size
            // and the bar covers just the new strip. addedHeight_ tells the destructor what to
            // take back.
            m.setBottom(m.bottom() + height());
            layout->setContentsMargins(m);
            addedHeight_ = height();
        }
        // A bottom bar takes no width.
        parent->resize(parent->width(), parent->height() + height());
    }
    Place();
    show();
    KeepParentWide();
    return true;
}

void CDlgStatusBar::SetPaneText(int pane, const std::string& text) {
    if (pane < 0 || pane >= paneCount() || panes_[pane].text == text) return;
    panes_[pane].text = text;
    KeepParentWide();
    update();
}

void CDlgStatusBar::ReserveTexts(int pane, const std::vector<std::string>& texts) {
    if (pane < 0 || pane >= paneCount()) return;
    // Holding room for the longest text keeps the dialog from widening in steps as the texts
    // change.
    for (const std::string& text : texts) panes_[pane].reserved = std::max(panes_[pane].reserved, TextWidth(text));
    KeepParentWide();
    update();
}

int CDlgStatusBar::TextWidth(const std::string& text) const {
    // The text's advance and the pane's inner margins (PaneTextRect), and one pixel to spare.
    return fontMetrics().horizontalAdvance(QString::fromStdString(text)) + 3 + 2 + 1;
}

int CDlgStatusBar::PaneWidth(int pane) const {
    const Pane& p = panes_[pane];
    const int text = p.ownerDraw ? 0 : std::max(p.reserved, TextWidth(p.text));
    // Pane 0 needs room for its text alone, since it takes what the others leave. Another pane
    // uses its set width until its text is wider: 160 with a text of 190 gives 190.
    return pane == 0 ? text : std::max(p.width, text);
}

int CDlgStatusBar::NeededWidth() const {
    if (panes_.empty()) return 0;
    // The gaps match PaneRect: panes of 100, 160, 24 and 24 need 2 + 102 + 162 + 26 + 26 = 318.
    int width = 2 + PaneWidth(0) + 2;
    for (int i = 1; i < paneCount(); ++i) width += PaneWidth(i) + 2;
    return width;
}

void CDlgStatusBar::KeepParentWide() {
    QWidget* parent = parentWidget();
    const int need = NeededWidth();
    // The kept width grows and does not shrink, so the dialog does not jump back when a shorter
    // text comes.
    if (!parent || need <= keptWidth_) return;
    keptWidth_ = need;
    if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) {
        const QMargins m = box->contentsMargins();
        // A spacer without height carries the width, because a layout works out its parent's
        // minimum size from its items. The margins are taken off first: 318 with 9 on both sides
        // leaves 300.
        const int inner = std::max(0, need - m.left() - m.right());
        if (!widthItem_) {
            widthItem_ = new QSpacerItem(inner, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
            box->addSpacerItem(widthItem_);
        } else {
            widthItem_->changeSize(inner, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        }
        box->invalidate();
    } else {
        parent->setMinimumWidth(std::max(parent->minimumWidth(), need));
    }
    if (parent->isWindow()) platform::qt::GrowToContent(*parent);
}

std::string CDlgStatusBar::PaneText(int pane) const { return pane >= 0 && pane < paneCount() ? panes_[pane].text : ""; }

void CDlgStatusBar::SetPaneWidth(int pane, int width) {
    if (pane >= 0 && pane < paneCount()) panes_[pane].width = width;
    KeepParentWide();
    update();
}

void CDlgStatusBar::SetOwnerDraw(int pane, bool on) {
    if (pane >= 0 && pane < paneCount()) panes_[pane].ownerDraw = on;
}

QRect CDlgStatusBar::PaneRect(int pane) const {
    if (pane < 0 || pane >= paneCount()) return {};
    // Panes after the first keep their widths from the right edge; pane 0 takes the rest.
    int right = width() - 2;
    for (int i = paneCount() - 1; i > pane; --i) right -= PaneWidth(i) + 2;
    const int left = pane == 0 ? 2 : right - PaneWidth(pane);
    // Both corners given to QRect lie inside it, hence the - 1 and - 3. In a bar 400 wide with
    // panes of 160, 24 and 24 after the first, right falls from 398 to 372, 346 and 184, so pane 0
    // covers x 2 to 183.
    return QRect(QPoint(left, 2), QPoint(right - 1, height() - 3));
}

QRect CDlgStatusBar::PaneTextRect(int pane) const { return PaneRect(pane).adjusted(3, 0, -2, 0); }

void CDlgStatusBar::Place() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    setGeometry(0, parent->height() - height(), parent->width(), height());
    raise();
}

bool CDlgStatusBar::eventFilter(QObject* watched, QEvent* event) {
    // The parent already has its new size when this event arrives.
    if (watched == parentWidget() && event->type() == QEvent::Resize) Place();
    return QWidget::eventFilter(watched, event);
}

void CDlgStatusBar::DoPaint(QPainter& p) {
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(textColour_);
    for (int i = 0; i < paneCount(); ++i) {
        const QRect r = PaneRect(i);
        p.setPen(palette().color(QPalette::Mid));
        // A one-pixel pen draws the right and bottom edges one pixel outside the rectangle, so it
        // is made smaller to keep the frame in the pane.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(textColour_);
        if (panes_[i].ownerDraw)
            DrawItem(p, i, r);
        else
            p.drawText(PaneTextRect(i), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       QString::fromStdString(panes_[i].text));
    }
}

void CDlgStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    DoPaint(p);
}

void CDlgStatusBar::DrawItem(QPainter&, int, const QRect&) {}

class CJobStatusBar::Receiver : public platform::Window {
public:
    explicit Receiver(CJobStatusBar& bar) : platform::Window({}, "Job Status Bar"), bar_(bar) {}
    // A message with lParam 0 holds no pointer and passes whatever process posted it; kLinkNotice
    // passes too, with or without an lParam.
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Records arrive as pointers from the client library in this process only.
        if (lParam && message != JobStatusBarLogic::kLinkNotice && DropPostFromOtherProcess("Job status bar", message))
            return 0;
        if (bar_.logic_.OnMessage(message, wParam, lParam)) bar_.Render();
        return 0;
    }

private:
    CJobStatusBar& bar_;
};

CJobStatusBar::CJobStatusBar(DialogCalls& calls, QWidget* parent) : CDlgStatusBar(parent), logic_(calls) {}

// Withdraws while receiver_ still exists; the base destructor then gives the parent its size back.
CJobStatusBar::~CJobStatusBar() { Unregister(); }

void CJobStatusBar::Initialize(HWND owner) {
    if (receiver_) return;
    receiver_ = std::make_unique<Receiver>(*this);
    // The four panes share one id, so the code addresses them by position. They are set up before
    // the logic starts, because Render and the colours rely on panes 0 to 3.
    SetIndicators(std::vector<int>(4, JobStatusBarLogic::kIndicatorId));
    SetPaneWidth(1, 2 * kPaneWidth);
    SetPaneWidth(2, kLedPaneWidth);
    SetPaneWidth(3, kLedPaneWidth);
    SetOwnerDraw(2, true);
    SetOwnerDraw(3, true);
    ReserveTexts(0, JobStatusBarLogic::StateTexts());
    logic_.Initialize(receiver_->handle(), owner);
    Render();
}

void CJobStatusBar::Unregister() {
    if (!receiver_ || logic_.closed()) return;
    logic_.Unregister();
    update();
}

HWND CJobStatusBar::Handle() const { return receiver_ ? receiver_->handle() : 0; }

void CJobStatusBar::Render() {
    for (int i = 0; i < 4; ++i) SetPaneText(i, logic_.view().panes[i]);
    update();
}

void CJobStatusBar::DrawItem(QPainter& p, int pane, const QRect& rect) {
    // The pane less 2 pixels on every side; a circle as high as that, centred across.
    const QRect r = rect.adjusted(2, 2, -2, -2);
    const int h = r.height();
    // For a pane 24 by 19, r is 20 by 15 and the circle 15 wide, starting at r.left() + 10 - 7, 3
    // pixels in.
    const int left = r.left() + r.width() / 2 - h / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(FromColorRef(logic_.view().colours[pane]));
    p.drawEllipse(QRect(left, r.top(), h, h));
    p.restore();
}

void CJobStatusBar::OnCommand(int command) {
    logic_.OnCommand(command);
    Render();
}

void CJobStatusBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        CDlgStatusBar::mousePressEvent(event);
        return;
    }
    logic_.OnRightClick();
    Render();
    setFocus();
    QMenu menu(this);
    menu.setObjectName("StatusBarMenu");
    const auto items = logic_.Menu();
    AddMenuItems(menu, items);
    QAction* chosen = RunPopup(menu, event->globalPosition().toPoint());
    // Without a chosen action no command runs. The action's data holds the command number that
    // OnCommand takes.
    if (chosen) OnCommand(chosen->data().toInt());
}

}  // namespace trellan
