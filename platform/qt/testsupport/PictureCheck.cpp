/*
 * Measures the texts a widget tree shows against the room its widgets give them, and reports each
 * misfit as one readable line. Picture and TextsFit settle the window first, then CutTexts walks
 * the window and its descendants and hands each one to the check for its widget class. The checks
 * return nothing: they append to one shared list of strings, and an empty list means success.
 * Widgets that paint their own text are covered by callbacks kept in a process-wide list under a
 * mutex. Geometry is read as it stands, so layouts have to be settled before CutTexts runs.
 */
#include "PictureCheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QtMath>

#include <mutex>

namespace tkvtest {
namespace {

// Guards the list that Sources() returns. Sources() does not lock by itself, so its callers hold
// this while they touch the list.
std::mutex sourcesLock;
// The list is a function-local static, built on first use, so a source can be added even from
// another file's static initializer.
std::vector<PaintedTexts>& Sources() {
    static std::vector<PaintedTexts> sources;
    return sources;
}

// Names a widget in the reports as class and object name, for instance "QLabel (unnamed)" when no
// object name is set.
QString Describe(const QWidget& w) {
    QString name = w.objectName().isEmpty() ? QStringLiteral("(unnamed)") : w.objectName();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(w.metaObject()->className()), name);
}

// Builds the common report line. With what = "title" it reads like: QGroupBox box title: "Options"
// needs 60x14, has 48x14. An empty what leaves out its leading space too.
std::string Line(const QWidget& w, const QString& what, const QString& text, QSize need, QSize have) {
    return QStringLiteral("%1%2: \"%3\" needs %4x%5, has %6x%7")
        .arg(Describe(w), what.isEmpty() ? QString() : " " + what, text)
        .arg(need.width())
        .arg(need.height())
        .arg(have.width())
        .arg(have.height())
        .toStdString();
}

// Both dimensions must fit, and an exact match counts as fitting. A check that cares about width
// only passes 0 for both heights.
bool Fits(QSize need, QSize have) { return need.width() <= have.width() && need.height() <= have.height(); }

// A single-line text with mnemonics, as buttons and buddy labels draw it.
QSize MnemonicSize(const QFontMetrics& fm, const QString& text) { return fm.size(Qt::TextShowMnemonic, text); }

// Tells whether a widget is scrolled content, which may rightly be partly out of view. CheckPlace
// leaves such widgets alone.
bool InsideScrolledArea(const QWidget& w, const QWidget& window) {
    // Looks for an ancestor that is the viewport of a scroll area, not just for a scroll area.
    // Scroll bars and a table's headers are children of the area but not of its viewport, so they
    // still get the place check. The walk stops at the checked window, but a viewport directly
    // inside that window is still recognised.
    for (const QWidget* p = w.parentWidget(); p && p != &window; p = p->parentWidget())
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
            return true;
    return false;
}

// Rebuilds the rectangle the label leaves for its text, then measures the text as rich or plain
// within that width. A label without text, such as one that shows a pixmap, is skipped.
void CheckLabel(const QLabel& label, std::vector<std::string>& out) {
    const QString text = label.text();
    if (text.isEmpty()) return;
    QRect cr = label.contentsRect();
    const int m = label.margin();
    // The margin comes off all four sides before the indent: a contents width of 100 with margin 4
    // leaves 92, and a left indent of 10 then leaves 82.
    cr.adjust(m, m, -m, -m);
    int indent = label.indent();
    // A negative indent means the label picks its own. Here that is half the width of an "x", and
    // only when the label has a frame; otherwise nothing is taken off.
    if (indent < 0 && label.frameWidth() > 0) indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0) {
        // The indent counts only from an edge the text is aligned to, so centred text loses no
        // room in that direction.
        const Qt::Alignment a = label.alignment();
        if (a & Qt::AlignLeft) cr.setLeft(cr.left() + indent);
        if (a & Qt::AlignRight) cr.setRight(cr.right() - indent);
        if (a & Qt::AlignTop) cr.setTop(cr.top() + indent);
        if (a & Qt::AlignBottom) cr.setBottom(cr.bottom() - indent);
    }
    // AutoText is decided by the same Qt guess that tells markup from plain text. Measuring markup
    // as plain text would count the tags as visible characters.
    const bool rich =
        label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    QSize need;
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label.font());
        // A document has a margin of its own by default, which would be added to the measured
        // size.
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        // The width has to be set before the size is read, since the height of wrapped text
        // depends on it. Without word wrap the document stays unconstrained and its ideal width is
        // that of its longest line.
        if (label.wordWrap()) doc.setTextWidth(cr.width());
        need = QSize(qCeil(label.wordWrap() ? qMin<qreal>(doc.idealWidth(), doc.size().width()) : doc.idealWidth()),
                     qCeil(doc.size().height()));
    } else {
        int flags = static_cast<int>(label.alignment());
        // An ampersand marks a mnemonic only in a label with a buddy, so "&Name" is measured as
        // "Name" there and with the ampersand elsewhere.
        if (label.buddy()) flags |= Qt::TextShowMnemonic;
        if (label.wordWrap()) flags |= Qt::TextWordWrap;
        // The real width with a practically unlimited height: wrapped text breaks where the label
        // would break it, and the result shows the full height it needs. Three lines of 15 pixels
        // give 45 even if the label is only 30 high.
        need = label.fontMetrics().boundingRect(QRect(cr.topLeft(), QSize(cr.width(), 100000)), flags, text).size();
    }
    if (!Fits(need, cr.size())) out.push_back(Line(label, label.wordWrap() ? "(wrapped)" : "", text, need, cr.size()));
}

