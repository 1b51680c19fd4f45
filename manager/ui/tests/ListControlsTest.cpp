// The list controls and the scrolling base: extents, columns, the scroll model, rows painted by
// pixel, the job list's right-click, and the bars of a shrunk dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include "ListControls.h"
#include "ListModels.h"
#include "ScrollingDialog.h"
#include "UiTestEnv.h"
#include "qt_app.h"

namespace trellan {
namespace {

// The extent is the longest recorded length times the character width. Removing the longest line
// must make it fall back to the next one, here from 42 to 21, so the model has to keep each length
// and not just the maximum.
TEST(HorzExtent, FollowsTheLongestRecordedLine) {
    HorzExtentModel m(7);
    m.Add("abc");
    m.Add("abcdef");
    EXPECT_EQ(m.extent(), 6 * 7);
    m.Remove("abcdef");
    EXPECT_EQ(m.extent(), 3 * 7);
    // Removing a text that was never added leaves the records alone; the one for "abc" must
    // survive.
    m.Remove("missing");
    EXPECT_EQ(m.records(), 1u);
    m.Reset();
    EXPECT_EQ(m.extent(), 0);
    m.Add("ab");
    EXPECT_EQ(m.extent(), 2 * 7);
    m.Reset();
    // An empty line counts as one character, so the extent is 7 and not 0. Only a model without
    // records has extent 0.
    m.Add("");
    EXPECT_EQ(m.extent(), 7) << "at least one width";

    HorzExtentModel same(5);
    same.Add("twin");
    same.Add("twin");
    // Equal texts are separate records, and one Remove takes just one of them; the remaining
    // "twin" still gives 4 * 5 = 20.
    same.Remove("twin");
    EXPECT_EQ(same.records(), 1u);
    EXPECT_EQ(same.extent(), 20);
    HorzExtentModel longLine(1);
    longLine.Add(std::string(255, 'a'));
    // The 300 characters are cut to 255 before the search, which makes them match the recorded
    // line.
    longLine.Remove(std::string(300, 'a'));
    EXPECT_EQ(longLine.records(), 0u) << "an item's text is read up to 255 characters";
}

TEST(ColumnWidths, FollowTheHeaderControls) {
    const int lefts[] = {1044, 1065};  // offsets 44 and 65 from a list at 1000
    // Each width is the distance to the next left edge, and the last column runs to the list's
    // right edge: 1044 - 1000 = 44, 1065 - 1044 = 21, 1257 - 1065 = 192. N edges give N + 1
    // columns.
    EXPECT_EQ(ColumnWidths(1000, 1257, lefts), (std::vector<std::uint32_t>{44, 21, 192}));
    EXPECT_EQ(ColumnWidths(10, 90, {}), (std::vector<std::uint32_t>{80})) << "one id: one column";
}

TEST(ScrollModel, SizeHandlerShowsAndHidesTheBars) {
    ScrollModel m;
    // The first pair is the client size, the second the window size. A page is a tenth of the
    // client size and a line a tenth of a page: 400 gives 40 and 4, 300 gives 30 and 3. The window
    // size becomes the tracking limit.
    m.Init(400, 300, 410, 330);
    EXPECT_EQ(m.pageX(), 40);
    EXPECT_EQ(m.pageY(), 30);
    EXPECT_EQ(m.lineX(), 4);
    EXPECT_EQ(m.lineY(), 3);
    EXPECT_EQ(m.maxTrackWidth(), 410);
    EXPECT_EQ(m.maxTrackHeight(), 330);
    // The style is the one the window has before the resize, the expected value the one it has
    // afterwards. Half the original height, 150 of 300, puts the vertical position at 50. The last
    // row is narrower too, 380 of 400, yet gets no horizontal bar beside the vertical one.
    const struct {
        std::uint32_t style;
        int windowWidth, windowHeight, cx, cy;
        std::uint32_t expected;
        int position;  // -1: not set
    } rows[] = {
        {0, 410, 160, 400, 150, kStyleVScroll, 50},  // half height
        {kStyleVScroll, 410, 330, 400, 300, 0, -1},  // full again
        {0, 200, 330, 190, 300, kStyleHScroll, -1},  // narrower
        {kStyleHScroll, 410, 330, 400, 300, 0, -1},  // wide again (no vertical: cx decides)
        {kStyleHScroll, 390, 330, 380, 290, kStyleHScroll, -1},
        {kStyleVScroll, 410, 290, 380, 150, kStyleVScroll, 50},  // with the vertical bar, width does not count
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.windowWidth * 1000 + row.windowHeight);
        const auto r = m.OnSize(row.style, row.windowWidth, row.windowHeight, row.cx, row.cy);
        EXPECT_EQ(r.style, row.expected);
        // The position is reported only together with a shown vertical bar; for the other rows the
        // flag must be false and the value is not looked at.
        EXPECT_EQ(r.vertPositionSet, row.position >= 0);
        if (row.position >= 0) {
            EXPECT_EQ(r.vertPosition, row.position);
        }
    }
    ScrollModel empty;
    EXPECT_EQ(empty.maxTrackWidth(), 0) << "no limit without an initial client size";
}

TEST(ScrollModel, LinePageAndThumbSteps) {
    ScrollModel m;
    m.Init(400, 300, 410, 330);
    // Positions run from 0 to 100, and positive pixels move the content down. A line is 1 position
    // and 3 pixels, a page 10 positions and 30 pixels. Near an end the position is clamped but the
    // pixels are not: page up from 5 gives 0 and still 30 pixels.
    const struct {
        int code, thumb, p, pixels, position;
        bool handled;
    } rows[] = {
        {kLineUp, 0, 0, 0, 0, true},       {kLineUp, 0, 5, 3, 4, true},
        {kLineDown, 0, 100, 0, 100, true}, {kLineDown, 0, 5, -3, 6, true},
        {kPageUp, 0, 5, 30, 0, true},      {kPageDown, 0, 95, -30, 100, true},
        {kPageDown, 0, 20, -30, 30, true}, {kThumbPosition, 40, 0, -120, 40, true},
        {kThumbTrack, 40, 0, 0, 0, false}, {kBottom, 0, 0, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code * 1000 + row.p);
        const auto r = m.OnScroll(true, row.code, row.thumb, row.p);
        EXPECT_EQ(r.handled, row.handled);
        // For codes the model does not handle, the other result fields carry no promise, so they
        // are not compared.
        if (!row.handled) continue;
        EXPECT_EQ(r.pixels, row.pixels);
        EXPECT_EQ(r.position, row.position);
    }
    // A thumb move is measured from the last recorded position: from 40 to 10 is 30 positions, 90
    // pixels upward. Without this call the distance would start elsewhere.
    m.SetLast(true, 40);
    EXPECT_EQ(m.OnScroll(true, kThumbPosition, 10, 40).pixels, 30 * 3) << "(last - t) x the line step";
    // The horizontal direction uses its own line step, 4 pixels from the width of 400, and not the
    // vertical 3.
    EXPECT_EQ(m.OnScroll(false, kLineDown, 0, 0).pixels, -4);
}

class ListWidgets : public test::SuiteFixture {
protected:
    // Qt needs its application object before the first widget or pixmap is made, so it is created
    // ahead of the test bodies.
    ListWidgets() { tkvtest::EnsureApp(); }
};

// The alpha byte is dropped so that expected colours can be written as plain 0xRRGGBB.
QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

TEST_F(ListWidgets, RowsPaintCellsWithWhiteSeparatorsAndInvertWhenSelected) {
    CRow row;
    // Cell widths include the white column on the left: the 10-wide cell covers x 0 to 9 with its
    // fill from 1, the 20-wide one starts at 10 with its fill from 11, and the bitmap cell starts
    // at 30.
    row.AddCell(std::make_unique<CTextCell>(10, 0x000000, 0xC0C0C0, 0x0000FF));  // red fill, no text
    row.AddCell(std::make_unique<CTextCell>(20, 0x000000, 0xC0C0C0, 0x00FF00));
    QPixmap pic(4, 4);
    pic.fill(QColor(0, 0, 255));
    row.AddCell(std::make_unique<CBitmapCell>(15, 0x000000, 0xC0C0C0, 0xFFFFFF, std::nullopt, 119, pic));
    QImage image(50, 12, QImage::Format_RGB32);
    // Starting from black proves that the white pixels checked below were painted by the row and
    // not left over.
    image.fill(Qt::black);
    {
        // The painter has its own block so that it has finished before the image's pixels are
        // read.
        QPainter p(&image);
        row.Draw(p, QRect(0, 0, 50, 12));
    }
    EXPECT_EQ(At(image, 0, 5), 0xFFFFFFu) << "white column left of the first cell";
    EXPECT_EQ(At(image, 1, 5), 0xFF0000u) << "COLORREF 0x0000FF is red";
    EXPECT_EQ(At(image, 9, 5), 0xFF0000u);
    EXPECT_EQ(At(image, 10, 5), 0xFFFFFFu) << "white column between cells";
    EXPECT_EQ(At(image, 11, 5), 0x00FF00u);
    EXPECT_EQ(At(image, 29, 10), 0x00FF00u);
    EXPECT_EQ(At(image, 29, 11), 0xFFFFFFu) << "white line below the cells";
    EXPECT_EQ(At(image, 32, 2), 0x0000FFu) << "bitmap one pixel inside the cell";
    EXPECT_EQ(At(image, 31, 1), 0xFFFFFFu);
    EXPECT_EQ(At(image, 47, 5), 0xFFFFFFu) << "the rest of the row is white";
    {
        QPainter p(&image);
        // Selection inverts the pixels already there, over the full row and not just the cells:
        // red becomes 0x00FFFF and the white separator black.
        row.Invert(p, QRect(0, 0, 50, 12));
    }
    EXPECT_EQ(At(image, 1, 5), 0x00FFFFu) << "inverted red";
    EXPECT_EQ(At(image, 0, 5), 0x000000u) << "inverted white";
}

TEST_F(ListWidgets, TextCellsDrawTheirTextInTheirColours) {
    CTextCell cell(60, 0x000000, 0xC0C0C0, 0xC0C0C0, std::string("IIII"));
    EXPECT_EQ(cell.Text(), "IIII");
    // A cell made without text reports an empty string.
    EXPECT_EQ(CTextCell(5, 0, 0, 0).Text(), "");
    QImage image(60, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        cell.Draw(p, QRect(0, 0, 60, 20));
    }
    // Only pixels darker than 0x40 count. The fill is 0xC0 grey, so the background cannot make
    // this pass; it takes text drawn in black.
    int dark = 0;
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 20; ++y) dark += qGray(image.pixel(x, y)) < 0x40;
    EXPECT_GT(dark, 0) << "the text is drawn in black";
    EXPECT_EQ(At(image, 59, 0), 0xC0C0C0u);
}

