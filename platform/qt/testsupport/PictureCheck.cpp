#include "PictureCheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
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
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QToolButton>
#include <QtMath>

#include <mutex>

namespace tkvtest {
namespace {

std::mutex sourcesLock;
std::vector<PaintedTexts>& Sources() {
  static std::vector<PaintedTexts> sources;
  return sources;
}

QString Describe(const QWidget& w) {
  QString name = w.objectName().isEmpty() ? QStringLiteral("(unnamed)") : w.objectName();
  return QStringLiteral("%1 %2").arg(QString::fromLatin1(w.metaObject()->className()), name);
}

std::string Line(const QWidget& w, const QString& what, const QString& text, QSize need, QSize have) {
  return QStringLiteral("%1%2: \"%3\" needs %4x%5, has %6x%7")
      .arg(Describe(w), what.isEmpty() ? QString() : " " + what, text)
      .arg(need.width())
      .arg(need.height())
      .arg(have.width())
      .arg(have.height())
      .toStdString();
}

bool Fits(QSize need, QSize have) { return need.width() <= have.width() && need.height() <= have.height(); }

// A single-line text with mnemonics, as buttons and buddy labels draw it.
QSize MnemonicSize(const QFontMetrics& fm, const QString& text) { return fm.size(Qt::TextShowMnemonic, text); }

bool InsideScrolledArea(const QWidget& w, const QWidget& window) {
  for (const QWidget* p = w.parentWidget(); p && p != &window; p = p->parentWidget())
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
      return true;
  return false;
}

void CheckLabel(const QLabel& label, std::vector<std::string>& out) {
  const QString text = label.text();
  if (text.isEmpty()) return;
  QRect cr = label.contentsRect();
  const int m = label.margin();
  cr.adjust(m, m, -m, -m);
  int indent = label.indent();
  if (indent < 0 && label.frameWidth() > 0) indent = label.fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
  if (indent > 0) {
    const Qt::Alignment a = label.alignment();
    if (a & Qt::AlignLeft) cr.setLeft(cr.left() + indent);
    if (a & Qt::AlignRight) cr.setRight(cr.right() - indent);
    if (a & Qt::AlignTop) cr.setTop(cr.top() + indent);
    if (a & Qt::AlignBottom) cr.setBottom(cr.bottom() - indent);
  }
  const bool rich = label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  QSize need;
  if (rich) {
    QTextDocument doc;
    doc.setDefaultFont(label.font());
    doc.setDocumentMargin(0);
    doc.setHtml(text);
    if (label.wordWrap()) doc.setTextWidth(cr.width());
    need = QSize(qCeil(label.wordWrap() ? qMin<qreal>(doc.idealWidth(), doc.size().width()) : doc.idealWidth()),
                 qCeil(doc.size().height()));
  } else {
    int flags = static_cast<int>(label.alignment());
    if (label.buddy()) flags |= Qt::TextShowMnemonic;
    if (label.wordWrap()) flags |= Qt::TextWordWrap;
    need = label.fontMetrics().boundingRect(QRect(cr.topLeft(), QSize(cr.width(), 100000)), flags, text).size();
  }
  if (!Fits(need, cr.size())) out.push_back(Line(label, label.wordWrap() ? "(wrapped)" : "", text, need, cr.size()));
}

void CheckButton(const QAbstractButton& b, std::vector<std::string>& out) {
  const QString text = b.text();
  if (text.isEmpty()) return;
  QStyleOptionButton opt;
  opt.initFrom(&b);
  opt.text = text;
  opt.icon = b.icon();
  opt.iconSize = b.iconSize();
  QStyle::SubElement element;
  if (qobject_cast<const QCheckBox*>(&b))
    element = QStyle::SE_CheckBoxContents;
  else if (qobject_cast<const QRadioButton*>(&b))
    element = QStyle::SE_RadioButtonContents;
  else if (qobject_cast<const QPushButton*>(&b))
    element = QStyle::SE_PushButtonContents;
  else if (auto* tool = qobject_cast<const QToolButton*>(&b);
           tool && tool->toolButtonStyle() != Qt::ToolButtonIconOnly && !tool->icon().isNull())
    return;  // text under or beside an icon: laid out by the style, not measured here
  else
    element = QStyle::SE_PushButtonContents;
  QRect cr = b.style()->subElementRect(element, &opt, &b);
  QSize need = MnemonicSize(b.fontMetrics(), text);
  if (element == QStyle::SE_PushButtonContents && !b.icon().isNull())
    need.rwidth() += b.iconSize().width() + 4;
  if (!Fits(need, cr.size())) out.push_back(Line(b, "", text, need, cr.size()));
}

void CheckLineEdit(const QLineEdit& e, std::vector<std::string>& out) {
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
  cr.adjust(2, 1, -2, -1);  // the edit's own horizontal and vertical margins
  const QSize need(e.fontMetrics().horizontalAdvance(text) + 1, e.fontMetrics().height());
  if (!Fits(need, cr.size())) out.push_back(Line(e, "", text, need, cr.size()));
}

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
  if (inside != label || label.width() < MnemonicSize(g.fontMetrics(), title).width())
    out.push_back(Line(g, "title", title, QSize(MnemonicSize(g.fontMetrics(), title).width(), label.height()), inside.size()));
}

void CheckHeader(const QHeaderView& h, std::vector<std::string>& out) {
  if (!h.model()) return;
  const int margin = h.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &h);
  for (int visual = 0; visual < h.count(); ++visual) {
    const int logical = h.logicalIndex(visual);
    if (h.isSectionHidden(logical)) continue;
    const QString text = h.model()->headerData(logical, h.orientation(), Qt::DisplayRole).toString();
    if (text.isEmpty()) continue;
    QFont font = h.font();
    const QVariant f = h.model()->headerData(logical, h.orientation(), Qt::FontRole);
    if (f.canConvert<QFont>()) font = f.value<QFont>();
    const QFontMetrics fm(font);
    const QSize need(fm.horizontalAdvance(text) + 2 * margin, fm.height());
    const QSize have = h.orientation() == Qt::Horizontal ? QSize(h.sectionSize(logical), h.height())
                                                         : QSize(h.width(), h.sectionSize(logical));
    if (!Fits(need, have)) out.push_back(Line(h, QStringLiteral("section %1").arg(logical), text, need, have));
  }
}

