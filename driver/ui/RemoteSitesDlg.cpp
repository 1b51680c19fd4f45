/*
 * Shows two modal dialogs, one for the list of remote sites and one for a single entry, on top of
 * logic objects that hold the data. The list dialog's actions call the logic, and Render then
 * refills the widgets from it; the entry dialog's fields reach its logic on OK. Run blocks until
 * the dialog closes and returns a site, or nothing if none was taken. Refilling the list sets off
 * selection signals, which rendering_ holds back so that they do not change the selection being
 * shown.
 */
#include "RemoteSitesDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <platform/qt/ReadOnlyField.h>
#include <platform/qt/WindowFit.h>

namespace corbel::ui {
namespace {

// The object name is the control's numeric id, by which the widget can be found. Auto-default is
// off because a QDialog would otherwise let its buttons answer Enter; only a button set as default
// does.
QPushButton* Button(QWidget* parent, const char* text, int id) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    b->setAutoDefault(false);
    return b;
}

// A maxLength of 0 leaves Qt's own limit in place.
QLineEdit* Edit(QWidget* parent, int id, int maxLength = 0) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::number(id));
    if (maxLength > 0) e->setMaxLength(maxLength);
    return e;
}

// Draws an entry's tab-separated fields at the list box's tab stops (dialog units: a quarter of
// the average character width).
class TabStopDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QString text = o.text;
        // The row's background, selection and focus through the style, without its text: the base
        // class's paint would take the text from the index again and draw it under the fields.
        o.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, widget);
        const QStringList fields = text.split('\t');
        const int unit = option.fontMetrics.averageCharWidth();
        int x = option.rect.left() + 2;
        painter->save();
        // The style was given no text to colour, so a selected row's contrasting colour has to be
        // chosen here.
        painter->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        for (int k = 0; k < fields.size(); ++k) {
            painter->drawText(QRect(x, option.rect.top(), option.rect.right() - x, option.rect.height()),
                              Qt::AlignVCenter | Qt::AlignLeft, fields[k]);
            // Four fields at most: the first at the margin, the others at stops 0, 1 and 2.
            if (k >= 3) break;
            // Stops count from the row's left edge, not from the field before: with an average
            // width of 6, a stop of 80 units would lie at 80 * 6 / 4 = 120 pixels, plus the margin
            // of 2. Multiplying first matters, as 6 / 4 alone would be cut to 1.
            x = option.rect.left() + 2 + RemoteSitesLogic::kTabStops[std::min(k, 2)] * unit / 4;
        }
        painter->restore();
    }
};

}  // namespace

