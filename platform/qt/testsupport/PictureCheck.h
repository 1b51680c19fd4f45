// The picture tests' one check that a window shows its texts whole: after the window's pending
// events have run (layouts, polish, posted resizes), every visible label, button, check box,
// radio button, group box title, combo box, line edit, list header section and window title is
// measured in its own font against the room its widget gives the text (the style's contents
// rectangle; a word-wrapped label by the height that its width needs), and every such widget must
// lie inside its window, uncovered. A menu's items are measured with their shortcuts against the
// items' rectangles (a shown menu must lie on its screen); a menu bar shows every title and a
// toolbar every button on itself (none in an overflow), a picture button its icon whole; a status
// bar's message is measured against the room left of its permanent panes. The picture goes to screenshots/ of the build tree, named by
// dialog id and state, for a reviewer; it is never compared.
//
// Widgets that paint their own texts (a bar of panes) are checked through a source of painted
// texts that their test suite adds once.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tkvtest {

// One text a widget paints itself, in the widget's coordinates.
struct PaintedText {
    QString text;
    QRect rect;
    QString where;  // names the part (for instance "pane 0")
};
using PaintedTexts = std::function<std::vector<PaintedText>(const QWidget&)>;

// Adds a source of painted texts; it is asked about every visible widget of a checked window and
// answers nothing for widgets that are not its kind.
void AddPaintedTexts(PaintedTexts source);

// Runs the window's pending events until none are left, at most a few rounds (bounded).
void Settle(QWidget& window);

// One line per text that does not fit, naming the widget, the text, what it needs and what it has;
// empty when every text fits.
std::vector<std::string> CutTexts(const QWidget& window);

// Room a window's title needs beyond its text: the icon and three buttons of a title bar.
int TitleBarAllowance(const QWidget& window);

// Settles the window, writes its picture as screenshots/NAME.png and checks its texts.
::testing::AssertionResult Picture(QWidget& window, const std::string& name);

// The check alone, without a picture.
::testing::AssertionResult TextsFit(QWidget& window);

}  // namespace tkvtest