// A checked widget must lie inside its window and not be covered by a sibling.
void CheckPlace(const QWidget& w, const QWidget& window, std::vector<std::string>& out) {
  if (&w == &window || InsideScrolledArea(w, window)) return;
  const QRegion visible = w.visibleRegion();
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

void CheckTitle(const QWidget& window, std::vector<std::string>& out) {
  const QString title = window.windowTitle();
  if (!window.isWindow() || title.isEmpty()) return;
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const QFontMetrics fm(font);
  const QSize need(fm.horizontalAdvance(title) + TitleBarAllowance(window), 0);
  const QSize have(window.frameGeometry().width(), 0);
  if (!Fits(need, have)) out.push_back(Line(window, "title", title, need, have));
}

}  // namespace

void AddPaintedTexts(PaintedTexts source) {
  const std::lock_guard lock(sourcesLock);
  Sources().push_back(std::move(source));
}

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
  return 4 * height + 16;
}

std::vector<std::string> CutTexts(const QWidget& window) {
  std::vector<std::string> out;
  CheckTitle(window, out);
  std::vector<PaintedTexts> sources;
  {
    const std::lock_guard lock(sourcesLock);
    sources = Sources();
  }
  QList<const QWidget*> widgets{&window};
  for (QWidget* w : window.findChildren<QWidget*>()) widgets.push_back(w);
  for (const QWidget* w : widgets) {
    if (w != &window && (w->isWindow() || !w->isVisibleTo(&window))) continue;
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
    else
      checked = false;
    for (const PaintedTexts& source : sources) {
      for (const PaintedText& t : source(*w)) {
        checked = true;
        const QFontMetrics fm = w->fontMetrics();
        const QSize need = fm.boundingRect(QRect(t.rect.topLeft(), QSize(t.rect.width(), 100000)), 0, t.text).size();
        if (!Fits(need, t.rect.size())) out.push_back(Line(*w, t.where, t.text, need, t.rect.size()));
        if (!w->rect().contains(t.rect))
          out.push_back(QStringLiteral("%1 %2: its rectangle lies outside the widget").arg(Describe(*w), t.where).toStdString());
      }
    }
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
  if (!result) result << "\n  (picture " << name << ".png)";
  return result;
}

}  // namespace tkvtest