TEST_F(ListWidgets, HorzListKeepsItsRecordsAndCustomListItsRows) {
    CHorzScrollListBox list(1018);
    // This must be the same measure the list uses, at least 1, so that the expected extents hold
    // with whatever font the machine has.
    const int w = std::max(1, list.fontMetrics().averageCharWidth());
    list.AddString("abc");
    list.AddString("abcdef");
    EXPECT_EQ(list.extent(), 6 * w);
    // Index 1 is the longer line. The list must take its record out along with the item, or the
    // extent would stay at six characters.
    list.DeleteString(1);
    EXPECT_EQ(list.extent(), 3 * w);
    // An index beyond the last item must be tolerated.
    list.DeleteString(7);
    list.ResetContent();
    EXPECT_EQ(list.extent(), 0);
    EXPECT_EQ(list.count(), 0);

    QWidget parent;
    auto* header1 = new QPushButton("Id", &parent);
    // SetColumns is given numbers and finds the header controls among the parent's children by
    // these object names, so the names and positions have to be set before that call.
    header1->setObjectName("1045");
    header1->setGeometry(10, 0, 44, 20);
    auto* header2 = new QPushButton("Length", &parent);
    header2->setObjectName("1080");
    header2->setGeometry(54, 0, 21, 20);
    auto* rows = new CCustomListBox(1042, &parent);
    rows->setGeometry(10, 20, 257, 100);
    const int ids[] = {1045, 1080};
    rows->SetColumns(ids);
    // The first column runs from the list's left edge to the second header, 54 - 10 = 44; the last
    // runs on to the list's right edge, 10 + 257 - 54 = 213.
    EXPECT_EQ(rows->columnWidths(), (std::vector<std::uint32_t>{44, 213}));
    auto row = std::make_unique<CRow>();
    row->AddCell(std::make_unique<CTextCell>(44, 0, 0xC0C0C0, 0xC0C0C0, std::string("1")));
    // AddRow takes over the row and returns its index. The second row is left without cells so
    // that the two can be told apart after the deletion.
    EXPECT_EQ(rows->AddRow(std::move(row), true), 0);
    EXPECT_EQ(rows->AddRow(std::make_unique<CRow>(), false), 1);
    rows->DeleteRow(0);
    EXPECT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->Row(0)->Count(), 0);
    // Asking for a row past the end gives null, so callers have to check the result.
    EXPECT_EQ(rows->Row(1), nullptr);
}

