// The manager's list controls over Qt's list widget: a list that keeps its horizontal extent
// fitted to its longest line, an owner-drawn list of rows of coloured cells whose columns follow
// header buttons, and the job list with its right-click command menu. Controls are found by
// their decimal id as object name.
#pragma once

#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DialogTables.h"
#include "ListModels.h"

class QPainter;

namespace trellan {

QColor FromColorRef(COLORREF c);

// The list's selected row, -1 when none is selected. A list given the focus has a current row
// (the first) that no one chose: commands act on the selection, never on the current row.
int SelectedRow(const QListWidget& list);

// How a popup menu is run at a global point: the chosen action, or null. The default runs the
// menu modally (QMenu::exec); tests choose an action instead.
using PopupRunner = std::function<QAction*(QMenu& menu, const QPoint& globalPoint)>;
PopupRunner SetPopupRunner(PopupRunner runner);
QAction* RunPopup(QMenu& menu, const QPoint& globalPoint);
// A menu of plain items, each action's data its command; the object name of each action is its
// command id.
void AddMenuItems(QMenu& menu, std::span<const MenuItem> items);

// A list box with the horizontal scroll bar style: its owner sets its horizontal extent (the
// width, in pixels, across which its lines scroll); the horizontal bar shows when the extent is
// wider than the room for the text, and its range is what the extent exceeds the viewport by.
// Whether the bar shows is decided here, from the extent and the list's own width (its frame's
// contents, which no scroll bar changes), not left to the bar's "as needed" policy: that policy
// reads the range, the range follows the viewport and the viewport follows the bar, so a range
// from the extent (not from the view's own measure of its items) shows and hides the bar, each
// time resizing the viewport again, without end. The range itself is set where the view lays
// out its bars (updateGeometries), after the view's own computation.
class CExtentListBox : public QListWidget {
public:
    explicit CExtentListBox(int id, QWidget* parent = nullptr);
    void SetHorizontalExtent(int extent);
    int GetHorizontalExtent() const { return extent_; }

protected:
    void updateGeometries() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyExtent();
    void ApplyBarPolicy();
    int extent_ = 0;
};

// A list box whose horizontal extent follows the HorzExtentModel of its lines.
class CHorzScrollListBox : public CExtentListBox {
public:
    explicit CHorzScrollListBox(int id, QWidget* parent = nullptr);
    void AddString(const std::string& text);
    void InsertString(int index, const std::string& text);
    void DeleteString(int index);
    void ResetContent();
    int extent() const { return model_.extent(); }
    std::vector<std::string> Lines() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    HorzExtentModel model_;
};

// A cell of a row: a text cell fills its rectangle, then draws its text in one line, vertically
// centred, left-aligned and clipped, in its text colour on its text background.
class CTextCell {
public:
    CTextCell(std::uint32_t width, COLORREF text, COLORREF textBack, COLORREF fill, std::optional<std::string> s = {})
        : width_(width), text_(text), textBack_(textBack), fill_(fill), s_(std::move(s)) {}
    virtual ~CTextCell() = default;
    virtual void Draw(QPainter& p, const QRect& r) const;
    std::string Text() const { return s_ ? *s_ : std::string(); }
    std::uint32_t width() const { return width_; }
    COLORREF fill() const { return fill_; }

protected:
    void DrawText(QPainter& p, const QRect& r, bool opaque) const;
    std::uint32_t width_;
    COLORREF text_, textBack_, fill_;
    std::optional<std::string> s_;
};

// A text cell with a bitmap: fill, the bitmap one pixel inside the top-left corner when its id
// is not 0, the text transparent one pixel right of it.
class CBitmapCell : public CTextCell {
public:
    CBitmapCell(std::uint32_t width, COLORREF text, COLORREF textBack, COLORREF fill, std::optional<std::string> s,
                int bitmapId, QPixmap bitmap)
        : CTextCell(width, text, textBack, fill, std::move(s)), bitmapId_(bitmapId), bitmap_(std::move(bitmap)) {}
    void Draw(QPainter& p, const QRect& r) const override;
    int bitmapId() const { return bitmapId_; }

private:
    int bitmapId_;
    QPixmap bitmap_;
};

// A row of cells, drawn left to right with a white pixel column between neighbours and a white
// line below them.
class CRow {
public:
    int AddCell(std::unique_ptr<CTextCell> cell);
    void RemoveCell(int index);
    void RemoveAll() { cells_.clear(); }
    const CTextCell* Cell(int index) const;
    int Count() const { return static_cast<int>(cells_.size()); }
    // r is the item's rectangle; the row fills it white first.
    void Draw(QPainter& p, const QRect& r) const;
    void Invert(QPainter& p, const QRect& r) const;

private:
    std::vector<std::unique_ptr<CTextCell>> cells_;
};

// An owner-drawn list of rows, in insertion order.
class CCustomListBox : public QListWidget {
public:
    explicit CCustomListBox(int id, QWidget* parent = nullptr);
    ~CCustomListBox() override;
    // The column widths from header controls of the parent, found by id (window rectangles).
    void SetColumns(std::span<const int> ids);
    const std::vector<std::uint32_t>& columnWidths() const { return widths_; }
    int AddRow(std::unique_ptr<CRow> row, bool scroll);
    void DeleteRow(int index);
    void ResetRows();
    const CRow* Row(int index) const;
    int rowCount() const { return static_cast<int>(rows_.size()); }

private:
    class Delegate;
    std::vector<std::unique_ptr<CRow>> rows_;
    std::vector<std::uint32_t> widths_;
};

// The job list: a right-click shows the popup of job commands and sends the chosen one to
// onCommand; it does not change the selection.
class CJobListBox : public QListWidget {
public:
    explicit CJobListBox(int id, QWidget* parent = nullptr);
    std::function<void(int command)> onCommand;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace trellan
