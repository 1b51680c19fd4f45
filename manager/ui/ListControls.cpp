/*
 * Implements the dialogs' list boxes on QListWidget, with helpers for colours and popup menus. The
 * extent lists scroll sideways over a width set from outside; CHorzScrollListBox takes that width
 * from model_, which it updates with every line added or removed. CCustomListBox keeps its content
 * in rows_ beside empty list items, and its delegate paints row k for item k, so both must change
 * together. Popup menus go through RunPopup, and the chosen action's data carries the command
 * number.
 */
#include "ListControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace trellan {
namespace {

// A local static is built at first use, so a runner can be set even during start-up of other
// statics.
PopupRunner& Runner() {
    static PopupRunner runner;
    return runner;
}

}  // namespace

// A COLORREF keeps red in its lowest byte: 0x0000FF becomes pure red and 0x00FF00 pure green.
QColor FromColorRef(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Hands back the previous runner so that the caller can put it back later; an empty runner
// restores the normal menu.
PopupRunner SetPopupRunner(PopupRunner runner) {
    PopupRunner previous = std::move(Runner());
    Runner() = std::move(runner);
    return previous;
}

// Blocks until the menu closes when no runner is set; the result is null if nothing was chosen.
QAction* RunPopup(QMenu& menu, const QPoint& globalPoint) {
    return Runner() ? Runner()(menu, globalPoint) : menu.exec(globalPoint);
}

void AddMenuItems(QMenu& menu, std::span<const MenuItem> items) {
    for (const MenuItem& item : items) {
        QAction* a = menu.addAction(QString::fromStdString(item.text));
        a->setData(item.command);
        // The command number as object name lets an action be found with findChild.
        a->setObjectName(QString::number(item.command));
    }
}

CExtentListBox::CExtentListBox(int id, QWidget* parent) : QListWidget(parent) {
    setObjectName(QString::number(id));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The extent is in pixels, so the scroll steps must be pixels as well.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void CExtentListBox::SetHorizontalExtent(int extent) {
    extent_ = std::max(0, extent);
    ApplyExtent();
}

// The base class sets the scroll range from its own item widths, so the extent's range has to be
// put back after it.
void CExtentListBox::updateGeometries() {
    QListWidget::updateGeometries();
    ApplyExtent();
}

void CExtentListBox::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    ApplyBarPolicy();
}

void CExtentListBox::ApplyBarPolicy() {
    // The room for the text: the frame's contents less a vertical bar's width when one shows. A
    // horizontal bar only takes height, so showing it never widens that room; the decision
    // cannot turn back on itself.
    int room = contentsRect().width();
    // With contents 200 wide and a vertical bar of 16, the room is 184: an extent of 190 shows the
    // horizontal bar, which it would not do without the vertical one.
    if (verticalScrollBar()->isVisible()) room -= verticalScrollBar()->sizeHint().width();
    const Qt::ScrollBarPolicy wanted = extent_ > room ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    // Changing the policy lays the widget out again and can lead back here through a resize, so it
    // is set only when it differs.
    if (horizontalScrollBarPolicy() != wanted) setHorizontalScrollBarPolicy(wanted);
}

void CExtentListBox::ApplyExtent() {
    ApplyBarPolicy();
    // The range is the part that does not fit: an extent of 300 in a viewport of 184 scrolls by
    // 116, and a smaller extent gives 0.
    const int range = std::max(0, extent_ - viewport()->width());
    if (horizontalScrollBar()->maximum() != range || horizontalScrollBar()->minimum() != 0)
        horizontalScrollBar()->setRange(0, range);
}

CHorzScrollListBox::CHorzScrollListBox(int id, QWidget* parent) : CExtentListBox(id, parent) {
    // At least 1, so the model never works with a zero character width.
    model_.SetAverageWidth(std::max(1, fontMetrics().averageCharWidth()));
}

// Each line goes into the model and the list alike, because DeleteString later removes it from the
// model by its text.
void CHorzScrollListBox::AddString(const std::string& text) {
    model_.Add(text);
    addItem(QString::fromStdString(text));
    SetHorizontalExtent(model_.extent());
}

void CHorzScrollListBox::InsertString(int index, const std::string& text) {
    model_.Add(text);
    // A negative index appends at the end.
    insertItem(index < 0 ? count() : index, QString::fromStdString(text));
    SetHorizontalExtent(model_.extent());
}

void CHorzScrollListBox::DeleteString(int index) {
    QListWidgetItem* it = item(index);
    if (!it) return;
    // The text is read before the item is deleted. takeItem passes ownership to the caller, hence
    // the delete.
    model_.Remove(it->text().toStdString());
    delete takeItem(index);
    SetHorizontalExtent(model_.extent());
}

void CHorzScrollListBox::ResetContent() {
    model_.Reset();
    clear();
    SetHorizontalExtent(model_.extent());
}

std::vector<std::string> CHorzScrollListBox::Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < count(); ++i) lines.push_back(item(i)->text().toStdString());
    return lines;
}