// Counts the resizes of a watched widget.
class ResizeCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) ++count;
        // Returning false passes the event on; the viewport must still handle its resize, or the
        // count would influence what it measures.
        return false;
    }
};

// The list's own measure of its text and the extent (characters x average width) disagree
// (narrow and wide letters), with few lines or more than the list's height shows: at every
// width around the extent the bars settle (the viewport is resized no more), the horizontal bar
// shows exactly when the extent is wider than the room for the text, and its range is the
// extent's.
TEST_F(ListWidgets, HorzListSettlesAtEveryWidthAroundItsExtent) {
    const struct {
        const char* what;
        std::string line;
        int lines;
    } rows[] = {{"narrow letters", std::string(40, 'i'), 2},
                {"wide letters", std::string(24, 'W'), 2},
                {"fault lines, more than show", "1/0 12-345 Fault 0000000012 00000034 Transport jam at exit", 40}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QWidget dialog;
        auto* list = new CHorzScrollListBox(1020, &dialog);
        // Only the first line has full length and the others are half of it, so the extent depends
        // on that one line however many there are.
        for (int k = 0; k < row.lines; ++k)
            list->AddString(k == 0 ? row.line : row.line.substr(0, row.line.size() / 2));
        dialog.resize(list->extent() + 120, 300);
        dialog.show();
        ResizeCounter counter;
        list->viewport()->installEventFilter(&counter);
        // The loop's width means the room inside the frame, so both frame edges are added when the
        // geometry is set.
        const int frame = 2 * list->frameWidth();
        const int bar = list->verticalScrollBar()->sizeHint().width();
        // The sweep reaches a scroll bar's width and 12 pixels beyond the extent on both sides. It
        // thus crosses the point where the horizontal bar is needed, both with and without a
        // vertical bar taking up room.
        for (int width = list->extent() - bar - 12; width <= list->extent() + bar + 12; width += 3) {
            SCOPED_TRACE(width);
            // A height change with it, as "Show Faults" gives.
            list->setGeometry(0, 0, width + frame, width % 2 ? 120 : 60);
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 60) QApplication::processEvents(QEventLoop::AllEvents, 20);
            // The first 60 ms let the layout come to rest. A further resize in the second 60 ms
            // means that the two bars keep switching each other on and off.
            const int settled = counter.count;
            t.restart();
            while (t.elapsed() < 60) QApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_EQ(counter.count, settled) << "the viewport is still being resized";
            int room = list->contentsRect().width();
            // The room is worked out from the frame and the vertical bar rather than read from the
            // viewport, so the check does not depend on the value the list itself arrived at.
            if (list->verticalScrollBar()->isVisible()) room -= bar;
            EXPECT_EQ(list->horizontalScrollBar()->isVisible(), list->extent() > room);
            EXPECT_EQ(list->horizontalScrollBar()->maximum(), std::max(0, list->extent() - list->viewport()->width()));
        }
        list->viewport()->removeEventFilter(&counter);
    }
}