// Asks the style for the contents rectangle that belongs to the kind of button and compares the
// text with it. Buttons without text are skipped, so a button with only an icon is not measured
// here.
void CheckButton(const QAbstractButton& b, std::vector<std::string>& out) {
    const QString text = b.text();
    if (text.isEmpty()) return;
    QStyleOptionButton opt;
    // Takes the size, state, font and palette from the live widget; the style computes its
    // rectangles from this option and not from the button alone.
    opt.initFrom(&b);
    opt.text = text;
    opt.icon = b.icon();
    opt.iconSize = b.iconSize();
    QStyle::SubElement element;
    // Check boxes and radio buttons have their own contents element because the indicator takes
    // part of the width. Kinds not listed fall back to the push button's.
    if (qobject_cast<const QCheckBox*>(&b))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(&b))
        element = QStyle::SE_RadioButtonContents;
    else if (qobject_cast<const QPushButton*>(&b))
        element = QStyle::SE_PushButtonContents;
    else if (auto* tool = qobject_cast<const QToolButton*>(&b); tool && !tool->icon().isNull()) {
        // A toolbar's picture button shows its icon alone (its text is the tooltip): the icon must
        // fit inside the button's frame. Text under or beside an icon is laid out by the style.
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
            // The frame is taken off both sides: a 24x24 button with a frame of 2 leaves 20x20,
            // enough for a 16x16 icon.
            const int frame = b.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &b);
            const QSize have = b.rect().size() - QSize(2 * frame, 2 * frame);
            if (!Fits(b.iconSize(), have)) out.push_back(Line(b, "icon", text, b.iconSize(), have));
        }
        // A tool button with an icon ends here whatever its style; one without an icon goes on to
        // the text check below.
        return;
    } else
        element = QStyle::SE_PushButtonContents;
    QRect cr = b.style()->subElementRect(element, &opt, &b);
    QSize need = MnemonicSize(b.fontMetrics(), text);
    // The icon shares the contents rectangle with the text. A 50 pixel text beside a 16 pixel icon
    // needs 50 + 16 + 4 = 70.
    if (element == QStyle::SE_PushButtonContents && !b.icon().isNull()) need.rwidth() += b.iconSize().width() + 4;
    if (!Fits(need, cr.size())) out.push_back(Line(b, "", text, need, cr.size()));
}