void CHorzScrollListBox::changeEvent(QEvent* event) {
    CExtentListBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) model_.SetAverageWidth(std::max(1, fontMetrics().averageCharWidth()));
}

// Sets a clip and a pen and does not restore them; CRow::Draw saves and restores the painter
// around each cell.
void CTextCell::DrawText(QPainter& p, const QRect& r, bool opaque) const {
    if (!s_) return;
    p.setClipRect(r);
    const QString text = QString::fromStdString(*s_);
    if (opaque) {
        // Only the area behind the text gets the text background, cut to the cell; the rest keeps
        // the fill colour.
        const QRect bounds =
            p.fontMetrics().boundingRect(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        p.fillRect(bounds.intersected(r), FromColorRef(textBack_));
    }
    p.setPen(FromColorRef(text_));
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

void CTextCell::Draw(QPainter& p, const QRect& r) const {
    p.fillRect(r, FromColorRef(fill_));
    DrawText(p, r, true);
}

void CBitmapCell::Draw(QPainter& p, const QRect& r) const {
    p.fillRect(r, FromColorRef(fill_));
    int textLeft = r.left();
    if (bitmapId_ != 0 && !bitmap_.isNull()) {
        p.setClipRect(r);
        p.drawPixmap(r.left() + 1, r.top() + 1, bitmap_);
        // One pixel is left free on each side of the bitmap: with the cell at 10 and a bitmap 16
        // wide, it covers 11 to 26 and the text starts at 28. Without a bitmap the text starts at
        // the cell's edge.
        textLeft = r.left() + 1 + bitmap_.width() + 1;
    }
    DrawText(p, QRect(QPoint(textLeft, r.top()), r.bottomRight()), false);
}

// Takes ownership and returns the new cell's index.
int CRow::AddCell(std::unique_ptr<CTextCell> cell) {
    cells_.push_back(std::move(cell));
    return Count() - 1;
}

void CRow::RemoveCell(int index) {
    if (index >= 0 && index < Count()) cells_.erase(cells_.begin() + index);
}

const CTextCell* CRow::Cell(int index) const { return index >= 0 && index < Count() ? cells_[index].get() : nullptr; }

void CRow::Draw(QPainter& p, const QRect& r) const {
    p.fillRect(r, Qt::white);
    // Windows rectangles: right and bottom exclusive. Cell k spans L+1+before to L+through, top
    // to B-1, so a white column stays left of every cell and a white line below them.
    const int left = r.left();
    const int bottom = r.bottom() + 1;
    int before = 0;
    for (const auto& cell : cells_) {
        const int through = before + static_cast<int>(cell->width());
        const QRect cr(QPoint(left + 1 + before, r.top()), QPoint(left + through - 1, bottom - 2));
        p.save();
        // A width of 0 or 1 leaves no pixel to draw, so the cell is skipped, though its width
        // still counts for the next one.
        if (cr.isValid()) cell->Draw(p, cr);
        p.restore();
        before = through;
    }
}

// Exclusive-or with white flips every colour bit, so black becomes white and inverting again
// restores the row.
void CRow::Invert(QPainter& p, const QRect& r) const {
    p.save();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(r, Qt::white);
    p.restore();
}

// Paints the CRow with the item's index instead of the item's own empty text. The size hint keeps
// each row at least 4 pixels higher than the font.
class CCustomListBox::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CCustomListBox& list) : QStyledItemDelegate(&list), list_(list) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const CRow* row = list_.Row(index.row());
        if (!row) return;
        p->save();
        row->Draw(*p, option.rect);
        if (option.state & QStyle::State_Selected) row->Invert(*p, option.rect);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(std::max(s.height(), option.fontMetrics.height() + 4));
        return s;
    }

