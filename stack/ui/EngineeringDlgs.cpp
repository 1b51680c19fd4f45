/*
 * Builds the two engineering dialogs and wires their controls to the logic classes, which do the
 * checking and call the stack. Edited text stays in the widgets until a button is clicked; the
 * handler then copies it into the logic and starts the action. In the other direction, picking a
 * canned sequence goes through the logic first and comes back as the field's text. The Ftp dialog
 * runs nested inside the Runtime Reports dialog, between BeginFtp and EndFtp.
 */
#include "ui/EngineeringDlgs.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/Window.h"

namespace tkv::eng {
namespace {

QPushButton* Button(QWidget* parent, const char* text, int id) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    // Push buttons in a QDialog are auto-default, so Enter in a text field would press one of
    // them. With this off, Enter does not send a request or start a transfer by accident.
    b->setAutoDefault(false);
    return b;
}

QLabel* Label(QWidget* parent, const char* text, int id = -1) {
    auto* label = new QLabel(text, parent);
    // With the default id of -1 the label stays unnamed; only labels that have a dialog id can be
    // found by object name.
    if (id >= 0) label->setObjectName(QString::number(id));
    return label;
}

// Draws a row with one fixed tab distance, so the sequences line up as in a list box with one
// tab stop (72 dialog units: 18 average character widths).
class TabStopDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // The text is taken out before the style draws the item, so the style paints only
        // background, selection and focus. The text is drawn afterwards with its own tab distance;
        // left in, it would appear twice.
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : nullptr;
        // Without a widget there is no style to ask, and only the text is drawn.
        if (style) style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        QTextOption textOption(Qt::AlignLeft | Qt::AlignVCenter);
        textOption.setTabStopDistance(TabDistance(opt.fontMetrics));
        textOption.setWrapMode(QTextOption::NoWrap);
        painter->save();
        painter->setPen(
            opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        // The inset of 2 pixels on the left is counted again in the width of the "Log Name"
        // heading; change both together.
        painter->drawText(QRectF(opt.rect.adjusted(2, 0, -2, 0)), text, textOption);
        painter->restore();
    }
    static qreal TabDistance(const QFontMetrics& metrics) {
        // Four horizontal dialog units make one average character width. With an average width of
        // 7 pixels, 7 * 72 / 4.0 puts the tab stop at 126 pixels.
        return metrics.averageCharWidth() * RuntimeReportsLogic::kTabStopDialogUnits / 4.0;
    }
};

}  // namespace

void ShowEngineeringHelp() {
    const auto file = HelpFile();
    if (!file) return;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(*file));
    // The context number becomes the URL's fragment, so the address ends in "#74".
    url.setFragment(QString::number(kHelpContext));
    QDesktopServices::openUrl(url);
}

CFtpSelectionDlg::CFtpSelectionDlg(EngineeringStack& stack, QWidget* parent) : QDialog(parent), logic_(stack) {
    using L = FtpSelectionLogic;
    setObjectName(QString::number(L::kDialogId));
    setWindowTitle(kFtpSelectionTitle);
    setModal(true);

    source_ = new QComboBox(this);
    source_->setObjectName(QString::number(L::kSourceId));
    source_->setEditable(true);
    // A name typed by hand is used but not added to the list when Enter is pressed.
    source_->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& name : L::SourceNames()) source_->addItem(QString::fromStdString(name));
    // Adding the first item to an empty combo box makes it current. Going back to -1 leaves the
    // source blank, so a Get or Put without a choice reports a missing name instead of using the
    // first one.
    source_->setCurrentIndex(-1);
    source_->lineEdit()->setMaxLength(static_cast<int>(L::kMaxName));
    destination_ = new QLineEdit(this);
    destination_->setObjectName(QString::number(L::kDestinationId));
    destination_->setMaxLength(static_cast<int>(L::kMaxName));
    fileType_ = new QComboBox(this);
    fileType_->setObjectName(QString::number(L::kFileTypeId));
    for (const std::string& t : L::FileTypes()) fileType_->addItem(QString::fromStdString(t));
    fileType_->setCurrentIndex(0);
    platform_ = new QComboBox(this);
    platform_->setObjectName(QString::number(L::kPlatformId));
    for (const std::string& p : L::Platforms()) platform_->addItem(QString::fromStdString(p));
    platform_->setCurrentIndex(0);

    auto* grid = new QGridLayout;
    grid->addWidget(Label(this, "Source Filename:"), 0, 0);
    grid->addWidget(source_, 0, 1);
    grid->addWidget(Label(this, "Destination  Filename:"), 1, 0);
    grid->addWidget(destination_, 1, 1);
    grid->addWidget(Label(this, "File Type:"), 2, 0);
    grid->addWidget(fileType_, 2, 1);
    grid->addWidget(Label(this, "Platform Destination:"), 3, 0);
    grid->addWidget(platform_, 3, 1);

    auto* get = Button(this, "&Get", L::kGetId);
    auto* put = Button(this, "&Put", L::kPutId);
    auto* stop = Button(this, "&Stop", L::kStopId);
    auto* cancel = Button(this, "&Cancel", L::kCancelId);
    auto* help = Button(this, "&Help", L::kHelpId);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {get, put, stop, cancel, help}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // Take must come before Get or Put, because the logic builds the record from its own copies
    // and would otherwise use the values of the previous click. The dialog stays open afterwards,
    // so Stop remains within reach.
    connect(get, &QPushButton::clicked, this, [this] {
        Take();
        logic_.Get();
    });
    connect(put, &QPushButton::clicked, this, [this] {
        Take();
        logic_.Put();
    });
    connect(stop, &QPushButton::clicked, this, [this] { logic_.Stop(); });
    // Cancel only closes the dialog; it does not call Stop.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [] { ShowEngineeringHelp(); });
}