// Works inwards from the style's contents rectangle through the text margins and the edit's inner
// margins to the room left for the text.
void CheckLineEdit(const QLineEdit& e, std::vector<std::string>& out) {
    // The text as displayed: in password mode these are the mask characters, and those are what
    // must fit. A placeholder is not part of it and is not measured.
    const QString text = e.displayText();
    if (text.isEmpty()) return;
    QStyleOptionFrame opt;
    opt.initFrom(&e);
    opt.rect = e.rect();
    opt.lineWidth = e.hasFrame() ? e.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    QRect cr = e.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &e);
    cr = cr.marginsRemoved(e.textMargins());
    // With no text margins set, a contents rectangle of 100x20 becomes 96x18.
    cr.adjust(2, 1, -2, -1);  // the edit's own horizontal and vertical margins
    const QSize need(e.fontMetrics().horizontalAdvance(text) + 1, e.fontMetrics().height());
    if (!Fits(need, cr.size())) out.push_back(Line(e, "", text, need, cr.size()));
}

// Measures the current entry only, against the style's edit field, which leaves out the drop-down
// arrow. Longer entries in the list are not looked at.
void CheckCombo(const QComboBox& c, std::vector<std::string>& out) {
    const QString text = c.currentText();
    if (text.isEmpty() || c.isEditable()) return;  // an editable combo's edit is checked as an edit
    QStyleOptionComboBox opt;
    opt.initFrom(&c);
    opt.editable = false;
    opt.frame = c.hasFrame();
    opt.currentText = text;
    const QRect cr = c.style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, &c);
    const QSize need(c.fontMetrics().horizontalAdvance(text), c.fontMetrics().height());
    if (!Fits(need, cr.size())) out.push_back(Line(c, "", text, need, cr.size()));
}

// A title fails in two ways: its rectangle reaches past the group box, or the rectangle is
// narrower than the text.
void CheckGroupBox(const QGroupBox& g, std::vector<std::string>& out) {
    const QString title = g.title();
    if (title.isEmpty()) return;
    QStyleOptionGroupBox opt;
    opt.initFrom(&g);
    opt.text = title;
    opt.lineWidth = 1;
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.textAlignment = g.alignment();
    const QRect label = g.style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, &g);
    const QRect inside = g.rect().intersected(label);
    // The needed height is the label rectangle's own, so the report also shows a title cut at the
    // top or bottom.
    if (inside != label || label.width() < MnemonicSize(g.fontMetrics(), title).width())
        out.push_back(Line(g, "title", title, QSize(MnemonicSize(g.fontMetrics(), title).width(), label.height()),
                           inside.size()));
}

// Measures each visible section's text in the font the model gives it, against that section's
// size. A header without a model has no texts to ask for.
void CheckHeader(const QHeaderView& h, std::vector<std::string>& out) {
    if (!h.model()) return;
    const int margin = h.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &h);
    for (int visual = 0; visual < h.count(); ++visual) {
        // Sections may have been moved, so the visual position is turned into the logical index,
        // which the hidden flag, the model's data and the section size all use.
        const int logical = h.logicalIndex(visual);
        if (h.isSectionHidden(logical)) continue;
        const QString text = h.model()->headerData(logical, h.orientation(), Qt::DisplayRole).toString();
        if (text.isEmpty()) continue;
        QFont font = h.font();
        const QVariant f = h.model()->headerData(logical, h.orientation(), Qt::FontRole);
        // The model may give a section its own font, for instance a bold one, which is wider than
        // the header's. Without one the variant is empty and the header's font stays.
        if (f.canConvert<QFont>()) font = f.value<QFont>();
        const QFontMetrics fm(font);
        const QSize need(fm.horizontalAdvance(text) + 2 * margin, fm.height());
        // The section size runs along the header: it is the width in a horizontal header and the
        // height in a vertical one.
        const QSize have = h.orientation() == Qt::Horizontal ? QSize(h.sectionSize(logical), h.height())
                                                             : QSize(h.width(), h.sectionSize(logical));
        if (!Fits(need, have)) out.push_back(Line(h, QStringLiteral("section %1").arg(logical), text, need, have));
    }
}