private:
    CCustomListBox& list_;
};

CCustomListBox::CCustomListBox(int id, QWidget* parent) : QListWidget(parent) {
    setObjectName(QString::number(id));
    setItemDelegate(new Delegate(*this));
}

CCustomListBox::~CCustomListBox() = default;

// Header widgets are found by their id as object name among the parent's children, and a missing
// one counts as the list's left edge. Positions are taken as they are now, in global coordinates
// so that headers and list compare directly; call this after the dialog has been laid out.
void CCustomListBox::SetColumns(std::span<const int> ids) {
    widths_.clear();
    if (ids.empty()) return;
    QWidget* parent = parentWidget();
    const int listLeft = mapToGlobal(QPoint(0, 0)).x();
    const int listRight = listLeft + width();
    std::vector<int> lefts;
    // Starts at 1: the first column needs no header position, since the list's left edge is passed
    // separately.
    for (std::size_t i = 1; i < ids.size(); ++i) {
        QWidget* header = parent ? parent->findChild<QWidget*>(QString::number(ids[i])) : nullptr;
        lefts.push_back(header ? header->mapToGlobal(QPoint(0, 0)).x() : listLeft);
    }
    widths_ = ColumnWidths(listLeft, listRight, lefts);
}

int CCustomListBox::AddRow(std::unique_ptr<CRow> row, bool scroll) {
    if (!row) return -1;
    // The row is stored before its item is added, so no item is ever without a row to paint.
    rows_.push_back(std::move(row));
    addItem(QString());
    if (scroll) scrollToBottom();
    return rowCount() - 1;
}

void CCustomListBox::DeleteRow(int index) {
    if (index < 0 || index >= rowCount()) return;
    // The item goes before its row, again so that rows_ is never shorter than the list.
    delete takeItem(index);
    rows_.erase(rows_.begin() + index);
}

void CCustomListBox::ResetRows() {
    clear();
    rows_.clear();
}

const CRow* CCustomListBox::Row(int index) const {
    return index >= 0 && index < rowCount() ? rows_[index].get() : nullptr;
}

// Gives the first selected item's row, or -1 when nothing is selected.
int SelectedRow(const QListWidget& list) {
    const QList<QListWidgetItem*> chosen = list.selectedItems();
    return chosen.isEmpty() ? -1 : list.row(chosen.front());
}

CJobListBox::CJobListBox(int id, QWidget* parent) : QListWidget(parent) { setObjectName(QString::number(id)); }

void CJobListBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QListWidget::mousePressEvent(event);
        return;
    }
    // The parent acts on the current selection: the right press selects nothing.
    event->accept();
    QMenu menu(this);
    menu.setObjectName("JobListPopup");
    AddMenuItems(menu, JobListPopup());
    QAction* chosen = RunPopup(menu, event->globalPosition().toPoint());
    // A dismissed menu returns null, and without an onCommand handler the choice has no effect.
    if (chosen && onCommand) onCommand(chosen->data().toInt());
}

}  // namespace trellan