TEST_F(ListWidgets, RightClickOnTheJobListKeepsTheSelectionAndSendsTheCommand) {
    CJobListBox list(1023);
    list.resize(200, 200);
    for (const char* line : {"one", "two", "three"}) list.addItem(line);
    // The selection starts on the first row and the press hits the third, so a selection that
    // followed the press would be noticed.
    list.setCurrentRow(0);
    list.show();
    std::vector<std::string> shown;
    PopupRunner previous = SetPopupRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* a : menu.actions())
            shown.push_back(a->objectName().toStdString() + " " + a->text().toStdString());
        return menu.findChild<QAction*>("1326");
    });
    std::vector<int> commands;
    list.onCommand = [&](int c) { commands.push_back(c); };
    // The item's rectangle is in viewport coordinates, which is why the press is sent to the
    // viewport and not to the list.
    const QPoint third = list.visualItemRect(list.item(2)).center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(third), QPointF(list.viewport()->mapToGlobal(third)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &press);
    SetPopupRunner(std::move(previous));
    EXPECT_EQ(shown,
              (std::vector<std::string>{"1324 Stop", "1325 Delete", "1326 Details", "1327 Resume", "1328 Release"}));
    EXPECT_EQ(commands, (std::vector<int>{1326}));
    EXPECT_EQ(list.currentRow(), 0) << "the right press selects nothing";
}