// Every item of a menu: its text (mnemonic drawn as an underline) and its shortcut side by side,
// as the style lays out an item with its check and icon column, against the part of the item's
// rectangle inside the menu; a shown menu must lie inside its screen.
void CheckMenu(const QMenu& menu, std::vector<std::string>& out) {
    const QFontMetrics fm = menu.fontMetrics();
    // The icon column is shared, so one visible item with an icon widens it for all items. This
    // needs a pass of its own before any item is measured.
    int iconWidth = 0;
    for (const QAction* a : menu.actions())
        if (a->isVisible() && !a->icon().isNull())
            iconWidth = qMax(iconWidth, menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu) + 4);
    for (QAction* a : menu.actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        QString label = a->text();
        QString shortcut;
        // A tab in the text separates a shortcut written by hand, which wins over the action's
        // own. For "Copy\tCtrl+C" the label is "Copy" and the shortcut "Ctrl+C".
        if (const int tab = label.indexOf(QLatin1Char('\t')); tab >= 0) {
            shortcut = label.mid(tab + 1);
            label = label.left(tab);
        } else if (!a->shortcut().isEmpty()) {
            shortcut = a->shortcut().toString(QKeySequence::NativeText);
        }
        QStyleOptionMenuItem opt;
        opt.initFrom(&menu);
        opt.text = label;
        opt.menuItemType = a->menu() ? QStyleOptionMenuItem::SubMenu : QStyleOptionMenuItem::Normal;
        opt.checkType = !a->isCheckable()                                     ? QStyleOptionMenuItem::NotCheckable
                        : a->actionGroup() && a->actionGroup()->isExclusive() ? QStyleOptionMenuItem::Exclusive
                                                                              : QStyleOptionMenuItem::NonExclusive;
        opt.icon = a->icon();
        opt.maxIconWidth = iconWidth;
        opt.font = a->font();
        const QFontMetrics afm(a->font());
        QSize need = afm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, label);
        // The style adds its padding and the check and icon columns to the bare label size. The
        // label is passed without its shortcut, so the shortcut's width and a gap of one "x" are
        // added afterwards.
        need = menu.style()->sizeFromContents(QStyle::CT_MenuItem, &opt, need, &menu);
        if (!shortcut.isEmpty())
            need.rwidth() += afm.horizontalAdvance(shortcut) + fm.horizontalAdvance(QLatin1Char('x'));
        // What of the item the menu shows: a menu narrower than its items cuts them at its edge.
        const QRect item = menu.actionGeometry(a).intersected(menu.rect());
        const QString text = shortcut.isEmpty() ? label : label + QStringLiteral(" | ") + shortcut;
        // The width is compared with the full styled need, but the height only with the font's
        // height; the report line still prints the styled height.
        if (need.width() > item.width() || afm.height() > item.height())
            out.push_back(Line(menu, QStringLiteral("item"), text, need, item.size()));
    }
    // Only a shown menu has been given its place on a screen, so a hidden one skips this test.
    if (menu.isVisible())
        if (const QScreen* screen = menu.screen(); screen && !screen->availableGeometry().contains(menu.geometry()))
            out.push_back(QStringLiteral("%1: lies partly off its screen").arg(Describe(menu)).toStdString());
}

// A menu bar shows every menu's title whole; none is pushed into the bar's overflow button.
void CheckMenuBar(const QMenuBar& bar, std::vector<std::string>& out) {
    for (QAction* a : bar.actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        // An empty rectangle, or one reaching past the bar, counts as not shown. The width is
        // compared only for titles that are on the bar, so a menu gives at most one line.
        const QRect item = bar.actionGeometry(a);
        const QSize need = MnemonicSize(bar.fontMetrics(), a->text());
        if (item.isEmpty() || !bar.rect().contains(item))
            out.push_back(
                QStringLiteral("%1: menu \"%2\" is not shown on the bar").arg(Describe(bar), a->text()).toStdString());
        else if (item.width() < need.width())
            out.push_back(Line(bar, QStringLiteral("menu"), a->text(), need, item.size()));
    }
}