void CFtpSelectionDlg::Take() {
    logic_.SetSource(source_->currentText().toStdString());
    logic_.SetDestination(destination_->text().toStdString());
    // The combo boxes were filled in the order of FileTypes and Platforms, so their indexes are
    // valid positions in those tables.
    logic_.SelectFileType(fileType_->currentIndex());
    logic_.SelectPlatform(platform_->currentIndex());
}

CRuntimeReportsDlg::CRuntimeReportsDlg(EngineeringStack& stack, QWidget* parent)
    : QDialog(parent), stack_(stack), logic_(stack) {
    using L = RuntimeReportsLogic;
    setObjectName(QString::number(L::kDialogId));
    setWindowTitle(kRuntimeReportsTitle);
    setModal(true);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    list_ = new QListWidget(this);
    list_->setObjectName(QString::number(L::kListId));
    // The view does not take ownership of a delegate; the list as its parent is what deletes it.
    list_->setItemDelegate(new TabStopDelegate(list_));
    // Rows are added in table order and not sorted, since Select takes the row number as an index
    // into Entries.
    for (const L::Entry& entry : L::Entries()) list_->addItem(QString::fromStdString(L::RowText(entry)));
    // No entry is current until the engineer picks one: set "no current entry" explicitly, or the
    // list makes its first entry current when it takes the focus.
    list_->setCurrentIndex(QModelIndex());
    field_ = new QLineEdit(this);
    field_->setObjectName(QString::number(L::kFieldId));

    auto* send = Button(this, "Send &Request", L::kSendId);
    auto* ftp = Button(this, "&Ftp", L::kFtpId);
    auto* help = Button(this, "&Help", L::kHelpId);
    auto* exit = Button(this, "E&xit", L::kExitId);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {send, ftp, help, exit}) buttons->addWidget(b);
    buttons->addStretch();

    auto* left = new QVBoxLayout;
    // Each heading over its column: the sequences start at the list's tab stop.
    auto* headings = new QHBoxLayout;
    headings->setSpacing(0);
    QLabel* logName = Label(this, "Log Name", L::kLogNameId);
    // The width adds up what lies left of the second column in a row: the list's frame, the
    // delegate's inset of 2 and the tab distance. With a frame of 1 and a tab stop at 126 pixels,
    // the second heading starts at 129.
    logName->setFixedWidth(list_->frameWidth() + 2 + qRound(TabStopDelegate::TabDistance(list_->fontMetrics())));
    headings->addWidget(logName);
    headings->addWidget(Label(this, "Default Sequences", L::kDefaultSequencesId));
    headings->addStretch(1);
    left->addLayout(headings);
    left->addWidget(list_, 1);
    left->addWidget(Label(this, "Selected String(^n => Line Feed):"));
    left->addWidget(field_);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);
    resize(520, 360);

    // An entry selected (a click, the arrow keys) is copied; the current row the list takes with
    // the focus is nobody's choice.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = list_->selectedItems();
        // The signal also comes when a selection is removed; the field then keeps its text.
        if (chosen.isEmpty()) return;
        logic_.Select(list_->row(chosen.front()));
        field_->setText(QString::fromStdString(logic_.field()));
    });
    connect(send, &QPushButton::clicked, this, [this] {
        // The engineer may have edited the sequence since it was picked, so the field's present
        // text is taken, not the one Select stored.
        logic_.SetField(field_->text().toStdString());
        logic_.Send();
    });
    connect(ftp, &QPushButton::clicked, this, [this] { OnFtp(); });
    connect(help, &QPushButton::clicked, this, [] { ShowEngineeringHelp(); });
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);

    window_ = std::make_unique<platform::Window>(std::string(), kRuntimeReportsTitle);
}

// Defined here, where platform::Window is a complete type; the header only declares it, and the
// unique_ptr member needs the full type to delete it.
CRuntimeReportsDlg::~CRuntimeReportsDlg() = default;

void CRuntimeReportsDlg::OnFtp() {
    if (!logic_.BeginFtp()) return;
    CFtpSelectionDlg dialog(stack_, this);
    ftp_ = &dialog;
    // exec runs its own event loop and returns when the dialog closes. The dialog lives on this
    // stack frame, so ftp_ is valid only during that call and is cleared before the object goes.
    // EndFtp then lets the next click open a new one.
    dialog.exec();
    ftp_ = nullptr;
    logic_.EndFtp();
}

}  // namespace tkv::eng