class ScrollDlg : public CResizableScrollDlg {
public:
    ScrollDlg() : CResizableScrollDlg(999) {
        // The body needs its size before FinishLayout, since the design size the scroll model
        // works from is taken from it: the test below expects an initial client height of 300.
        body()->setFixedSize(400, 300);
        FinishLayout();
    }
    using CResizableScrollDlg::OnScrollMessage;
};

TEST_F(ListWidgets, AShrunkDialogShowsItsVerticalBarAtTheShrunkShare) {
    ScrollDlg dlg;
    dlg.show();
    EXPECT_FALSE(dlg.verticalBar()->isVisibleTo(&dlg));
    EXPECT_FALSE(dlg.horizontalBar()->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.scrollModel().initClientHeight(), 300);
    // Half the height is gone, so the bar appears and stands at 50.
    dlg.resize(400, 150);
    EXPECT_TRUE(dlg.verticalBar()->isVisibleTo(&dlg));
    EXPECT_EQ(dlg.verticalBar()->value(), 50);
    dlg.OnScrollMessage(true, kLineDown);
    EXPECT_EQ(dlg.verticalBar()->value(), 51);
    // Placing the bar at 50 did not move the body. Only the line step does, by 300 / 100 = 3
    // pixels, so the offset is -3 and not 51 steps.
    EXPECT_EQ(dlg.body()->y(), -3);
    dlg.resize(400, 300);
    EXPECT_FALSE(dlg.verticalBar()->isVisibleTo(&dlg));
    // A request for more than the design size is cut back, so the dialog does not grow past its
    // content.
    dlg.resize(500, 400);
    EXPECT_LE(dlg.width(), 400) << "never larger than designed";
}

}  // namespace
}  // namespace trellan