// A toolbar shows every button on itself, none in its overflow menu.
void CheckToolBar(const QToolBar& bar, std::vector<std::string>& out) {
    for (QAction* a : bar.actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        // The button's geometry is in the bar's coordinates, so it can be compared with the bar's
        // rectangle directly. An action that has no widget on the bar is reported as well.
        const QWidget* button = bar.widgetForAction(a);
        if (!button || !button->isVisibleTo(&bar) || !bar.rect().contains(button->geometry()))
            out.push_back(QStringLiteral("%1: button \"%2\" is not shown on the bar")
                              .arg(Describe(bar), a->text())
                              .toStdString());
    }
}

// A status bar's message (a prompt) is painted between its left margin and its first permanent
// pane.
void CheckStatusMessage(const QStatusBar& bar, std::vector<std::string>& out) {
    const QString message = bar.currentMessage();
    if (message.isEmpty()) return;
    // While a message shows, the bar hides its normal panes: what stays visible is a permanent pane
    // or the size grip, each to the right of the message.
    int right = bar.width() - 12;
    // The leftmost visible child limits the message. In a bar 400 wide with a pane at x = 300,
    // right goes from 388 to 298, and the 6 pixel left margin leaves 292 for the text.
    for (const QWidget* w : bar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible()) right = qMin(right, w->x() - 2);
    const QSize have(right - 6, bar.height());
    const QSize need(bar.fontMetrics().horizontalAdvance(message), bar.fontMetrics().height());
    if (!Fits(need, have)) out.push_back(Line(bar, QStringLiteral("message"), message, need, have));
}

// A checked widget must lie inside its window and not be covered by a sibling.
void CheckPlace(const QWidget& w, const QWidget& window, std::vector<std::string>& out) {
    if (&w == &window || InsideScrolledArea(w, window)) return;
    const QRegion visible = w.visibleRegion();
    // Regions are compared, not sizes, so one covered corner is enough for a report. The size
    // printed is that of the bounding rectangle around what is still visible.
    if (visible == QRegion(w.rect())) return;
    const QRect seen = visible.boundingRect();
    out.push_back(QStringLiteral("%1: only %2x%3 of its %4x%5 is visible (outside its window or covered)")
                      .arg(Describe(w))
                      .arg(seen.width())
                      .arg(seen.height())
                      .arg(w.width())
                      .arg(w.height())
                      .toStdString());
}

// Estimates whether the title bar can show the title whole; applies to real windows with a title
// only.
void CheckTitle(const QWidget& window, std::vector<std::string>& out) {
    const QString title = window.windowTitle();
    if (!window.isWindow() || title.isEmpty()) return;
    // The title bar is drawn outside the widget, so its font is approximated with Qt's title bar
    // font, made bold to measure on the wide side.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics fm(font);
    // Heights are 0 on both sides, so only the width decides. A 200 pixel title with an allowance
    // of 112 needs a frame 312 wide.
    const QSize need(fm.horizontalAdvance(title) + TitleBarAllowance(window), 0);
    const QSize have(window.frameGeometry().width(), 0);
    if (!Fits(need, have)) out.push_back(Line(window, "title", title, need, have));
}

}  // namespace

// Sources stay for the life of the process and duplicates are kept: adding the same one twice
// reports its misfits twice.
void AddPaintedTexts(PaintedTexts source) {
    const std::lock_guard lock(sourcesLock);
    Sources().push_back(std::move(source));
}

// Repeats because handling one event or activating a layout can post further ones, such as resizes
// of children. It runs ten rounds, fewer only if two seconds have passed; the time is looked at
// between rounds, so a slow handler can overrun it.
void Settle(QWidget& window) {
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 10 && clock.elapsed() < 2000; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (QLayout* layout = window.layout()) layout->activate();
    }
}

int TitleBarAllowance(const QWidget& window) {
    // An icon and three buttons, each about as wide as the title bar is high, and a margin each side.
    const int height = qMax(window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window), 20);
    // A title bar 24 high gives 4 * 24 + 16 = 112. The floor of 20 above keeps the result at 96 or
    // more when a style reports a small height or none.
    return 4 * height + 16;
}