CRemoteEntryDlg::CRemoteEntryDlg(QWidget* parent, const RemoteSite& initial) : QDialog(parent), logic_(initial) {
    setObjectName(QString::number(RemoteEntryLogic::kDialogId));
    setWindowTitle("Remote Entry Dialog");
    serial_ = Edit(this, RemoteEntryLogic::kSerialId, RemoteEntryLogic::kSerialMax);
    location_ = Edit(this, RemoteEntryLogic::kLocationId, RemoteEntryLogic::kLocationMax);
    phone_ = Edit(this, RemoteEntryLogic::kPhoneId, RemoteEntryLogic::kPhoneMax);
    serial_->setText(QString::fromStdString(initial.serial));
    location_->setText(QString::fromStdString(initial.location));
    phone_->setText(QString::fromStdString(initial.phone));
    platform::qt::SetReadOnlyField(*serial_, logic_.serialReadOnly());
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Serial Number:", this), 0, 0);
    grid->addWidget(serial_, 0, 1);
    grid->addWidget(new QLabel("Location:", this), 1, 0);
    grid->addWidget(location_, 1, 1);
    grid->addWidget(new QLabel("Phone Number:", this), 2, 0);
    grid->addWidget(phone_, 2, 1);
    auto* ok = Button(this, "&OK", RemoteEntryLogic::kOkId);
    ok->setDefault(true);
    auto* cancel = Button(this, "&Cancel", RemoteEntryLogic::kCancelId);
    auto* help = Button(this, "&Help", RemoteEntryLogic::kHelpId);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        // The dialog closes only if the logic accepts the values; otherwise it stays open with
        // what was typed. All three are strings, so a wrong order would compile unnoticed: serial,
        // location, phone.
        if (logic_.Ok({serial_->text().toStdString(), location_->text().toStdString(), phone_->text().toStdString()}))
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// The site is read from the logic, not from the fields. Cancel, Escape and closing the window all
// give nullopt.
std::optional<RemoteSite> CRemoteEntryDlg::Run() {
    if (exec() != QDialog::Accepted) return std::nullopt;
    return logic_.site();
}

// Fills the hooks the caller left empty with real dialogs and keeps those given. It runs in the
// constructor's initialiser list, before logic_ and the widgets are set up: the lambdas may
// capture this for later, but nothing here may use those members yet.
RemoteSitesLogic::Hooks CRemoteSitesDlg::Complete(RemoteSitesLogic::Hooks hooks) {
    if (!hooks.runEntry)
        hooks.runEntry = [this](const RemoteSite& initial) { return CRemoteEntryDlg(this, initial).Run(); };
    if (!hooks.openFile)
        hooks.openFile = [this]() -> std::optional<std::string> {
            const QString path = QFileDialog::getOpenFileName(this, QString(), "*.lst", "*.lst *.LST");
            // Cancelling gives an empty path, passed on as no choice.
            if (path.isEmpty()) return std::nullopt;
            return path.toStdString();
        };
    if (!hooks.saveFile)
        hooks.saveFile = [this]() -> std::optional<std::string> {
            const QString path = QFileDialog::getSaveFileName(this, QString(), "*.lst", "*.lst *.LST");
            if (path.isEmpty()) return std::nullopt;
            return path.toStdString();
        };
    return hooks;
}

CRemoteSitesDlg::CRemoteSitesDlg(QWidget* parent, RemoteSitesLogic::Hooks hooks)
    : QDialog(parent), logic_(Complete(std::move(hooks))) {
    setObjectName(QString::number(RemoteSitesLogic::kDialogId));
    setWindowTitle("Remote Sites");
    path_ = Edit(this, RemoteSitesLogic::kPathId);
    platform::qt::SetReadOnlyField(*path_, true);
    list_ = new QListWidget(this);
    list_->setObjectName(QString::number(RemoteSitesLogic::kListId));
    // A view does not own its delegate, so the list is made its parent to have it deleted.
    list_->setItemDelegate(new TabStopDelegate(list_));
    list_->setMinimumWidth(420);
    phone_ = Edit(this, RemoteSitesLogic::kPhoneId);
    platform::qt::SetReadOnlyField(*phone_, true);

    auto* source = new QHBoxLayout;
    source->addWidget(new QLabel("Source File:", this));
    source->addWidget(path_);
    auto* headings = new QHBoxLayout;
    headings->addWidget(Button(this, "Serial Number", RemoteSitesLogic::kSerialHeadingId));
    headings->addWidget(Button(this, "Location", RemoteSitesLogic::kLocationHeadingId));
    headings->addStretch();
    auto* exit = Button(this, "E&xit", RemoteSitesLogic::kExitId);
    auto* browse = Button(this, "B&rowse", RemoteSitesLogic::kBrowseId);
    auto* add = Button(this, "&Add", RemoteSitesLogic::kAddId);
    auto* edit = Button(this, "&Edit", RemoteSitesLogic::kEditId);
    auto* del = Button(this, "&Delete", RemoteSitesLogic::kDeleteId);
    auto* help = Button(this, "&Help", RemoteSitesLogic::kHelpId);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {exit, browse, add, edit, del, help}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(source);
    layout->addLayout(headings);
    layout->addWidget(list_);
    // The selected site's phone number, labelled as the Remote Connection dialog labels it.
    auto* phone = new QHBoxLayout;
    auto* phoneLabel = new QLabel("Phone Number:", this);
    phoneLabel->setBuddy(phone_);
    phone->addWidget(phoneLabel);
    phone->addWidget(phone_);
    layout->addLayout(phone);
    layout->addLayout(buttons);

    connect(exit, &QPushButton::clicked, this, [this] { OnExit(); });
    connect(browse, &QPushButton::clicked, this, [this] {
        logic_.Browse();
        Render();
    });
    connect(add, &QPushButton::clicked, this, [this] {
        logic_.Add();
        Render();
    });
    connect(edit, &QPushButton::clicked, this, [this] {
        logic_.Edit();
        Render();
    });
    connect(del, &QPushButton::clicked, this, [this] {
        logic_.Delete();
        Render();
    });
    // A click that takes the selection away (Ctrl and a click on the selected entry) leaves no
    // entry chosen: Edit and Delete then act on none.
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The row is taken from the item before Render, which clears the list and deletes the
        // item.
        logic_.Select(item->isSelected() ? list_->row(item) : -1);
        Render();
    });
    // The keyboard's choice in the list (the arrow keys, Home, End, a letter) is the selected entry
    // too: taken as a click's is. The list is left as it is while the view handles its key.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (rendering_) return;
        const QList<QListWidgetItem*> chosen = list_->selectedItems();
        const int row = chosen.isEmpty() ? -1 : list_->row(chosen.front());
        if (row == logic_.selection()) return;
        logic_.Select(row);
        phone_->setText(QString::fromStdString(logic_.shownPhone()));
    });
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { OnExit(); });

    // Comes last, as Render fills the widgets made above with what the logic has opened.
    logic_.Open();
    Render();
}

// Call it after any logic call that may change the path, the entries or the selection. The flag
// has to be up before clear(): losing the selected row signals an empty selection, which the
// handler would pass on as Select(-1), and the row to restore would be lost.
void CRemoteSitesDlg::Render() {
    rendering_ = true;
    path_->setText(QString::fromStdString(logic_.path()));
    // setText leaves the cursor at the end, which would scroll the beginning of a long path out of
    // sight.
    path_->setCursorPosition(0);
    platform::qt::FitFieldToText(*path_);  // the list file's whole path, folder and name
    list_->clear();
    // Added in the logic's order and left unsorted, so a row number is also the index the logic
    // uses.
    for (const std::string& entry : logic_.entries()) list_->addItem(QString::fromStdString(entry));
    list_->setCurrentRow(logic_.selection());
    if (logic_.selection() < 0) list_->clearSelection();
    phone_->setText(QString::fromStdString(logic_.shownPhone()));
    rendering_ = false;
}

// The logic goes first, as Run reads taken() once accept has ended exec.
void CRemoteSitesDlg::OnExit() {
    logic_.Exit();
    accept();
}

// Exit counts as accepted, so an empty serial number is what tells that no site was taken. Escape
// or the window's close button gives nullopt whatever is selected.
std::optional<RemoteSite> CRemoteSitesDlg::Run() {
    if (exec() != QDialog::Accepted || logic_.taken().serial.empty()) return std::nullopt;
    return logic_.taken();
}

}  // namespace corbel::ui