std::vector<std::string> CutTexts(const QWidget& window) {
    std::vector<std::string> out;
    CheckTitle(window, out);
    std::vector<PaintedTexts> sources;
    {
        const std::lock_guard lock(sourcesLock);
        // The list is copied so that the sources run without the lock held. A source that called
        // AddPaintedTexts would otherwise block on the mutex its own thread holds.
        sources = Sources();
    }
    QList<const QWidget*> widgets{&window};
    for (QWidget* w : window.findChildren<QWidget*>()) widgets.push_back(w);
    for (const QWidget* w : widgets) {
        // Visibility is judged relative to the window, so a window that was never shown can be
        // checked too. Child windows are skipped, which includes menus: a menu is checked when it
        // is passed in as the window itself.
        if (w != &window && (w->isWindow() || !w->isVisibleTo(&window))) continue;
        // Drops the contents of a child dialog, which are not windows themselves and may count as
        // visible to this one.
        if (w != &window && w->window() != &window) continue;
        bool checked = true;
        if (auto* label = qobject_cast<const QLabel*>(w))
            CheckLabel(*label, out);
        else if (auto* button = qobject_cast<const QAbstractButton*>(w))
            CheckButton(*button, out);
        else if (auto* edit = qobject_cast<const QLineEdit*>(w))
            CheckLineEdit(*edit, out);
        else if (auto* combo = qobject_cast<const QComboBox*>(w))
            CheckCombo(*combo, out);
        else if (auto* group = qobject_cast<const QGroupBox*>(w))
            CheckGroupBox(*group, out);
        else if (auto* header = qobject_cast<const QHeaderView*>(w))
            CheckHeader(*header, out);
        else if (auto* menu = qobject_cast<const QMenu*>(w))
            CheckMenu(*menu, out);
        else if (auto* menuBar = qobject_cast<const QMenuBar*>(w))
            CheckMenuBar(*menuBar, out);
        else if (auto* toolBar = qobject_cast<const QToolBar*>(w))
            CheckToolBar(*toolBar, out);
        else if (auto* statusBar = qobject_cast<const QStatusBar*>(w))
            CheckStatusMessage(*statusBar, out);
        else
            checked = false;
        // Sources are asked about widgets of the known classes too, so a widget can be checked
        // both ways.
        for (const PaintedTexts& source : sources) {
            for (const PaintedText& t : source(*w)) {
                // A painted text also makes a widget of an unknown class subject to the place
                // check below.
                checked = true;
                const QFontMetrics fm = w->fontMetrics();
                // No flags are passed, so the text is not wrapped to its rectangle; only line
                // breaks in the text itself start new lines.
                const QSize need =
                    fm.boundingRect(QRect(t.rect.topLeft(), QSize(t.rect.width(), 100000)), 0, t.text).size();
                if (!Fits(need, t.rect.size())) out.push_back(Line(*w, t.where, t.text, need, t.rect.size()));
                if (!w->rect().contains(t.rect))
                    out.push_back(QStringLiteral("%1 %2: its rectangle lies outside the widget")
                                      .arg(Describe(*w), t.where)
                                      .toStdString());
            }
        }
        // The visible region of a widget that is not on screen is empty, so without this test each
        // checked widget of a hidden window would be reported as covered. Plain containers without
        // texts are not checked for place.
        if (checked && w->isVisible()) CheckPlace(*w, window, out);
    }
    return out;
}

::testing::AssertionResult TextsFit(QWidget& window) {
    Settle(window);
    const std::vector<std::string> cut = CutTexts(window);
    if (cut.empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << Describe(window).toStdString() << " (" << window.width() << "x" << window.height() << ") cuts texts:";
    for (const std::string& line : cut) failure << "\n  " << line;
    return failure;
}

::testing::AssertionResult Picture(QWidget& window, const std::string& name) {
    Settle(window);
    const QString dir = QStringLiteral(TKV_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    window.grab().save(dir + "/" + QString::fromStdString(name) + ".png");
    ::testing::AssertionResult result = TextsFit(window);
    // On failure the picture's name is added after the list of cut texts, so the test log points
    // to the image that belongs to it.
    if (!result) result << "\n  (picture " << name << ".png)";
    return result;
}

}  // namespace tkvtest
